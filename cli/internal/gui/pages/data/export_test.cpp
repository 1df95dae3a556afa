/*
 * Drives the page through its widgets against a test agent: answers are set, a tile, radio or
 * button is operated, and the recorded calls, toasts and labels are checked. The helper open
 * builds the page, shows it and waits for its first reads, so each test starts from a settled
 * page. Answers and idle renders come later, so tests wait with waitCalls, pumpUntil or settle
 * before they look. Shipped media exist just in the hosted edition, so the tests that touch them
 * branch on edition::SelfHosted().
 */
#include "gui/pages/data/export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "edition/edition.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Widened before the shift and the products: 300 * kGiB is beyond 32 bits.
constexpr int64_t kGiB = int64_t{1} << 30;

class ExportPageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Shortens the pause from 10 s, so the poll tests see several rounds.
    setExportPollDelay(app, 200ms);
    // Orders are read per volume, so this list of three means three "volumes.export" calls a
    // round; tests that need another list set it before open.
    app.st.vols = json::array({photos, projects, far});
    // The ssd option is first, so it is the medium the page chooses by itself.
    answer("export.media", {{"options", {ssd, discs}}});
  }
  GtkWidget* open() {
    // A test may open two pages, so the calls made earlier are counted in: with 3 made before and
    // 3 volumes, the wait is for 6.
    const size_t before = calls("volumes.export").size();
    GtkWidget* page = exportPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    if (!app.st.vols.empty()) {
      EXPECT_TRUE(waitCalls("volumes.export", before + app.st.vols.size()));
    }
    EXPECT_TRUE(settle());
    return page;
  }
  static std::vector<GtkWidget*> radios(GtkWidget* page) { return findAllByType(page, GTK_TYPE_CHECK_BUTTON); }
  static GtkWidget* radioNamed(GtkWidget* page, const char* name) {
    // The media options' radios carry an empty label, so a name finds volumes alone.
    for (GtkWidget* r : radios(page)) {
      const char* l = gtk_check_button_get_label(GTK_CHECK_BUTTON(r));
      if (l && std::string(l) == name) return r;
    }
    return nullptr;
  }
  static bool active(GtkWidget* radio) { return radio && gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)); }
  GtkWidget* mediaTile(GtkWidget* page) {
    GtkWidget* title = findByText(page, "Ship it to me");
    // The title label sits directly in the tile's box, so its parent is what takes the press and
    // the "selected" class.
    return title ? gtk_widget_get_parent(title) : nullptr;
  }

  json photos = {{"id", 1}, {"name", "photos"}, {"size_bytes", 300 * kGiB}};
  json projects = {{"id", 2}, {"name", "projects"}, {"size_bytes", 500 * kGiB}, {"encryption", "customer"}};
  // A storage target of its own makes this volume one without a copy to order.
  json far = {{"id", 3}, {"name", "far"}, {"size_bytes", 20 * kGiB}, {"storage_target_id", 1}};
  json ssd = {{"medium", "ssd"}, {"name", "SSD 2 TB"}, {"units", 1}, {"unit_price", 189.5}, {"total", 201.5}};
  json discs = {{"medium", "bdxl"}, {"name", "BD-R XL"}, {"units", 4}, {"unit_price", 18}, {"total", 84}};
};

TEST_F(ExportPageTest, NoVolumesShowsOnlyTheHeadingAndTheCard) {
  app.st.vols = json::array();
  GtkWidget* page = open();
  EXPECT_NE(findByText(page, "No volumes yet."), nullptr);
  EXPECT_EQ(findByText(page, "Volumes"), nullptr);
  EXPECT_EQ(findButton(page, "Request copy"), nullptr);
  // With an empty list render stops at the "No volumes yet." card, before a volume is chosen, so
  // neither orders nor quotes are asked for.
  EXPECT_TRUE(calls("volumes.export").empty());
  EXPECT_TRUE(calls("export.media").empty());
}

