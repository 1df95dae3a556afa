/*
 * Puts volumes, mounts and statuses into app.st as JSON, scripts the agent's replies with answer
 * and fail, builds the Volumes page and reads the result back from the widget tree. State and
 * replies have to be in place before the page is opened or refreshed, because that is when it
 * reads them. Later changes to app.st are brought to the page by app.runRefreshers. The first
 * group of tests checks texts, selection, keyboard use, accessible names and the orphan card. The
 * second group compares widget pointers across refreshes, to tell a widget updated in place from
 * one built anew.
 */
#include "gui/pages/volumes/volumes.h"

#include <gtest/gtest.h>

#include "gui/app/app.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds the least a volume needs to be listed. The int64_t cast matters: 10 << 30 is 10737418240
// bytes (10 GiB), too big for a 32-bit int.
json vol(int64_t id, const std::string& name, const std::string& type = "smb") {
  return {{"id", id}, {"name", name}, {"presentation_type", type}, {"size_bytes", int64_t{10} << 30},
          {"appliance", {{"container", "c-" + name}, {"smb_port", "4450"}}}};
}

// GTK returns null when the accessible state matches, otherwise a newly allocated text of the
// difference, which the caller frees. A null result therefore means the row announces the expected
// state.
bool selectedState(GtkWidget* w, bool selected) {
  char* differs = gtk_test_accessible_check_state(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_STATE_SELECTED, selected);
  g_free(differs);
  return differs == nullptr;
}

// The helpers find things by CSS class and search the tree at each call. A vector kept from rows()
// is a snapshot: comparing it with a later call shows whether the page kept its row widgets.
class VolumesPageTest : public AppTest {
 protected:
  // Call this after filling app.st, since the page is built from it here. One pump does not
  // promise that agent replies have arrived, so tests that depend on them wait with waitCalls or
  // pumpUntil.
  GtkWidget* open() {
    GtkWidget* page = volumesPage(app);
    app.setContent(page);
    pump();
    return page;
  }
  // The rows of the list, in order.
  std::vector<GtkWidget*> rows(GtkWidget* page) { return findAllByClass(page, "vrow"); }
  void pressRow(GtkWidget* row) {
    EXPECT_TRUE(press(row));
    pump();
  }
  // The volume names of the section(s) on show: the "h2" headings.
  std::vector<std::string> sections(GtkWidget* page) {
    std::vector<std::string> out;
    for (GtkWidget* w : findAllByClass(page, "h2")) out.push_back(shownText(w));
    return out;
  }
  // Returns every highlighted index rather than the first, so comparing with a one-element vector
  // also proves that no second row is highlighted. Empty means nothing is selected.
  std::vector<size_t> selectedRows(GtkWidget* page) {
    std::vector<size_t> out;
    auto all = rows(page);
    for (size_t i = 0; i < all.size(); ++i) {
      if (gtk_widget_has_css_class(all[i], "selected")) out.push_back(i);
    }
    return out;
  }
};

TEST_F(VolumesPageTest, NoVolumesShowsTheFirstVolumeCardOnly) {
  // With the orphan request failing, the page must leave the orphan card out and still offer the
  // first volume.
  fail("appliance.orphans", -32000, "no engine");
  GtkWidget* page = open();
  ASSERT_TRUE(waitCalls("appliance.orphans", 1));
  // The failure has to be handled before the checks below, or the missing orphan card would prove
  // nothing.
  ASSERT_TRUE(settle());
  EXPECT_NE(findByText(page, "This computer"), nullptr);
  EXPECT_NE(findButton(page, "Create the first volume"), nullptr);
  EXPECT_NE(findByText(page, "A volume is a drive on this computer whose every second is kept offsite."), nullptr);
  EXPECT_EQ(findByText(page, "Appliances with no volume in this account"), nullptr);
  EXPECT_TRUE(rows(page).empty());
  EXPECT_EQ(findButton(page, "Delete volume…"), nullptr);
}

