/*
 * Drives the retention policy pages with real widgets against prepared agent answers, and checks
 * both what is drawn and what is sent. A test sets its answers first, then opens a page, acts on
 * its controls and pumps the main loop so that deferred redraws run. Each choice rebuilds the page
 * body, so widgets found before a choice are stale afterwards and the helpers look them up again
 * from the page. The per-volume tests share one fixture, which the pinning test extends with a
 * fixed clock and time zone; the volume list has its own fixture with a navigation view.
 */
#include "gui/pages/history/policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string_view>

#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/testing/apptest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json vol(int64_t id = 7, const std::string& name = "docs") {
  return {{"id", id}, {"name", name}, {"presentation_type", "nfs"}};
}

// A preset's handler only schedules the redraw for when the main loop is idle, so without the pump
// the old cards would still be on the page.
void pressAndPump(GtkWidget* w) {
  EXPECT_TRUE(press(w));
  pump();
}

class PolicyPageTest : public AppTest {
 protected:
  // The volume's page on show, once both of its loads have come back.
  GtkWidget* open(const json& v = vol()) {
    // Calls add up over a test, so the wait is for one more than before; otherwise a second open()
    // would be satisfied by the first page's call.
    const size_t shows = calls("history.show").size();
    GtkWidget* page = policyFor(app, v);
    app.setContent(page);
    EXPECT_TRUE(waitCalls("history.show", shows + 1));
    // The spinner covers the policy load alone. The lock days and the progress view load without
    // one, which is why settle() follows.
    EXPECT_TRUE(pumpUntil([&] { return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))); }));
    EXPECT_TRUE(settle()) << "the lock days and the progress view";
    return page;
  }
  // Has to come before open(), which sends the request.
  void showPolicy(const std::string& text) { answer("history.show", {{"output", text}}); }

  // The label beside "Keep a restore point…".
  static std::string policyName(GtkWidget* page) {
    // The name is the last child of the heading's row, after a spacer, so this depends on the
    // order in which the policy card fills that row.
    GtkWidget* head = findByText(page, "Keep a restore point\u2026");
    return head ? shownText(gtk_widget_get_last_child(gtk_widget_get_parent(head))) : "<none>";
  }
  // Only headings are searched, because the current preset's name also stands in the policy card
  // as a plain label. From the heading it climbs to the nearest ancestor styled as a card. The
  // result is good until the next redraw.
  static GtkWidget* presetCard(GtkWidget* page, std::string_view name) {
    for (GtkWidget* h : findAllByClass(page, "h2")) {
      if (shownText(h) != name) continue;
      GtkWidget* card = h;
      while (card && !gtk_widget_has_css_class(card, "card")) card = gtk_widget_get_parent(card);
      return card;
    }
    return nullptr;
  }
  // Gives a list rather than one name, so that a test also notices two selected cards, or none, as
  // with a custom policy.
  static std::vector<std::string> selectedPresets(GtkWidget* page) {
    std::vector<std::string> out;
    for (const char* n : {"No history", "Light", "Standard", "Extended"}) {
      GtkWidget* card = presetCard(page, n);
      if (card && gtk_widget_has_css_class(card, "selected")) out.emplace_back(n);
    }
    return out;
  }
  // One menu for each tier, in page order: index 0 is every second, index 5 every month.
  static std::vector<GtkDropDown*> menus(GtkWidget* page) {
    std::vector<GtkDropDown*> out;
    for (GtkWidget* w : findAllByType(page, GTK_TYPE_DROP_DOWN)) out.push_back(GTK_DROP_DOWN(w));
    return out;
  }
  static std::string selectedItem(GtkDropDown* d) {
    auto* item = GTK_STRING_OBJECT(gtk_drop_down_get_selected_item(d));
    return item ? gtk_string_object_get_string(item) : "";
  }
  // Both classes together pick out the estimates at the end of the tier rows, in tier order.
  static std::vector<std::string> estimates(GtkWidget* page) {
    std::vector<std::string> out;
    for (GtkWidget* w : findAllByClass(page, "mono")) {
      if (gtk_widget_has_css_class(w, "muted")) out.push_back(shownText(w));
    }
    return out;
  }
  // The button is active exactly while the policy on the page differs from the last one loaded or
  // saved.
  static bool saveSensitive(GtkWidget* page) { return gtk_widget_get_sensitive(findButton(page, "Save policy")); }
  static GtkWidget* warning(GtkWidget* page) { return findByClass(page, "state-warn"); }
};

