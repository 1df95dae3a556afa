/*
 * Scripts the agent's answers, builds a page as the content of the test window and drives it as a
 * user would, then checks the widgets and the recorded calls. An answer or failure is set before
 * the step that asks for it: before a page is opened, or before the click whose action reloads it.
 * Calls are counted over the whole test, so a wait names the total it expects and not the number
 * of new ones. The first fixture covers the list of deleted volumes, the second the Advanced page
 * and the form that runs one operation.
 */
#include "gui/pages/data/advanced.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "gui/core/format.h"
#include "gui/core/theme.h"
#include "gui/testing/apptest.h"
#include "gui/toolkit/lifetime.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 64 bits wide, because 10 * kGiB is 10737418240 and would overflow a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;

class DeletedPageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A restore makes the program reload its state through auth.status; this gives that reload a
    // signed-in answer.
    answer("auth.status", {{"signed_in", true}});
  }
  // Builds the page as the window's content and waits for its first load.
  GtkWidget* open() {
    // A test may open several pages and the count goes on: with one earlier load, before is 1 and
    // the wait is for 2.
    const size_t before = calls("volumes.deleted.list").size();
    GtkWidget* page = deletedPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    EXPECT_TRUE(waitCalls("volumes.deleted.list", before + 1));
    // A recorded call is not yet an answer. A group of rows or a revealed banner shows that the
    // page has taken in the answer or the failure.
    EXPECT_TRUE(pumpUntil([&] {
      return findByType(page, ADW_TYPE_PREFERENCES_GROUP) || adw_banner_get_revealed(banner(page));
    }));
    return page;
  }
  // The banner is in the page while hidden too, so tests ask whether it is revealed, not whether
  // it exists.
  static AdwBanner* banner(GtkWidget* page) { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  static std::string subtitle(GtkWidget* row) {
    // The subtitle may be null, and a std::string must not be built from a null pointer.
    const char* s = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    return s ? s : "";
  }

  json photos = {{"id", 7},
                 {"name", "photos"},
                 {"size_bytes", 10 * kGiB},
                 {"deleted_at", "2026-12-01T10:00:00Z"},
                 {"destroy_after", "2026-12-31"}};
  // Has no deleted_at, and its destroy_after is words instead of a date. The size is 1610612736
  // bytes, exactly 1.5 GiB, to show a fraction.
  json scans = {{"id", 8}, {"name", "scans"}, {"size_bytes", 3 * kGiB / 2}, {"destroy_after", "in 9 days"}};
};

TEST_F(DeletedPageTest, EmptyAnswersShowNothingDeleted) {
  // An empty wrapped list, an empty bare list and a "volumes" that is text and no list must all
  // end in the same placeholder row.
  for (const json& a : {json{{"volumes", json::array()}}, json::array(), json{{"volumes", "none"}}}) {
    answer("volumes.deleted.list", a);
    GtkWidget* page = open();
    EXPECT_NE(findRow(page, "Nothing deleted"), nullptr) << a.dump();
    EXPECT_EQ(findButton(page, "Restore"), nullptr) << a.dump();
  }
}

TEST_F(DeletedPageTest, BareAndWrappedListsShowTheSameRows) {
  // The number 42 is no record at all. It must neither stop the page nor hide the two real rows.
  for (const json& a : {json{{"volumes", {photos, scans, 42}}}, json{photos, scans, 42}}) {
    SCOPED_TRACE(a.dump());
    answer("volumes.deleted.list", a);
    GtkWidget* page = open();
    GtkWidget* header = findByType(page, ADW_TYPE_WINDOW_TITLE);
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(adw_window_title_get_title(ADW_WINDOW_TITLE(header)), "Deleted volumes");
    EXPECT_STREQ(adw_window_title_get_subtitle(ADW_WINDOW_TITLE(header)), "Recoverable for 30 days");
    GtkWidget* p = findRow(page, "photos");
    ASSERT_NE(p, nullptr);
    // The age is made with ago() here too, since it depends on the day the test runs. The destroy
    // date is shown as the agent sent it.
    EXPECT_EQ(subtitle(p), "10 GiB · deleted " + ago("2026-12-01T10:00:00Z") + " · 2026-12-31");
    GtkWidget* s = findRow(page, "scans");
    ASSERT_NE(s, nullptr);
    // The missing deleted_at leaves an empty text between the two separators, hence the two spaces
    // after "deleted".
    EXPECT_EQ(subtitle(s), "1.5 GiB · deleted  · in 9 days");
    // Two records and the item that is not one, each with both buttons.
    EXPECT_EQ(findAllByText(page, "Restore").size(), 3u);
    // Looked up inside the row, because the button's label is the same in every row of the page.
    GtkWidget* destroy = findButton(p, "Destroy now");
    ASSERT_NE(destroy, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(destroy, "destructive-action"));
    EXPECT_EQ(gtk_widget_get_valign(destroy), GTK_ALIGN_CENTER);
    // Every row has both: a screen reader says whose.
    EXPECT_TRUE(namedAs(destroy, "Destroy photos now"));
    EXPECT_TRUE(namedAs(findButton(s, "Restore"), "Restore scans"));
  }
}