TEST_F(ExportPageTest, TheFirstVaultVolumeIsChosenAndOwnStoresHaveNoChoice) {
  // With far first in the list, photos being on shows that the choice skips it rather than taking
  // the first line.
  app.st.vols = json::array({far, photos, projects});
  GtkWidget* page = open();
  EXPECT_EQ(radios(page).size(), 2u);
  EXPECT_TRUE(active(radioNamed(page, "photos")));
  EXPECT_EQ(radioNamed(page, "far"), nullptr);
  const std::string own = edition::SelfHosted() ? "no download;" : "no download or shipped copy;";
  bool found = false;
  for (const auto& t : labelTexts(page)) found = found || t.find(own) != std::string::npos;
  EXPECT_TRUE(found) << own;
  EXPECT_NE(findByText(page, "· encrypted"), nullptr);
  if (!edition::SelfHosted()) {
    // The quotes are asked for when the page opens, not when the media tile is pressed.
    ASSERT_TRUE(waitCalls("export.media", 1));
    EXPECT_EQ(calls("export.media")[0], (json{{"volume_id", 1}, {"region", "US"}}));
  }
}

// One volume to choose: a radio (drawn as one, and a click cannot untick
// it), not a check box.
TEST_F(ExportPageTest, TheOnlyChoosableVolumeIsARadioThatStaysOn) {
  app.st.vols = json::array({photos, far});
  GtkWidget* page = open();
  ASSERT_TRUE(settle());  // the orders' answer renders the page again
  ASSERT_EQ(radios(page).size(), 1u);
  GtkWidget* only = radioNamed(page, "photos");
  ASSERT_TRUE(active(only));
  // GTK names the indicator "radio" when the button belongs to a group and "check" when it stands
  // alone.
  GtkWidget* indicator = gtk_widget_get_first_child(only);
  ASSERT_NE(indicator, nullptr);
  EXPECT_STREQ(gtk_widget_get_css_name(indicator), "radio");
  gtk_widget_activate(only);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(active(radioNamed(page, "photos"))) << "a click leaves the chosen radio on";
}

TEST_F(ExportPageTest, OnlyOwnStoreVolumesOrderNothing) {
  app.st.vols = json::array({far});
  GtkWidget* page = open();
  EXPECT_TRUE(radios(page).empty());
  // The button is there, but no volume is chosen, so order returns before a dialog or a call.
  ASSERT_TRUE(click(findButton(page, "Request copy")));
  ASSERT_TRUE(settle());
  EXPECT_EQ(currentDialog(), nullptr);
  EXPECT_TRUE(calls("export.media").empty());
  EXPECT_TRUE(calls("volumes.export.set").empty());
}

TEST_F(ExportPageTest, ALinkCopyIsRequestedAfterAConfirmation) {
  GtkWidget* page = open();
  ASSERT_TRUE(click(findButton(page, "Request copy")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Request a copy?");
  const std::string body = adw_alert_dialog_get_body(d);
  // Both sides are booleans: the ending must be there in the self-hosted edition and absent in the
  // other.
  EXPECT_EQ(body.ends_with("Recent copies."), edition::SelfHosted()) << body;
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("volumes.export.set", 1));
  EXPECT_EQ(calls("volumes.export.set")[0], (json{{"volume_id", 1}, {"delivery", "link"}}));
  EXPECT_TRUE(toastShown("Copy requested; the vault is packing it."));
  // Three reads at opening and three after the order make 6.
  EXPECT_TRUE(waitCalls("volumes.export", 6)) << "the orders are read again";
}

TEST_F(ExportPageTest, ChoosingAnotherVolumeKeepsItAcrossRenders) {
  GtkWidget* page = open();
  gtk_check_button_set_active(GTK_CHECK_BUTTON(radioNamed(page, "projects")), TRUE);
  // The toggle renders in a later turn of the main loop, so the note has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "projects is encrypted. Its copy opens only with the key kept "
                                                       "on this computer. Without it nobody can read it, Lumvane "
                                                       "included.") != nullptr; }));
  app.runRefreshers();
  pump();
  EXPECT_TRUE(active(radioNamed(page, "projects")));
  if (!edition::SelfHosted()) {
    // One request at opening for volume 1, a second for the newly chosen volume 2.
    ASSERT_TRUE(waitCalls("export.media", 2));
    EXPECT_EQ(calls("export.media")[1]["volume_id"], 2);
  }
  // The chosen volume leaves the list: nothing else is chosen by itself.
  app.st.vols = json::array({photos});
  app.runRefreshers();
  pump();
  // The page still has volume 2 selected, which matches no radio, so none is turned on.
  EXPECT_FALSE(active(radioNamed(page, "photos")));
  ASSERT_TRUE(click(findButton(page, "Request copy")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("volumes.export.set", 1));
  // The order goes to the volume that was chosen, not to the one still listed.
  EXPECT_EQ(calls("volumes.export.set")[0]["volume_id"], 2);
}