TEST_F(VolumesPageTest, SelectionStartsAtTheFirstAndSurvivesRebuilds) {
  app.st.vols = json::array({vol(1, "alpha"), vol(2, "beta"), vol(3, "gamma")});
  GtkWidget* page = open();
  ASSERT_EQ(rows(page).size(), 3u);
  // No row has been pressed yet: a new page selects its first volume by itself.
  EXPECT_EQ(selectedRows(page), std::vector<size_t>{0});
  EXPECT_EQ(sections(page), std::vector<std::string>{"alpha"});

  pressRow(rows(page)[1]);
  EXPECT_EQ(selectedRows(page), std::vector<size_t>{1});
  EXPECT_EQ(sections(page), std::vector<std::string>{"beta"});

  // Another order at the next load: the same volume stays selected.
  app.st.vols = json::array({vol(3, "gamma"), vol(2, "beta"), vol(1, "alpha")});
  app.runRefreshers();
  pump();
  EXPECT_EQ(selectedRows(page), std::vector<size_t>{1});
  EXPECT_EQ(sections(page), std::vector<std::string>{"beta"});

  // Deleted elsewhere: nothing selected, no section, until a click.
  app.st.vols = json::array({vol(3, "gamma"), vol(1, "alpha")});
  app.runRefreshers();
  pump();
  // Index 1, where beta was, now holds alpha. The empty result shows that the selection belongs to
  // the volume, not the position, and does not fall back to the first row.
  EXPECT_TRUE(selectedRows(page).empty());
  EXPECT_TRUE(sections(page).empty());
  pressRow(rows(page)[0]);
  EXPECT_EQ(sections(page), std::vector<std::string>{"gamma"});
}

// Without a mouse: Tab reaches the rows, Enter and Space select as a click
// does, other keys do nothing; a screen reader hears one list item per row,
// named by what its cells show, and which one is selected.
TEST_F(VolumesPageTest, RowsTakeFocusAndEnterOrSpaceSelectsAsAClickDoes) {
  app.st.vols = json::array({vol(1, "alpha"), vol(2, "beta", "nfs"), vol(3, "gamma")});
  app.st.mounts = json::array({{{"name", "beta"}, {"mountpoint", "/mnt/zorva/beta"}}});
  GtkWidget* page = open();
  const auto r = rows(page);
  ASSERT_EQ(r.size(), 3u);
  // The name is the cell texts joined by commas, with the volume name put before the protocol. A
  // volume without usage has no gap for it, and the closing ellipsis is the last cell's text when
  // there is no status.
  const char* names[] = {"alpha, SMB, not mounted on this computer, Appliance not running, \u2026",
                         "beta, NFS, /mnt/zorva/beta, Appliance not running, \u2026",
                         "gamma, SMB, not mounted on this computer, Appliance not running, \u2026"};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(r[i]), GTK_ACCESSIBLE_ROLE_LIST_ITEM)) << i;
    EXPECT_TRUE(namedAs(r[i], names[i])) << i;
    EXPECT_TRUE(gtk_widget_get_focusable(r[i])) << i;
  }
  GtkWidget* list = gtk_widget_get_parent(r[0]);
  EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(list), GTK_ACCESSIBLE_ROLE_LIST));
  EXPECT_TRUE(namedAs(list, "Volumes"));

  // Tab from the button above the list goes on to the first row, then the next.
  ASSERT_TRUE(gtk_widget_grab_focus(findButton(page, "+ New volume")));
  // Moves the focus as the Tab key would, starting from the widget that has it, so this tests the
  // real focus order and not just that rows are focusable.
  ASSERT_TRUE(gtk_widget_child_focus(GTK_WIDGET(win), GTK_DIR_TAB_FORWARD));
  EXPECT_EQ(gtk_window_get_focus(win), r[0]);
  ASSERT_TRUE(gtk_widget_child_focus(GTK_WIDGET(win), GTK_DIR_TAB_FORWARD));
  EXPECT_EQ(gtk_window_get_focus(win), r[1]);

  const struct {
    guint key;
    size_t row;
    bool selects;
  } cases[] = {
      {GDK_KEY_Return, 1, true}, {GDK_KEY_space, 2, true}, {GDK_KEY_KP_Enter, 0, true},
      {GDK_KEY_KP_Space, 2, true}, {GDK_KEY_a, 0, false}, {GDK_KEY_Tab, 1, false},
  };
  const std::string volNames[] = {"alpha", "beta", "gamma"};
  // The expected selection carries over from case to case, so their order matters. The selecting
  // keys lead through rows 1, 2, 0 and 2; then "a" on row 0 and Tab on row 1 must both leave row 2
  // selected.
  size_t selected = 0;
  for (const auto& c : cases) {
    GtkEventController* keys = controllerOf(r[c.row], GTK_TYPE_EVENT_CONTROLLER_KEY);
    ASSERT_NE(keys, nullptr) << c.row;
    gboolean handled = FALSE;
    // Emits the controller's signal directly, with key code 0 and no modifiers, and collects the
    // handler's return value. Keys that do not select must return FALSE, so that GTK goes on to
    // handle them; Tab would otherwise be stuck on a row.
    g_signal_emit_by_name(keys, "key-pressed", c.key, 0u, GdkModifierType(0), &handled);
    pump();
    EXPECT_EQ(handled != FALSE, c.selects) << gdk_keyval_name(c.key);
    if (c.selects) selected = c.row;
    EXPECT_EQ(selectedRows(page), std::vector<size_t>{selected}) << gdk_keyval_name(c.key);
    EXPECT_EQ(sections(page), std::vector<std::string>{volNames[selected]}) << gdk_keyval_name(c.key);
    // Uses the rows found before the loop, so this also relies on a selection changing the
    // existing widgets. Each row is checked both ways: the old one must stop announcing itself as
    // selected.
    for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(selectedState(r[i], i == selected)) << gdk_keyval_name(c.key) << " " << i;
  }
}