TEST_F(DeletedPageTest, RestoreReloadsTheProgramAndThePage) {
  answer("volumes.deleted.list", {{"volumes", {photos}}});
  GtkWidget* page = open();
  // Set between the first load and the click, so that the reload after the restore is sure to get
  // the empty list.
  answer("volumes.deleted.list", {{"volumes", json::array()}});
  ASSERT_TRUE(click(findButton(findRow(page, "photos"), "Restore")));
  ASSERT_TRUE(waitCalls("volumes.deleted.restore", 1));
  EXPECT_EQ(calls("volumes.deleted.restore")[0], (json{{"volume_id", 7}}));
  EXPECT_TRUE(toastShown("restored"));
  // A restored volume concerns the rest of the program too, so the whole state is loaded again. A
  // destroy reloads just this page, as the next test checks.
  EXPECT_TRUE(waitCalls("auth.status", 1));
  EXPECT_TRUE(pumpUntil([&] { return findRow(page, "Nothing deleted") != nullptr; }));
  EXPECT_EQ(findRow(page, "photos"), nullptr);
}

TEST_F(DeletedPageTest, DestroyNeedsTheTypedWordAndReloadsOnlyThePage) {
  answer("volumes.deleted.list", {{"volumes", {photos, scans}}});
  GtkWidget* page = open();

  // The cancelled dialog is for scans (8) and the confirmed one for photos (7), so a purge sent in
  // spite of the cancel would show up with its own id.
  ASSERT_TRUE(click(findButton(findRow(page, "scans"), "Destroy now")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  ASSERT_TRUE(respond(currentDialog(), "cancel"));
  // Without this wait the old dialog, still closing, could meet the next wait for a dialog and be
  // taken for the new one.
  pumpUntil([] { return currentDialog() == nullptr; });

  ASSERT_TRUE(click(findButton(findRow(page, "photos"), "Destroy now")));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  AdwAlertDialog* d = currentDialog();
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Destroy photos now?");
  // rfind with position 0 looks at the start only and gives 0 on a match: the body may go on after
  // these sentences.
  EXPECT_EQ(std::string(adw_alert_dialog_get_body(d))
                .rfind("Its data and every restore point are destroyed in the vault. There is no undo after this.", 0),
            0u);
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Destroy");
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
  ASSERT_NE(entry, nullptr);
  // The word must match exactly: nothing, lower case and a trailing space each leave the button
  // without effect.
  for (const char* word : {"", "destroy", "DESTROY "}) {
    typeInto(entry, word);
    EXPECT_FALSE(respond(d, "go")) << '"' << word << '"';
  }
  answer("volumes.deleted.list", {{"volumes", {scans}}});
  typeInto(entry, "DESTROY");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("volumes.deleted.purge", 1));
  // Comparing the whole list proves two things at once: one purge was sent, and none for the
  // cancelled volume.
  EXPECT_EQ(calls("volumes.deleted.purge"), (std::vector<json>{json{{"volume_id", 7}}}));
  EXPECT_TRUE(toastShown("destroyed"));
  EXPECT_TRUE(pumpUntil([&] { return findRow(page, "photos") == nullptr; }));
  EXPECT_NE(findRow(page, "scans"), nullptr);
  // That something was not called can be judged only after the pending work has run.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.status").empty());
}

TEST_F(DeletedPageTest, AFailedListShowsTheBannerAndNoRows) {
  fail("volumes.deleted.list", -32000, "vault unreachable");
  GtkWidget* page = open();
  AdwBanner* b = banner(page);
  EXPECT_TRUE(adw_banner_get_revealed(b));
  EXPECT_STREQ(adw_banner_get_title(b), "vault unreachable");
  // No group at all, so a failed load can't be read as "Nothing deleted".
  EXPECT_EQ(findByType(page, ADW_TYPE_PREFERENCES_GROUP), nullptr);
}

TEST_F(DeletedPageTest, AFailedRestoreIsAToastAndNoReload) {
  answer("volumes.deleted.list", {{"volumes", {photos}}});
  GtkWidget* page = open();
  fail("volumes.deleted.restore", -32000, "name photos is taken");
  ASSERT_TRUE(click(findButton(findRow(page, "photos"), "Restore")));
  EXPECT_TRUE(toastShown("name photos is taken"));
  ASSERT_TRUE(settle());
  // The one call is the page's first load; a reload after the failure would make it 2.
  EXPECT_EQ(calls("volumes.deleted.list").size(), 1u);
  EXPECT_TRUE(calls("auth.status").empty());
  EXPECT_NE(findRow(page, "photos"), nullptr);
}

class ConsoleTest : public AppTest {
 protected:
  GtkWidget* openAdvanced() {
    GtkWidget* page = advancedPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    // The count is a total, so when a test opens a second page this is met at once and the next
    // line does the waiting, on the new page itself.
    EXPECT_TRUE(waitCalls("methods.list", 1));
    EXPECT_TRUE(pumpUntil([&] { return findByType(page, ADW_TYPE_PREFERENCES_GROUP) || bannerShown(page); }));
    return page;
  }
  GtkWidget* openForm(const json& desc) {
    // The description is handed in and no list is loaded, so one pump is enough here and there is
    // no call to wait for.
    GtkWidget* page = methodForm(app, desc);
    adw_toast_overlay_set_child(app.toast, page);
    pump();
    return page;
  }
  static AdwBanner* banner(GtkWidget* page) { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  static bool bannerShown(GtkWidget* page) { return adw_banner_get_revealed(banner(page)); }
  static std::vector<std::string> groupTitles(GtkWidget* page) {
    std::vector<std::string> t;
    for (GtkWidget* g : findAllByType(page, ADW_TYPE_PREFERENCES_GROUP)) {
      t.push_back(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(g)));
    }
    return t;
  }
  // The two text views are told apart by their order in the page: the JSON box first, the result
  // second. A text view added before them would shift both.
  static GtkTextView* box(GtkWidget* page) { return GTK_TEXT_VIEW(findAllByType(page, GTK_TYPE_TEXT_VIEW).at(0)); }
  static GtkTextView* result(GtkWidget* page) { return GTK_TEXT_VIEW(findAllByType(page, GTK_TYPE_TEXT_VIEW).at(1)); }
  static void setText(GtkTextView* v, const std::string& t) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(v), t.c_str(), static_cast<int>(t.size()));
  }
  static std::string text(GtkTextView* v) {
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(v), &a, &b);
    // GTK returns a new string, which has to be copied and then freed with g_free.
    char* t = gtk_text_buffer_get_text(gtk_text_view_get_buffer(v), &a, &b, FALSE);
    std::string out = t;
    g_free(t);
    return out;
  }
  // Presses Run and waits for the answer in the result view.
  std::string run(GtkWidget* page, const std::string& method, size_t n) {
    EXPECT_TRUE(click(findButton(page, "Run")));
    EXPECT_TRUE(waitCalls(method, n));
    // Text left from an earlier run meets this at once, so a test that reads a second answer
    // empties the result view first.
    EXPECT_TRUE(pumpUntil([&] { return !text(result(page)).empty(); }));
    return text(result(page));
  }

  // Both names in params are filled in by the form, while size_bytes, which the tests add, can
  // come only from the JSON box.
  json resize = {{"name", "volumes.resize"},
                 {"http", "POST"},
                 {"path", "/v1/volumes/{volume_id}/resize"},
                 {"params", {"volume_id", "unit"}}};
};