TEST_F(ExportPageTest, ShippedMediaNeedAMediumAndAnAddress) {
  if (edition::SelfHosted()) {
    GtkWidget* page = open();
    EXPECT_EQ(findByText(page, "Ship it to me"), nullptr);
    EXPECT_NE(findByText(page, "Download"), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(calls("export.media").empty());
    return;
  }
  GtkWidget* page = open();
  ASSERT_TRUE(waitCalls("export.media", 1));
  ASSERT_TRUE(press(mediaTile(page)));
  ASSERT_TRUE(pumpUntil([&] { return findButton(page, "Order the copy") != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "BD-R XL × 4") != nullptr; }));
  EXPECT_NE(findByText(page, "189.5 each"), nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(mediaTile(page), "selected"));

  GtkWidget* address = findByType(page, GTK_TYPE_ENTRY);
  // Nine characters once the spaces around them are taken off: too short to ship to. Ten are
  // enough further down.
  ASSERT_TRUE(typeInto(address, " 123456789 "));
  ASSERT_TRUE(click(findButton(page, "Order the copy")));
  EXPECT_TRUE(toastShown("Pick a medium and give a postal address first."));
  EXPECT_EQ(currentDialog(), nullptr);

  // A region change asks for new quotes; their render keeps the entry with
  // the typed address.
  answer("export.media", {{"options", {ssd}}});
  gtk_drop_down_set_selected(GTK_DROP_DOWN(findByType(page, GTK_TYPE_DROP_DOWN)), 1);
  ASSERT_TRUE(waitCalls("export.media", 2));
  EXPECT_EQ(calls("export.media")[1], (json{{"volume_id", 1}, {"region", "EU"}}));
  // The bdxl option is not in the new answer, so its line going shows that the new quotes were
  // drawn.
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "BD-R XL × 4") == nullptr; }));
  // The same pointer: the quotes were redrawn without the media part around them being rebuilt.
  EXPECT_EQ(findByType(page, GTK_TYPE_ENTRY), address);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(address)), " 123456789 ");
  // The space and the line end are gone by the time the address is sent, as the call below shows.
  ASSERT_TRUE(typeInto(address, " 1234567890\n"));
  ASSERT_TRUE(click(findButton(page, "Order the copy")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Order the copy?");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("volumes.export.set", 1));
  // The medium was not chosen by hand: ssd was taken from the first quotes and is still offered in
  // the second.
  EXPECT_EQ(calls("volumes.export.set")[0], (json{{"volume_id", 1}, {"delivery", "media"}, {"medium", "ssd"},
                                                 {"region", "EU"}, {"address", "1234567890"}}));
  EXPECT_TRUE(toastShown("Order placed; the confirmation comes by e-mail."));
}

TEST_F(ExportPageTest, RecentCopiesAndThePollWhilePreparing) {
  // The agent answers on after the test body, so the count is not a local.
  auto asked = std::make_shared<std::atomic<int>>(0);
  on("volumes.export", [asked](const json& p) {
    const int64_t id = p.value("volume_id", int64_t{0});
    // An answer that is not an object carries no state, so volume 2 gets no line.
    if (id == 2) return agent::TestAgent::answer(json::array({"not", "an", "order"}));
    if (id == 3) return agent::TestAgent::answer({{"state", "removed"}});
    // Counts the reads of volume 1 alone: the first two say "preparing", the third and later ones
    // "ready".
    if (++*asked < 3) {
      return agent::TestAgent::answer({{"state", "preparing"}, {"progress", {{"text", "packing"}, {"percent", 40}}}});
    }
    return agent::TestAgent::answer({{"state", "ready"}, {"link", "https://dl.example/1"}, {"next", "curl -O x"}});
  });
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "Preparing · packing") != nullptr; }));
  GtkWidget* progress = findByType(page, GTK_TYPE_PROGRESS_BAR);
  ASSERT_NE(progress, nullptr);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)), 0.4);
  EXPECT_EQ(findAllByText(page, "photos · download link").size(), 1u) << "the others are not listed";

  // The poll reads the orders again until none is preparing.
  ASSERT_TRUE(pumpUntil([&] { return findButton(page, "Open download") != nullptr; }));
  EXPECT_NE(findByText(page, "curl -O x"), nullptr);
  EXPECT_EQ(findByType(page, GTK_TYPE_PROGRESS_BAR), nullptr);
  // Taken after the last answer: with nothing being prepared the number must stand still.
  const size_t reads = calls("volumes.export").size();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(exportReloadPending(app)) << "no poll once nothing is preparing";
  EXPECT_EQ(calls("volumes.export").size(), reads);

  ASSERT_TRUE(click(findButton(page, "Remove")));
  ASSERT_TRUE(waitCalls("export.remove", 1));
  EXPECT_EQ(calls("export.remove")[0], (json{{"volume_id", 1}}));
  EXPECT_TRUE(toastShown("copy removed"));
}