TEST_F(PolicyPageTest, LoadsThePolicyFromTheAgent) {
  // The six numbers follow the tiers, each in its own unit: 60 minutes of seconds, 12 hours of
  // minutes, 3 days of hours, 1 week of days, 1 month of weeks, no months. The estimates follow
  // from them: 60 × 60 = 3,600 points, 12 × 60 = 720, 3 × 24 = 72, then 7 and 4, and a dash for
  // the tier that is not kept.
  showPolicy("60,12,3,1,1,0");
  GtkWidget* page = open();
  EXPECT_EQ(calls("history.show")[0], (json{{"volume_id", 7}}));
  auto* heading = ADW_WINDOW_TITLE(findByType(page, ADW_TYPE_WINDOW_TITLE));
  EXPECT_STREQ(adw_window_title_get_title(heading), "Loomhold");
  EXPECT_STREQ(adw_window_title_get_subtitle(heading), "docs");
  EXPECT_NE(findByText(page, "How long each second of docs is kept."), nullptr);
  EXPECT_EQ(policyName(page), "Light");
  EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Light"});
  // A load sets the current and the saved policy together, so there is nothing to save yet.
  EXPECT_FALSE(saveSensitive(page));
  std::vector<std::string> items;
  for (GtkDropDown* d : menus(page)) items.push_back(selectedItem(d));
  EXPECT_EQ(items, (std::vector<std::string>{"1 hour", "12 hours", "3 days", "1 week", "1 month", "not kept"}));
  EXPECT_EQ(estimates(page),
            (std::vector<std::string>{"3,600 pts", "720 pts", "72 pts", "7 pts", "4 pts", "\u2014"}));
}

TEST_F(PolicyPageTest, OutputThatDoesNotParseKeepsStandard) {
  // Too few numbers, no text, an empty field, a negative number, a word, and two values that are
  // not strings. None parses, and the page then stays as first drawn, without an error, since the
  // call itself succeeded.
  const json outputs[] = {"720,24,7", "", "1,,3,4,5,6", "1,-2,3,4,5,6", "inf,1,1,1,1,1", 42, nullptr};
  int64_t id = 10;
  for (const json& out : outputs) {
    answer("history.show", {{"output", out}});
    GtkWidget* page = open(vol(++id));
    EXPECT_EQ(policyName(page), "Standard") << out;
    EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Standard"}) << out;
    EXPECT_FALSE(saveSensitive(page)) << out;
    EXPECT_FALSE(adw_banner_get_revealed(ADW_BANNER(findByType(page, ADW_TYPE_BANNER)))) << out;
  }
}

TEST_F(PolicyPageTest, FailedLoadShowsTheBannerAndStaysOnStandard) {
  fail("history.show", -32000, "history unavailable");
  GtkWidget* page = open();
  auto* banner = ADW_BANNER(findByType(page, ADW_TYPE_BANNER));
  EXPECT_TRUE(adw_banner_get_revealed(banner));
  EXPECT_STREQ(adw_banner_get_title(banner), "history unavailable");
  EXPECT_EQ(policyName(page), "Standard");
  // The page remains usable after the error: Light differs from the Standard it fell back to, so
  // it can be saved.
  pressAndPump(presetCard(page, "Light"));
  EXPECT_TRUE(saveSensitive(page));
}