TEST_F(ConsoleTest, OperationsGroupedAndAdminsOnlyForAdmins) {
  // Holds one operation of each kind: two that share a prefix, one without a dot, one marked local
  // and one for admins.
  answer("methods.list", json::parse(R"([
    {"name": "volumes.resize", "http": "POST", "path": "/v1/volumes/{volume_id}/resize"},
    {"name": "account", "http": "GET", "path": "/v1/account"},
    {"name": "volumes.list", "http": "GET", "path": "/v1/volumes"},
    {"name": "key.put", "local": true},
    {"name": "admin.users.list", "http": "GET", "path": "/v1/admin/users", "admin": true}
  ])"));
  GtkWidget* page = openAdvanced();
  // The part of the name before the dot makes the group, and the groups are sorted: Account comes
  // before Volumes though volumes.resize is first in the answer. The local key.put gives no row
  // and no group.
  EXPECT_EQ(groupTitles(page), (std::vector<std::string>{"Appearance", "Housekeeping", "Account", "Volumes"}));
  GtkWidget* r = findRow(page, "volumes.resize");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(r)), "POST /v1/volumes/{volume_id}/resize");
  EXPECT_EQ(findRow(page, "key.put"), nullptr);
  for (const char* row : {"Deleted volumes", "Rediscover", "Object stores"}) EXPECT_NE(findRow(page, row), nullptr);

  // The flag is set in the program's state and the same answer is then read by a newly built page,
  // which now has the Admin group in its sorted place.
  app.st.auth["is_admin"] = true;
  GtkWidget* admin = openAdvanced();
  EXPECT_EQ(groupTitles(admin), (std::vector<std::string>{"Appearance", "Housekeeping", "Account", "Admin", "Volumes"}));
}