// A row's name follows what its cells show after a refresh.
TEST_F(VolumesPageTest, ARowsNameFollowsItsCells) {
  app.st.vols = json::array({vol(1, "alpha")});
  GtkWidget* page = open();
  GtkWidget* row = rows(page).at(0);
  EXPECT_TRUE(namedAs(row, "alpha, SMB, not mounted on this computer, Appliance not running, \u2026"));
  app.st.mounts = json::array({{{"name", "alpha"}, {"mountpoint", "/mnt/zorva/alpha"}}});
  // Statuses are keyed by volume id, not by list position. Online with nothing pending gives
  // "Synced", and as app.st.localApps has no entry for the container, the appliance counts as
  // running on another computer.
  app.st.statuses[1] = {{"appliance", {{"online", true}, {"pending_bytes", 0}}},
                        {"usage", {{"used_bytes", int64_t{3} << 30}}}};
  app.runRefreshers();
  pump();
  // The pointer must be the same, so the new name below was set on the existing row and did not
  // come with a new one.
  EXPECT_EQ(rows(page).at(0), row);
  EXPECT_TRUE(namedAs(row, "alpha, SMB, /mnt/zorva/alpha, 3 GiB used, Appliance running on another computer, Synced"));
}

TEST_F(VolumesPageTest, HeaderButtonsAndOrphanRemovalsAreNamed) {
  answer("appliance.orphans", json::array({{{"container", "old-a"}, {"status", "Up"}}, {{"container", "old-b"}, {"status", "Up"}}}));
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "old-b") != nullptr; }));
  auto iconButton = [&](const char* icon) {
    return find(page, [&](GtkWidget* w) {
      // g_strcmp0 accepts null, which GTK returns for a button that has no icon name.
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(w)), icon) == 0;
    });
  };
  // Both buttons show the same word. Their accessible names add the container, so that a screen
  // reader can tell them apart.
  const auto removes = findAll(page, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Remove") == 0;
  });
  ASSERT_EQ(removes.size(), 2u);
  const struct {
    GtkWidget* w;
    const char* name;
  } cases[] = {
      {iconButton("io.lumvane.view-refresh-symbolic"), "Refresh"},
      {iconButton("io.lumvane.list-add-symbolic"), "New volume"},
      {removes[0], "Remove old-a"},
      {removes[1], "Remove old-b"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.w, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.w, c.name)) << c.name;
  }
}