TEST_F(PolicyPageTest, UnlistedValueGetsAnExtraItem) {
  // 90 minutes is not among the six listed choices, so the menu gets a seventh item at index 6,
  // selected. The estimate still follows the value: 90 × 60 = 5,400.
  showPolicy("90,24,7,4,6,1");
  GtkWidget* page = open();
  GtkDropDown* first = menus(page).at(0);
  GListModel* model = gtk_drop_down_get_model(first);
  ASSERT_EQ(g_list_model_get_n_items(model), 7u);
  EXPECT_EQ(gtk_drop_down_get_selected(first), 6u);
  EXPECT_EQ(selectedItem(first), "90 minutes");
  EXPECT_EQ(estimates(page).at(0), "5,400 pts");
  EXPECT_EQ(policyName(page), "Custom");
  EXPECT_TRUE(selectedPresets(page).empty());
  EXPECT_FALSE(saveSensitive(page));

  // A listed choice replaces the value, and the extra item goes.
  gtk_drop_down_set_selected(first, 0);
  // The menu's handler redraws once the loop is idle, and that replaces the menu itself; hence the
  // new lookup before the next check.
  pump();
  first = menus(page).at(0);
  EXPECT_EQ(estimates(page).at(0), "\u2014");
  EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(first)), 6u);
  EXPECT_TRUE(saveSensitive(page));

  // Index 3 is 720 minutes, and 720 × 60 = 43,200. The other five tiers already had Standard's
  // values, so the whole policy matches that preset again.
  gtk_drop_down_set_selected(first, 3);
  pump();
  EXPECT_EQ(estimates(page).at(0), "43,200 pts");
  EXPECT_EQ(policyName(page), "Standard");
  EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Standard"});
}

TEST_F(PolicyPageTest, OneTierOffAPresetReadsCustom) {
  showPolicy("720,24,7,4,6,1");
  GtkWidget* page = open();
  EXPECT_EQ(policyName(page), "Standard");
  gtk_drop_down_set_selected(menus(page).at(5), 2);  // every month: 2 years
  pump();
  // A preset's name is shown only when all six values match. Here five are still Standard's, and 2
  // years of months make 24 points.
  EXPECT_EQ(policyName(page), "Custom");
  EXPECT_EQ(estimates(page).at(5), "24 pts");
  EXPECT_TRUE(saveSensitive(page));
}

TEST_F(PolicyPageTest, PresetCardsSaveAndReset) {
  showPolicy("720,24,7,4,6,1");
  answer("history.set", json::object());
  GtkWidget* page = open();
  GtkWidget* standard = presetCard(page, "Standard");
  GtkWidget* pill = findByText(standard, "recommended");
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(pill, "ok"));
  EXPECT_EQ(findByText(presetCard(page, "Light"), "recommended"), nullptr);
  EXPECT_NE(findByText(presetCard(page, "Light"), "An hour of per-second history. For data that is reproducible."),
            nullptr);

  // The current preset's card again: same look, rendered anew.
  g_object_ref(standard);  // so that a new card cannot take its address
  pressAndPump(standard);
  EXPECT_NE(presetCard(page, "Standard"), standard);
  // The reference taken above keeps the old card alive after the page dropped it, so it can still
  // be asked for its parent.
  EXPECT_EQ(gtk_widget_get_parent(standard), nullptr);
  g_object_unref(standard);
  EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Standard"});
  EXPECT_FALSE(saveSensitive(page));

  pressAndPump(presetCard(page, "Light"));
  EXPECT_EQ(policyName(page), "Light");
  EXPECT_TRUE(saveSensitive(page));
  // Reset renders straight from its own handler, unlike a preset card, so the new state is read
  // without a pump.
  ASSERT_TRUE(click(findButton(page, "Reset to standard")));
  EXPECT_EQ(policyName(page), "Standard");
  EXPECT_FALSE(saveSensitive(page));

  pressAndPump(presetCard(page, "Extended"));
  EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Extended"});
  ASSERT_TRUE(click(findButton(page, "Save policy")));
  ASSERT_TRUE(waitCalls("history.set", 1));
  EXPECT_EQ(calls("history.set")[0], (json{{"volume_id", 7}, {"policy", "2880,72,30,12,12,3"}}));
  EXPECT_TRUE(toastShown("policy saved"));
  // The saved policy changes only when the agent's answer arrives, so the button goes inactive a
  // little after the click.
  EXPECT_TRUE(pumpUntil([&] { return !saveSensitive(page); }));
  // Extended is saved now, so Standard differs from it.
  ASSERT_TRUE(click(findButton(page, "Reset to standard")));
  EXPECT_TRUE(saveSensitive(page));
}