TEST_F(ConsoleTest, AFailedListShowsOnlyTheBannerAndAnObjectNoOperations) {
  fail("methods.list", -32601, "method not found");
  GtkWidget* page = openAdvanced();
  ASSERT_TRUE(pumpUntil([&] { return bannerShown(page); }));
  EXPECT_STREQ(adw_banner_get_title(banner(page)), "method not found");
  // The page's own groups are left out as well, though they don't depend on the list.
  EXPECT_TRUE(groupTitles(page).empty());

  // The operations must come as a bare list. Wrapped in an object they are passed over without an
  // error, and the page's own groups still show.
  answer("methods.list", {{"methods", json::array({{{"name", "account"}}})}});
  GtkWidget* object = openAdvanced();
  EXPECT_EQ(groupTitles(object), (std::vector<std::string>{"Appearance", "Housekeeping"}));
}

TEST_F(ConsoleTest, RediscoverRefreshesEverything) {
  answer("methods.list", json::array());
  GtkWidget* page = openAdvanced();
  // Not read as the row's title: the row and its button say what each is.
  EXPECT_TRUE(namedAs(findButton(page, "Rediscover"), "Rediscover volumes"));
  ASSERT_TRUE(click(findButton(page, "Rediscover")));
  ASSERT_TRUE(waitCalls("volumes.rediscover", 1));
  EXPECT_TRUE(toastShown("rediscovered"));
  EXPECT_TRUE(waitCalls("auth.status", 1)) << "refreshAll reloads the state";
}