TEST_F(VolumesPageTest, RowCellsShowUsageAndResizeInPlaceOfOffsite) {
  // Each volume stands for one combination of cells: plain usage, usage counted in blocks, zero
  // usage, a running resize, and no status at all.
  app.st.vols = json::array({vol(1, "used"), vol(2, "blocks"), vol(3, "zero"), vol(4, "resizing"), vol(5, "fresh")});
  app.st.mounts = json::array({{{"name", "used"}, {"mountpoint", "/mnt/zorva/used"}}});
  const json online = {{"online", true}, {"pending_bytes", 0}};
  app.st.statuses[1] = {{"appliance", online}, {"usage", {{"used_bytes", int64_t{3} << 30}}}};
  // 3 << 29 is 1610612736 bytes, or 1.5 GiB. The source "blocks" turns the text from "used" into
  // an approximate "written".
  app.st.statuses[2] = {{"appliance", online}, {"usage", {{"used_bytes", int64_t{3} << 29}, {"source", "blocks"}}}};
  app.st.statuses[3] = {{"appliance", online}, {"usage", {{"used_bytes", 0}}}};
  // The index is shown as it is, so 1 of 3 reads "step 1 of 3". Nothing is pending, so without the
  // resize entry the last cell would say "Synced".
  app.st.statuses[4] = {{"appliance", online}, {"resize", {{"total", 3}, {"index", 1}}}};
  GtkWidget* page = open();
  auto r = rows(page);
  ASSERT_EQ(r.size(), 5u);
  auto texts = [](GtkWidget* row) { return labelTexts(row); };
  EXPECT_EQ(texts(r[0]), (std::vector<std::string>{"SMB", "used", "/mnt/zorva/used", "3 GiB used",
                                                   "Appliance running on another computer", "Synced"}));
  EXPECT_EQ(texts(r[1]).at(3), "≈ 1.5 GiB written");
  // Five texts instead of six: zero bytes used leaves the usage cell out rather than showing "0
  // GiB used".
  EXPECT_EQ(texts(r[2]), (std::vector<std::string>{"SMB", "zero", "not mounted on this computer",
                                                   "Appliance running on another computer", "Synced"}));
  EXPECT_EQ(texts(r[3]).back(), "Resizing · step 1 of 3");
  EXPECT_TRUE(gtk_widget_has_css_class(findByText(r[3], "Resizing · step 1 of 3"), "state-warn"));
  EXPECT_EQ(texts(r[4]), (std::vector<std::string>{"SMB", "fresh", "not mounted on this computer",
                                                   "Appliance not running", "…"}));
  EXPECT_TRUE(gtk_widget_has_css_class(findByText(r[4], "…"), "muted"));
}

TEST_F(VolumesPageTest, OrphanCardRemovesAfterConfirmAndReloads) {
  // One entry has ports and the other an empty string: the separating dot must appear only when
  // there are ports to show.
  answer("appliance.orphans", json::array({{{"container", "old-a"}, {"status", "Up 2 hours"}, {"ports", "4451, 2050"}},
                                           {{"container", "old-b"}, {"status", "Exited (0)"}, {"ports", ""}}}));
  answer("appliance.remove", json::object());
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "old-a") != nullptr; }));
  EXPECT_NE(findByText(page, "Up 2 hours · 4451, 2050"), nullptr);
  EXPECT_NE(findByText(page, "Exited (0)"), nullptr);
  EXPECT_EQ(findAllByText(page, "Remove").size(), 2u);

  // Cancel sends nothing.
  ASSERT_TRUE(click(findButton(page, "Remove")));
  ASSERT_NE(currentDialog(), nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "Remove old-a?");
  closeDialog(currentDialog());
  // Lets a request that was wrongly sent arrive, so that the empty call list means something.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("appliance.remove").empty());

  // The shorter list must be scripted before confirming, because the page asks for the orphans
  // again as soon as the removal succeeds.
  answer("appliance.orphans", json::array({{{"container", "old-b"}, {"status", "Exited (0)"}}}));
  // findButton gives the first match, which is the button of old-a.
  ASSERT_TRUE(click(findButton(page, "Remove")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("Stopping old-a…"));
  ASSERT_TRUE(waitCalls("appliance.remove", 1));
  EXPECT_EQ(calls("appliance.remove")[0], (json{{"container", "old-a"}}));
  EXPECT_TRUE(toastShown("old-a removed"));
  ASSERT_TRUE(waitCalls("appliance.orphans", 2));
  EXPECT_TRUE(pumpUntil([&] { return findByText(page, "old-a") == nullptr; }));
  EXPECT_NE(findByText(page, "old-b"), nullptr);
}

TEST_F(VolumesPageTest, FailedRemovalTellsAndReloadsNothing) {
  answer("appliance.orphans", json::array({{{"container", "old-a"}, {"status", "Up"}}}));
  fail("appliance.remove", -32000, "container is busy");
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "old-a") != nullptr; }));
  ASSERT_TRUE(click(findButton(page, "Remove")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("container is busy"));
  ASSERT_TRUE(settle());
  // Still the one request made when the page opened. The failed removal asks for neither the
  // orphans nor auth.status, and the entry stays so the user can try again.
  EXPECT_EQ(calls("appliance.orphans").size(), 1u);
  EXPECT_TRUE(calls("auth.status").empty());
  EXPECT_NE(findByText(page, "old-a"), nullptr);
}