// Enter or Space on a preset does what a click does, and the chosen card
// is the checked radio among the four, with the focus still on it.
TEST_F(PolicyPageTest, APresetIsChosenByKeyboardAsByAClick) {
  showPolicy("720,24,7,4,6,1");
  answer("history.set", json::object());
  const struct {
    const char* how;
    guint key;  // 0: a click
  } cases[] = {{"click", 0}, {"Enter", GDK_KEY_Return}, {"keypad Enter", GDK_KEY_KP_Enter}, {"Space", GDK_KEY_space}};
  const char* names[] = {"No history", "Light", "Standard", "Extended"};
  // The calls of all four turns add up in one fixture, so each turn waits for one save more than
  // the last.
  size_t saves = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The prepared load still says Standard after a save, so every turn starts from the same page
    // and Extended is a real change.
    GtkWidget* page = open();
    GtkWidget* group = gtk_widget_get_parent(presetCard(page, "Standard"));
    EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(group), GTK_ACCESSIBLE_ROLE_RADIO_GROUP));
    EXPECT_TRUE(namedAs(group, "Presets"));
    GtkWidget* extended = presetCard(page, "Extended");
    ASSERT_NE(extended, nullptr);
    if (c.key == 0) {
      pressAndPump(extended);
    } else {
      // The card must hold the focus before the key: the redraw gives it back only to a control
      // that had it.
      ASSERT_TRUE(gtk_widget_grab_focus(extended)) << "a preset takes the focus";
      GtkEventController* keys = controllerOf(extended, GTK_TYPE_EVENT_CONTROLLER_KEY);
      ASSERT_NE(keys, nullptr);
      gboolean handled = FALSE;
      // The key goes straight to the card's own controller. It must report the key as handled, or
      // GTK would pass it on to other handlers.
      g_signal_emit_by_name(keys, "key-pressed", c.key, 0u, GdkModifierType(0), &handled);
      EXPECT_TRUE(handled);
      pump();
      EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(win)), presetCard(page, "Extended")) << "the new card has the focus";
    }
    EXPECT_EQ(selectedPresets(page), std::vector<std::string>{"Extended"});
    EXPECT_EQ(policyName(page), "Extended");
    for (const char* n : names) {
      GtkWidget* card = presetCard(page, n);
      ASSERT_NE(card, nullptr) << n;
      EXPECT_TRUE(namedAs(card, n));
      EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_ROLE_RADIO)) << n;
      // Checked on all four cards, so that a second checked radio fails as surely as a missing
      // one.
      const auto want = std::string_view(n) == "Extended" ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE;
      // GTK returns null when the state matches, else a newly allocated text with the actual
      // value, which the caller frees.
      char* wrong = gtk_test_accessible_check_state(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_STATE_CHECKED, want);
      EXPECT_EQ(wrong, nullptr) << n << ": " << (wrong ? wrong : "");
      g_free(wrong);
    }
    ASSERT_TRUE(click(findButton(page, "Save policy")));
    ASSERT_TRUE(waitCalls("history.set", ++saves));
    EXPECT_EQ(calls("history.set").back(), (json{{"volume_id", 7}, {"policy", "2880,72,30,12,12,3"}}));
    EXPECT_TRUE(pumpUntil([&] { return !saveSensitive(page); }));
  }
}