// How many of w's pixels, as drawn now, are within a small distance of the
// colour "#rrggbb".
int pixelsOf(GtkWindow* win, GtkWidget* w, const std::string& colour) {
  GdkRGBA want;
  // A colour that can't be parsed gives -1 both before and after the focus. The difference is then
  // 0 and the check on the ring fails, as it should.
  if (!gdk_rgba_parse(&want, colour.c_str())) return -1;
  const int width = gtk_widget_get_width(w), height = gtk_widget_get_height(w);
  // adopt takes over the reference that the new paintable comes with, so it is released when the
  // function returns.
  Ref<GdkPaintable> paintable = Ref<GdkPaintable>::adopt(gtk_widget_paintable_new(w));
  GtkSnapshot* snap = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), GDK_SNAPSHOT(snap), width, height);
  // This uses up the snapshot, which must not be freed again. A null node means that nothing was
  // drawn, so no pixel can match.
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  if (!node) return 0;
  // Only the widget's own rectangle is rendered: a ring drawn outside it would not be counted.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  Ref<GdkTexture> tex =
      Ref<GdkTexture>::adopt(gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(win)), node, &bounds));
  gsk_render_node_unref(node);
  const int tw = gdk_texture_get_width(tex.get()), th = gdk_texture_get_height(tex.get());
  // The width is widened to size_t first, so the product is not worked out in int.
  std::vector<guchar> px(static_cast<size_t>(tw) * th * 4);
  gdk_texture_download(tex.get(), px.data(), static_cast<gsize>(tw) * 4);  // B, G, R, A
  // A distance of 24 out of 255 allows for smoothed edges. A channel of 0.5 is 127.5, so the bytes
  // 104 to 151 count as near.
  auto near = [](guchar got, double channel) { return std::abs(got - channel * 255) <= 24; };
  int n = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    if (near(px[i], want.blue) && near(px[i + 1], want.green) && near(px[i + 2], want.red)) ++n;
  }
  return n;
}

// The colour-scheme drop-down and the Rediscover button show the keyboard
// focus with a ring in the palette's deep accent, in every palette.
TEST_F(ConsoleTest, FocusShowsOnTheSchemeAndRediscoverInEveryPalette) {
  answer("methods.list", json::array());
  GtkWidget* page = openAdvanced();
  GtkWidget* scheme = findRow(page, "Colour scheme");
  GtkWidget* rediscover = findButton(page, "Rediscover");
  ASSERT_NE(scheme, nullptr);
  ASSERT_NE(rediscover, nullptr);
  for (const char* id : {"light", "dark", "black"}) {
    SCOPED_TRACE(id);
    app.applyTheme(id);
    // Each palette's stylesheet is put on the display for its own turn and taken off at the end.
    // Left there, it would style what other tests draw on the shared display.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(app.cssProvider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const std::string ring = paletteFor(id, false).at("AccentDeep");
    for (GtkWidget* w : {scheme, rediscover}) {
      ASSERT_TRUE(settle());
      // The control may hold pixels of this colour without the focus, so only the increase counts.
      const int before = pixelsOf(win, w, ring);
      // The states a keyboard focus gives, set directly: the window need not
      // be the active one of the display (other tests share it).
      const auto focus = GtkStateFlags(GTK_STATE_FLAG_FOCUSED | GTK_STATE_FLAG_FOCUS_VISIBLE);
      gtk_widget_set_state_flags(w, focus, FALSE);
      ASSERT_TRUE(settle());
      const int after = pixelsOf(win, w, ring);
      // Cleared, so that the next count before a focus starts from a control without a ring.
      gtk_widget_unset_state_flags(w, focus);
      // A solid ring round the control, its corners rounded (libadwaita's
      // own ring is a faint blend, not the palette's colour).
      EXPECT_GE(after - before, gtk_widget_get_width(w) + gtk_widget_get_height(w))
          << G_OBJECT_TYPE_NAME(w) << ": " << before << " pixels in the ring's colour before, " << after << " after";
    }
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                  GTK_STYLE_PROVIDER(app.cssProvider.get()));
  }
}