TEST_F(VolumesPageTest, RefreshersRebuildButDoNotReloadOrphans) {
  answer("appliance.orphans", json::array({{{"container", "old-a"}, {"status", "Up"}}}));
  app.st.vols = json::array({vol(1, "alpha")});
  GtkWidget* page = open();
  ASSERT_TRUE(pumpUntil([&] { return findByText(page, "old-a") != nullptr; }));
  // Adding a volume makes the refresh change the list, so the orphan card is tested against a real
  // update and not one that had nothing to do.
  app.st.vols = json::array({vol(1, "alpha"), vol(2, "beta")});
  app.runRefreshers();
  pump();
  EXPECT_EQ(rows(page).size(), 2u);
  EXPECT_NE(findByText(page, "old-a"), nullptr) << "the orphan list is kept across rebuilds";
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("appliance.orphans").size(), 1u);
}

// ---- Refreshing in place ------------------------------------------------------

class VolumesRefreshTest : public VolumesPageTest {
 protected:
  void SetUp() override {
    VolumesPageTest::SetUp();
    // The 21 days are what the spin button must show once loaded, and again after an unsaved edit
    // is dropped.
    answer("volumes.retention", json{{"days", 21}, {"note", "kept"}});
    answer("volumes.reclaim", json{{"enabled", true}});
  }
  // A refresher round, and its answers in.
  void round() {
    // Counts the calls made so far, so that the wait is for this round's request and not met by an
    // earlier one. A volume must be selected, since its section is what asks for the retention.
    const size_t before = calls("volumes.retention").size();
    app.runRefreshers();
    ASSERT_TRUE(waitCalls("volumes.retention", before + 1));
    ASSERT_TRUE(settle());
  }
  // The section's heading box: new whenever the section is built anew.
  GtkWidget* section(GtkWidget* page) {
    // Takes the nearest box around the first heading, or null when no section is shown. Tests
    // compare the pointer from before a round with the one after it.
    GtkWidget* h = findByClass(page, "h2");
    return h ? gtk_widget_get_ancestor(h, GTK_TYPE_BOX) : nullptr;
  }
  GtkSpinButton* daysSpin(GtkWidget* page) {
    // Goes from the label to the spin button through their shared parent, searching anew each
    // time, so it finds the current one after a section was rebuilt.
    GtkWidget* key = findByText(page, "Keep daily checkpoints and snapshots");
    return key ? GTK_SPIN_BUTTON(findByType(gtk_widget_get_parent(key), GTK_TYPE_SPIN_BUTTON)) : nullptr;
  }
};

// The slip seen from outside: a press on a button of the section, a round,
// then the release. The button pressed must still be the one on show.
TEST_F(VolumesRefreshTest, AClickAcrossARoundIsNotLostAndTheListKeepsItsScroll) {
  json vols = json::array();
  for (int64_t id = 1; id <= 40; ++id) vols.push_back(vol(id, "v" + std::to_string(id)));
  app.st.vols = vols;
  GtkWidget* page = open();
  ASSERT_TRUE(waitCalls("volumes.retention", 1));
  auto* scroller = GTK_SCROLLED_WINDOW(findByType(page, GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(scroller);
  // Waits until the 40 rows are laid out and there are over 400 pixels to scroll; before that the
  // upper bound is not yet useful.
  ASSERT_TRUE(pumpUntil([&] { return gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) + 400; }));
  // Stops 100 pixels short of the end. With an upper bound of 3000 and a page of 700 that is 2200,
  // so a jump to the top or to the very end would both show.
  const double at = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) - 100;
  gtk_adjustment_set_value(adj, at);
  ASSERT_TRUE(settle());

  // Holds a reference, so the pointer stays valid for the ancestor check even if the page drops
  // the button during the round.
  Ref<GtkWidget> pressed = Ref<GtkWidget>::ref(findButton(page, "Delete volume…"));
  ASSERT_TRUE(pressed);
  // Another volume's status and the selected one's settings answers change.
  app.st.statuses[20] = {{"appliance", {{"online", true}}}, {"usage", {{"used_bytes", 5 * (int64_t{1} << 30)}}}};
  answer("volumes.retention", json{{"days", 35}, {"note", "kept longer"}});
  round();
  EXPECT_TRUE(gtk_widget_is_ancestor(pressed.get(), page)) << "the section was replaced under the pointer";
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adj), at);
  EXPECT_NE(findByText(rows(page)[19], "5 GiB used"), nullptr);
  EXPECT_NE(findByText(page, "kept longer"), nullptr);

  // Clicks the button held since before the round rather than looking it up again, as a pointer
  // pressed earlier would. The heading names v1, the volume selected at the start.
  ASSERT_TRUE(click(pressed.get()));
  ASSERT_NE(currentDialog(), nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "Delete v1?");
}