TEST_F(ExportPageTest, NothingListedSaysNoneYetAndFailuresKeepTheLastOrder) {
  fail("volumes.export", -32000, "down");
  GtkWidget* page = open();
  // A failed read adds nothing to the table, so no line is drawn.
  EXPECT_NE(findByText(page, "None yet."), nullptr);
  // The angle brackets must come through as text, which they would not if the line were read as
  // markup.
  answer("volumes.export", {{"state", "failed"}, {"error", "the vault <did> not answer"}});
  app.st.vols = json::array({photos});
  GtkWidget* again = open();
  ASSERT_TRUE(pumpUntil([&] {
    return findByText(again, "Failed · the vault <did> not answer · ask for it again, or write to support") != nullptr;
  }));
}

TEST_F(ExportPageTest, AKeptPreparingOrderKeepsThePollGoingAfterItsVolumeLeft) {
  on("volumes.export", [](const json& p) {
    // Volume 1 never leaves "preparing", so its kept order alone keeps the reloads going once it
    // is no longer listed.
    if (p.value("volume_id", int64_t{0}) == 1) return agent::TestAgent::answer({{"state", "preparing"}});
    return agent::TestAgent::answer({{"state", ""}});
  });
  auto readsOf = [&](int64_t id) {
    size_t n = 0;
    for (const json& c : calls("volumes.export")) n += c.value("volume_id", int64_t{0}) == id;
    return n;
  };
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "Preparing") != nullptr; }));
  app.st.vols = json::array({projects});
  const size_t photosReads = readsOf(1);
  const size_t projectsReads = readsOf(2);
  // Volume 2 is read once a round, so three more reads mean three more rounds.
  ASSERT_TRUE(pumpUntil([&] { return readsOf(2) >= projectsReads + 3; }, 10s)) << "the poll went on";
  // A round begun before the list changed has copied its ids already and may still read volume 1
  // once.
  EXPECT_LE(readsOf(1), photosReads + 1) << "a volume that left the list is not read again";
  // Lines are drawn by walking App's list, so a kept order without its volume gets none.
  EXPECT_EQ(findByText(page, "photos · download link"), nullptr) << "only listed volumes are shown";
}

// The section shown anew while a copy is prepared: the old page goes with
// its wait pending, the new one starts none of its own, and the reloads go
// on for the new page until nothing is preparing.
TEST_F(ExportPageTest, ThePollGoesOnWhenTheSectionIsShownAnew) {
  // Shared with the handler, which may outlive the test body and reads it while the test changes
  // it.
  auto preparing = std::make_shared<std::atomic<bool>>(true);
  on("volumes.export", [preparing](const json& p) {
    if (p.value("volume_id", int64_t{0}) != 1) return agent::TestAgent::answer({{"state", ""}});
    if (*preparing) return agent::TestAgent::answer({{"state", "preparing"}});
    return agent::TestAgent::answer({{"state", "ready"}, {"link", "https://dl.example/1"}});
  });
  GtkWidget* first = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(first, "Preparing") != nullptr; }));
  GtkWidget* again = open();  // replaces the first page while its wait is pending
  ASSERT_TRUE(pumpUntil([&] { return findByText(again, "Preparing") != nullptr; }));
  const size_t reads = calls("volumes.export").size();
  // Two more rounds after the opening's own: 2 × 3 = 6 reads.
  ASSERT_TRUE(pumpUntil([&] { return calls("volumes.export").size() >= reads + 2 * app.st.vols.size(); }))
      << "the new page is reloaded while the copy is prepared";
  *preparing = false;
  ASSERT_TRUE(pumpUntil([&] { return findButton(again, "Open download") != nullptr; }));
}