TEST_F(ConsoleTest, PathEntriesOverrideTheBoxAndTheAnswerIsShownRaw) {
  // The keys arrive as z, a and are shown as a, z: nlohmann::json keeps an object's keys sorted,
  // and the answer is printed with an indent of two.
  answer("volumes.resize", json::parse(R"({"z": 1, "a": {"ok": true}})"));
  GtkWidget* page = openForm(resize);
  EXPECT_EQ(text(box(page)), "{}");
  EXPECT_TRUE(namedAs(findButton(page, "Run"), "Run volumes.resize"));
  ASSERT_TRUE(typeInto(findRow(page, "volume_id"), "7"));
  setText(box(page), R"({"volume_id": 3, "size_bytes": 5, "unit": null})");
  EXPECT_EQ(run(page, "volumes.resize", 1), "{\n  \"a\": {\n    \"ok\": true\n  },\n  \"z\": 1\n}");
  // The entry's "7" wins over the 3 in the box and goes out as text. unit, never typed, is sent as
  // an empty string in place of the box's null. size_bytes keeps its number type from the box.
  EXPECT_EQ(calls("volumes.resize")[0], (json{{"volume_id", "7"}, {"unit", ""}, {"size_bytes", 5}}));
  EXPECT_FALSE(bannerShown(page));

  fail("volumes.resize", -32000, "the volume is <busy>");
  // Emptied so that run() waits for the new text. The angle brackets in the message must then
  // appear as they are, not be read as markup.
  setText(result(page), "");
  EXPECT_EQ(run(page, "volumes.resize", 2), "error: the volume is <busy>");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(toastSeen("the volume is <busy>")) << "never a toast";
}

TEST_F(ConsoleTest, ABoxThatIsNoObjectSendsNothing) {
  GtkWidget* page = openForm(resize);
  // A megabyte of text whose closing quote is missing. The parser's message can repeat what it has
  // read, so the length check below makes sure the banner's title stays short.
  const std::string big = "{\"a\": \"" + std::string(1 << 20, 'x');
  // The first is valid JSON but a list; the others don't parse.
  for (const std::string& bad : {std::string("[1, 2]"), std::string("{\"a\": 1"), std::string("}{"), big}) {
    setText(box(page), bad);
    ASSERT_TRUE(click(findButton(page, "Run")));
    ASSERT_TRUE(bannerShown(page)) << bad.substr(0, 20);
    const std::string shown = adw_banner_get_title(banner(page));
    EXPECT_TRUE(shown.starts_with("the JSON box: ")) << shown;
    EXPECT_LT(shown.size(), 400u);
  }
  // A good box next; the megabyte need not be laid out meanwhile.
  setText(box(page), "  ");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.resize").empty());
  EXPECT_EQ(currentDialog(), nullptr);

  // It hides the banner again.
  run(page, "volumes.resize", 1);
  EXPECT_FALSE(bannerShown(page));
}

TEST_F(ConsoleTest, AnEmptyBoxWithoutParametersSendsNoParams) {
  GtkWidget* page = openForm({{"name", "account"}, {"http", "GET"}, {"path", "/v1/account"}});
  EXPECT_EQ(findByType(page, ADW_TYPE_ENTRY_ROW), nullptr);
  setText(box(page), "");
  run(page, "account", 1);
  // A null json stands for a call without params, which is not the same as an empty object. The
  // "{}" below must come out the same way.
  EXPECT_EQ(calls("account")[0], json());
  setText(box(page), "{}");
  run(page, "account", 2);
  EXPECT_EQ(calls("account")[1], json());
}

TEST_F(ConsoleTest, DestructiveOperationsAskFirst) {
  // The description says GET and the press still asks, while volumes.list, a GET too, runs at once
  // below: the HTTP verb alone doesn't decide.
  const json desc = {{"name", "recovery.delete"}, {"http", "GET"}, {"path", "/v1/recoveries"}};
  GtkWidget* page = openForm(desc);
  setText(box(page), R"({"recovery_id": 4})");
  ASSERT_TRUE(click(findButton(page, "Run")));
  // Read without pumping: the dialog is up by the time the click returns.
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Run recovery.delete?");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_DESTRUCTIVE);
  ASSERT_TRUE(respond(d, "cancel"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("recovery.delete").empty());

  ASSERT_TRUE(click(findButton(page, "Run")));
  setText(box(page), R"({"recovery_id": 5})");  // too late: the params were made at the press
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("recovery.delete", 1));
  EXPECT_EQ(calls("recovery.delete")[0], (json{{"recovery_id", 4}}));

  GtkWidget* list = openForm({{"name", "volumes.list"}, {"http", "GET"}});
  ASSERT_TRUE(click(findButton(list, "Run")));
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_TRUE(waitCalls("volumes.list", 1));
}

}  // namespace
}  // namespace gui