TEST_F(VolumesRefreshTest, RowsAndTheSectionStayWhileNothingTheyShowChanged) {
  app.st.vols = json::array({vol(1, "alpha"), vol(2, "beta")});
  GtkWidget* page = open();
  ASSERT_TRUE(waitCalls("volumes.retention", 1));
  // The first reply must have filled the spin button, or it could arrive later and overwrite the
  // edit made below.
  ASSERT_TRUE(pumpUntil([&] { return gtk_spin_button_get_value_as_int(daysSpin(page)) == 21; }));
  const auto rowsBefore = rows(page);
  GtkWidget* sectionBefore = section(page);
  ASSERT_TRUE(waitCalls("restore_points.list", 1));
  const size_t points = calls("restore_points.list").size();

  // An edit not saved goes at the next round, as the settings are read again.
  gtk_spin_button_set_value(daysSpin(page), 45);
  round();
  EXPECT_EQ(rows(page), rowsBefore);
  EXPECT_EQ(section(page), sectionBefore);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(daysSpin(page)), 21);
  for (const char* m : {"volumes.compression", "volumes.writeback", "volumes.reclaim", "volumes.retention"}) {
    // One call when the page opened and one from the round: keeping the widgets does not mean
    // skipping the reads.
    EXPECT_EQ(calls(m).size(), 2u) << m;
  }
  // The count is read again, from the cache within the minute.
  EXPECT_EQ(calls("restore_points.list").size(), points);

  // A click moves the highlight; the rows stay, the section is the other's.
  pressRow(rowsBefore[1]);
  EXPECT_EQ(rows(page), rowsBefore);
  EXPECT_EQ(selectedRows(page), std::vector<size_t>{1});
  EXPECT_EQ(sections(page), std::vector<std::string>{"beta"});
  GtkWidget* betaSection = section(page);

  // The selected volume gets a status: its section gains lines, built anew.
  app.st.statuses[2] = {{"appliance", {{"online", true}, {"pending_bytes", 3 * (int64_t{1} << 30)}}}};
  round();
  // The status adds lines the section did not have, so it cannot be updated in place and a new box
  // is expected, while the rows stay.
  EXPECT_NE(section(page), betaSection);
  EXPECT_NE(findByText(page, "3 GiB"), nullptr);
  EXPECT_EQ(rows(page), rowsBefore);
  // Its figures move: they change in the section it has.
  GtkWidget* rebuilt = section(page);
  app.st.statuses[2]["appliance"]["pending_bytes"] = 4 * (int64_t{1} << 30);
  round();
  // Going from 3 to 4 GiB changes a value but not which lines there are, so the same box must
  // remain and the old figure must be gone.
  EXPECT_EQ(section(page), rebuilt);
  EXPECT_NE(findByText(page, "4 GiB"), nullptr);
  EXPECT_EQ(findByText(page, "3 GiB"), nullptr);
  // So do its state texts, class included (the row's last cell and the
  // section's Offsite line).
  app.st.statuses[2]["appliance"]["pending_bytes"] = 0;
  round();
  EXPECT_EQ(section(page), rebuilt);
  const auto synced = findAllByText(page, "Synced");
  ASSERT_EQ(synced.size(), 2u);
  for (GtkWidget* w : synced) {
    EXPECT_TRUE(gtk_widget_has_css_class(w, "state-ok"));
    // Something pending had given these labels another state, so the old class has to be removed
    // as well as the new one added.
    EXPECT_FALSE(gtk_widget_has_css_class(w, "state-warn"));
  }

  // A new volume in front: the old rows stay and move down.
  app.st.vols = json::array({vol(3, "gamma"), vol(1, "alpha"), vol(2, "beta")});
  round();
  const auto after = rows(page);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], rowsBefore[0]);
  EXPECT_EQ(after[2], rowsBefore[1]);
  // Beta moved from index 1 to 2 and the highlight went with it, which shows again that the
  // selection follows the volume.
  EXPECT_EQ(selectedRows(page), std::vector<size_t>{2});
  EXPECT_EQ(labelTexts(after[0]).at(1), "gamma");
}

}  // namespace
}  // namespace gui