// Each tier's menu says what it sets, and after a choice, which draws the
// page anew, the focus is on that tier's new menu.
TEST_F(PolicyPageTest, TierMenusAreNamedAndKeepTheFocus) {
  showPolicy("720,24,7,4,6,1");
  GtkWidget* page = open();
  const char* names[] = {"Keep every second for", "Keep every minute for", "Keep every hour for",
                         "Keep every day for",    "Keep every week for",   "Keep every month for"};
  auto all = menus(page);
  ASSERT_EQ(all.size(), std::size(names));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(namedAs(GTK_WIDGET(all[i]), names[i])) << names[i];

  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(all[3])));
  // The extra reference keeps the old menu's address from being reused, so that the comparison
  // below really tells old from new.
  GtkWidget* before = GTK_WIDGET(g_object_ref(all[3]));
  gtk_drop_down_set_selected(all[3], 1);  // every day: 1 week
  pump();
  all = menus(page);
  EXPECT_NE(GTK_WIDGET(all[3]), before) << "the page was drawn anew";
  g_object_unref(before);
  EXPECT_EQ(selectedItem(all[3]), "1 week");
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(win));
  // A drop-down hands the focus to the button inside it, so a focused descendant counts as well.
  EXPECT_TRUE(focus == GTK_WIDGET(all[3]) || (focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(all[3]))))
      << "the focus left the menu";
}

TEST_F(PolicyPageTest, FailedSaveKeepsSaveSensitive) {
  showPolicy("720,24,7,4,6,1");
  fail("history.set", -32000, "policy refused");
  GtkWidget* page = open();
  pressAndPump(presetCard(page, "Light"));
  ASSERT_TRUE(click(findButton(page, "Save policy")));
  EXPECT_TRUE(toastShown("policy refused"));
  // A refused save never reaches the callback that updates the saved policy, so Light still
  // differs from it and can be sent again.
  EXPECT_TRUE(saveSensitive(page));
}