TEST_F(ExportPageTest, TheDeliveryTilesAnswerTheKeyboard) {
  if (edition::SelfHosted()) GTEST_SKIP() << "no tiles in the self-hosted edition";
  GtkWidget* page = open();
  GtkWidget* tile = mediaTile(page);
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(gtk_widget_get_focusable(tile));
  GtkEventController* keys = controllerOf(tile, GTK_TYPE_EVENT_CONTROLLER_KEY);
  ASSERT_NE(keys, nullptr);
  gboolean handled = FALSE;
  // A letter key is left for others to handle; Return presses the tile.
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_a, 0u, GdkModifierType(0), &handled);
  EXPECT_FALSE(handled);
  g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 0u, GdkModifierType(0), &handled);
  EXPECT_TRUE(handled);
  ASSERT_TRUE(pumpUntil([&] { return findButton(page, "Order the copy") != nullptr; }));
}

// A refresh (every status round), a tile chosen and new quotes update the
// page in place: what has the focus keeps it, and an address being typed
// keeps its entry, its text and its caret.
TEST_F(ExportPageTest, RefreshesKeepTheFocusAndWhatIsBeingTyped) {
  if (edition::SelfHosted()) GTEST_SKIP() << "no tiles or address in the self-hosted edition";
  GtkWidget* page = open();
  GtkWidget* tile = mediaTile(page);
  ASSERT_TRUE(gtk_widget_grab_focus(tile));
  gboolean handled = FALSE;
  g_signal_emit_by_name(controllerOf(tile, GTK_TYPE_EVENT_CONTROLLER_KEY), "key-pressed", GDK_KEY_Return, 0u,
                        GdkModifierType(0), &handled);
  ASSERT_TRUE(handled);
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "BD-R XL × 4") != nullptr; }));
  EXPECT_EQ(mediaTile(page), tile) << "the tile chosen stays";
  EXPECT_TRUE(gtk_widget_has_css_class(tile, "selected"));
  // The render changed the tile's class and state without replacing it, which would have lost the
  // focus.
  EXPECT_EQ(gtk_window_get_focus(win), tile) << "and keeps the keyboard focus";

  GtkWidget* address = findByType(page, GTK_TYPE_ENTRY);
  ASSERT_TRUE(typeInto(address, "1 Quay Street"));
  ASSERT_TRUE(gtk_widget_grab_focus(address));
  // A caret in the middle, after "1 Qu": an entry built anew would not have it there.
  gtk_editable_set_position(GTK_EDITABLE(address), 4);
  // The focus is in a widget inside the entry, not the entry itself, so it is noted here and
  // compared later.
  GtkWidget* focus = gtk_window_get_focus(win);
  GtkWidget* photosRadio = radioNamed(page, "photos");
  // A new widget may get the address of a freed one, so pointers alone do not prove that a widget
  // was kept.
  const Watch kept[] = {Watch(tile), Watch(address), Watch(photosRadio)};
  const Watch discsLine(findByText(page, "BD-R XL × 4"));
  for (int round = 0; round < 3; ++round) {
    app.runRefreshers();
    ASSERT_TRUE(settle());
  }
  // The same two quotes in another order, which counts as a change, so the lines are drawn anew.
  answer("export.media", {{"options", {discs, ssd}}});
  gtk_drop_down_set_selected(GTK_DROP_DOWN(findByType(page, GTK_TYPE_DROP_DOWN)), 2);
  ASSERT_TRUE(waitCalls("export.media", 2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(findByType(page, GTK_TYPE_ENTRY), address);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(address)), "1 Quay Street");
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(address)), 4);
  EXPECT_EQ(gtk_window_get_focus(win), focus) << "the caret stays in the address";
  EXPECT_EQ(radioNamed(page, "photos"), photosRadio) << "the volumes card is not drawn anew";
  EXPECT_FALSE(discsLine.alive()) << "new quotes are drawn anew";
  EXPECT_NE(findByText(page, "BD-R XL × 4"), nullptr);

  // A chosen volume redraws only what it changes.
  gtk_check_button_set_active(GTK_CHECK_BUTTON(radioNamed(page, "projects")), TRUE);
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "projects is encrypted. Its copy opens only with the key "
                                                       "kept on this computer. Without it nobody can read it, "
                                                       "Lumvane included.") != nullptr; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(radioNamed(page, "photos"), photosRadio);
  EXPECT_EQ(findByType(page, GTK_TYPE_ENTRY), address);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(address)), "1 Quay Street");
  for (const Watch& w : kept) EXPECT_TRUE(w.alive());
}

}  // namespace
}  // namespace gui