TEST_F(PolicyPageTest, LockWarningForNoHistory) {
  // The warning needs two things at once: a policy that keeps nothing, and a lock of at least one
  // day. The last three rows each take one of them away.
  const struct {
    const char* name;
    json preview;  // null: the preview fails
    const char* policy;
    int64_t warnDays;  // 0: no warning
  } cases[] = {
      {"one day", {{"lock_days", 1}}, "0,0,0,0,0,0", 1},
      {"two days", {{"lock_days", 2}}, "0,0,0,0,0,0", 2},
      {"no lock", {{"lock_days", 0}}, "0,0,0,0,0,0", 0},
      {"some history", {{"lock_days", 2}}, "60,12,3,1,1,0", 0},
      {"failed preview", nullptr, "0,0,0,0,0,0", 0},
  };
  // A new volume for each case lets the check of the last preview request tell this case's request
  // from the one before.
  int64_t id = 20;
  for (const auto& c : cases) {
    if (c.preview.is_null()) {
      fail("history.collapse_preview", -32000, "no preview");
    } else {
      answer("history.collapse_preview", c.preview);
    }
    showPolicy(c.policy);
    GtkWidget* page = open(vol(++id));
    EXPECT_EQ(calls("history.collapse_preview").back(), (json{{"volume_id", id}, {"live", 0}})) << c.name;
    GtkWidget* w = warning(page);
    if (c.warnDays == 0) {
      EXPECT_EQ(w, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(shownText(w), lockWarning(c.warnDays)) << c.name;
    // Any history at all and the warning goes.
    pressAndPump(presetCard(page, "Light"));
    EXPECT_EQ(warning(page), nullptr) << c.name;
  }
}

TEST_F(PolicyPageTest, ShowsTheRunningHistoryJob) {
  showPolicy("720,24,7,4,6,1");
  // The policy card contains the progress view, which asks for this by itself when the page is
  // drawn.
  answer("history.progress", {{"summary", "Collapsing history"}, {"state", "running"}, {"active", false}});
  GtkWidget* page = open();
  EXPECT_TRUE(pumpUntil([&] { return findByText(page, "Collapsing history") != nullptr; }));
  EXPECT_EQ(calls("history.progress").back(), (json{{"volume_id", 7}}));
}

class PinTest : public PolicyPageTest {
 protected:
  void SetUp() override {
    PolicyPageTest::SetUp();
    // In this notation the sign counts from local time to UTC, so -2 means two hours ahead: 07:05
    // UTC is 09:05 in the label the test expects.
    tz_.emplace("XST-2");
    setNowForTesting([] { return parseTime("2024-10-05T07:05:00Z")->at; });
  }
  // Clock and zone hold for the whole process, so both are undone here, in the reverse order of
  // SetUp, before the base fixture goes.
  void TearDown() override {
    setNowForTesting({});
    tz_.reset();
    PolicyPageTest::TearDown();
  }
  // Optional, so that the zone is set and undone at chosen points of SetUp and TearDown rather
  // than with the fixture object.
  std::optional<testutil::ScopedTz> tz_;
};

TEST_F(PinTest, PinThisMomentSendsTheLocalTime) {
  answer("volumes.snapshots", json::object());
  GtkWidget* page = open();
  GtkWidget* pin = findButton(page, "Pin this moment");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(gtk_widget_get_halign(pin), GTK_ALIGN_START);
  ASSERT_TRUE(click(pin));
  ASSERT_TRUE(waitCalls("volumes.snapshots", 1));
  EXPECT_EQ(calls("volumes.snapshots")[0], (json{{"volume_id", 7}, {"label", "pinned 5 Oct 09:05"}}));
  EXPECT_TRUE(toastShown("pinned"));
  ASSERT_TRUE(settle());
  // Pinning does not touch the policy, so the page has no reason to load it again.
  EXPECT_EQ(calls("history.show").size(), 1u);
}

class PolicySectionTest : public AppTest {
 protected:
  // Opening a volume pushes a second page, so the list needs a navigation view around it, and the
  // app must know that view before the first push.
  GtkWidget* open() {
    GtkWidget* nav = adw_navigation_view_new();
    app.setContent(nav);
    app.nav = ADW_NAVIGATION_VIEW(nav);
    GtkWidget* page = policyPage(app);
    app.push(page, "Loomhold");
    pump();
    return page;
  }
  std::string visibleTitle() {
    AdwNavigationPage* p = adw_navigation_view_get_visible_page(app.nav);
    return p ? adw_navigation_page_get_title(p) : "";
  }
};

TEST_F(PolicySectionTest, ListsTheVolumesAndOpensOne) {
  // A record that is not an object still gets a row, so the list has three and media is the third.
  app.st.vols = json::array({vol(7, "docs"), "junk", vol(8, "media")});
  GtkWidget* page = open();
  EXPECT_NE(findByText(page, "How long each second is kept."), nullptr);
  EXPECT_NE(findByText(page, "Choose a volume."), nullptr);
  auto rows = findAllByClass(page, "vrow");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(findByText(rows[2], "media"), nullptr);
  EXPECT_EQ(findByText(page, "No volumes yet."), nullptr);

  pressAndPump(rows[2]);
  EXPECT_EQ(visibleTitle(), "History \u00b7 media");
  ASSERT_TRUE(waitCalls("history.show", 1));
  EXPECT_EQ(calls("history.show")[0], (json{{"volume_id", 8}}));
  EXPECT_TRUE(settle());
  // One opened volume asks for its lock days once, although the page is rendered again as its
  // loads come back.
  EXPECT_EQ(calls("history.collapse_preview").size(), 1u);
}

TEST_F(PolicySectionTest, NoVolumesThenARefresh) {
  GtkWidget* page = open();
  EXPECT_NE(findByText(page, "No volumes yet."), nullptr);
  EXPECT_TRUE(findAllByClass(page, "vrow").empty());

  app.st.vols = json::array({vol()});
  // The refresher clears the page before drawing it, so the list replaces the empty card and the
  // line above it is not doubled.
  app.runRefreshers();
  EXPECT_EQ(findByText(page, "No volumes yet."), nullptr);
  EXPECT_EQ(findAllByClass(page, "vrow").size(), 1u);
  EXPECT_EQ(findAllByText(page, "Choose a volume.").size(), 1u);
}

}  // namespace
}  // namespace gui
