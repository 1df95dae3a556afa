#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/testing/apptest.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using nlohmann::json;

class ShellTest : public AppTest {
 protected:
  // Null leaves the variable unset, so a value in the environment of whoever runs the tests cannot
  // choose the section.
  testutil::ScopedEnv start{"LUMVANE_START_SECTION", nullptr};

  std::vector<std::string> rowTitles() {
    std::vector<std::string> out;
    for (GtkWidget* r = gtk_widget_get_first_child(GTK_WIDGET(app.side)); r; r = gtk_widget_get_next_sibling(r)) {
      // A heading is a child of the list box just like the rows, so children of other types are
      // skipped; otherwise "Operator" would be counted as a section.
      if (GTK_IS_LIST_BOX_ROW(r)) out.push_back(labelTexts(r).at(0));
    }
    return out;
  }
  std::string selectedId() {
    GtkListBoxRow* r = gtk_list_box_get_selected_row(app.side);
    // The row index is looked up in app.sections, and at() throws if the list and the table no
    // longer match.
    return r ? app.sections.at(gtk_list_box_row_get_index(r)).id : "";
  }
  int stackDepth() {
    GListModel* pages = adw_navigation_view_get_navigation_stack(app.nav);
    const int n = static_cast<int>(g_list_model_get_n_items(pages));
    // The getter hands over a new reference to the model, which has to be released.
    g_object_unref(pages);
    return n;
  }
};

TEST_F(ShellTest, SidebarHasEightSectionsOrThirteenWithTheOperatorHeader) {
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  pump();
  EXPECT_EQ(rowTitles().size(), 8u);
  EXPECT_EQ(findByText(GTK_WIDGET(app.side), "Operator"), nullptr);

  // The same App is built a second time, now as an administrator, so this also checks that a
  // rebuild replaces the section table and the list.
  app.st.auth = {{"signed_in", true}, {"is_admin", true}};
  app.buildShell();
  pump();
  auto titles = rowTitles();
  // Eight ordinary sections and five for administrators make 13, with the first of the latter at
  // index 8.
  ASSERT_EQ(titles.size(), 13u);
  EXPECT_EQ(titles[7], "Advanced");
  EXPECT_EQ(titles[8], "Hubs & replication");
  GtkWidget* header = findByText(GTK_WIDGET(app.side), "Operator");
  ASSERT_NE(header, nullptr);
  GtkListBoxRow* hubs = gtk_list_box_get_row_at_index(app.side, 8);
  // Comparing the widgets themselves shows that the heading hangs on row 8 and not merely
  // somewhere in the list.
  EXPECT_EQ(gtk_list_box_row_get_header(hubs), header);
  EXPECT_EQ(findAllByText(GTK_WIDGET(app.side), "Operator").size(), 1u);
}

TEST_F(ShellTest, StartSectionPicksTheSectionOrTheFirst) {
  const struct {
    const char* env;
    const char* want;
  } cases[] = {{nullptr, "volumes"}, {"account", "account"}, {"nosuch", "volumes"}, {"storage:vol1", "storage"}};
  // The shell is rebuilt for each value because the variable is read in buildShell. An unknown
  // name falls back to the first section. "storage:vol1" selects storage, but st holds no volumes
  // here, so nothing is pushed and the depth stays 1.
  for (const auto& c : cases) {
    start.set(c.env);
    app.st.auth = {{"signed_in", true}};
    app.buildShell();
    pump();
    EXPECT_EQ(selectedId(), c.want) << (c.env ? c.env : "unset");
    EXPECT_EQ(stackDepth(), 1);
  }
}

TEST_F(ShellTest, StartSectionNewOpensTheFormOnVolumes) {
  start.set("new");
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  pump();
  EXPECT_EQ(selectedId(), "volumes");
  // The depth of 2 is the section's own page plus the form that openNew pushed on it.
  ASSERT_EQ(stackDepth(), 2);
  AdwNavigationPage* top = adw_navigation_view_get_visible_page(app.nav);
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(adw_navigation_page_get_title(top), "New volume");
}

// "policy:NAME" and "timetravel:NAME" open that volume's page on the section;
// a name that no volume has opens the section alone.
TEST_F(ShellTest, StartSectionWithAVolumeOpensItsHistoryPage) {
  const struct {
    const char* env;
    const char* section;
    const char* title;  // null: nothing pushed
  } cases[] = {{"policy:docs", "policy", "History · docs"},
               {"timetravel:docs", "timetravel", "Morrowglass · docs"},
               {"timetravel:nosuch", "timetravel", nullptr},
               {"account:docs", "account", nullptr}};
  for (const auto& c : cases) {
    start.set(c.env);
    app.st.auth = {{"signed_in", true}};
    // The second volume shows that the name decides: if "media" matched too, the depth would be 3.
    app.st.vols = json::array({{{"id", 7}, {"name", "docs"}}, {{"id", 8}, {"name", "media"}}});
    app.buildShell();
    pump();
    EXPECT_EQ(selectedId(), c.section) << c.env;
    // "account:docs" names a volume that exists, and still nothing is pushed, since the account
    // section opens no volume page from it.
    EXPECT_EQ(stackDepth(), c.title ? 2 : 1) << c.env;
    if (c.title) {
      AdwNavigationPage* top = adw_navigation_view_get_visible_page(app.nav);
      ASSERT_NE(top, nullptr);
      EXPECT_STREQ(adw_navigation_page_get_title(top), c.title);
    }
  }
}

TEST_F(ShellTest, SelectingTheShownSectionKeepsItsStack) {
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  pump();
  // The pushed page gives the stack something to lose, so a needless rebuild of the section would
  // show as a depth of 1.
  app.push(label("detail"), "Detail");
  pump();
  ASSERT_EQ(stackDepth(), 2);
  // Called directly, because selecting the row that is already selected would not reach
  // showSection at all.
  app.showSection(app.sections[0]);
  EXPECT_EQ(stackDepth(), 2);
  // A different section replaces the whole stack, so "Detail" goes with the old page and the depth
  // falls from 2 to 1.
  app.selectSection("account");
  pump();
  EXPECT_EQ(stackDepth(), 1);
  EXPECT_EQ(selectedId(), "account");
  // An id that is not in the table must leave the selection where it was.
  app.selectSection("nosuch");
  EXPECT_EQ(selectedId(), "account");
}

TEST_F(ShellTest, PlanName) {
  // The rows go down the order of preference. A plan name wins over the tenant and is shown as
  // "Team plan"; without one the tenant is used as it stands. A tenant in the form of a mail
  // address is passed over, and an empty plan counts as none, so both end in "Your plan".
  const struct {
    json account, auth;
    const char* want;
  } cases[] = {
      {{{"plan", "team"}}, {{"tenant", "acme"}}, "Team plan"},
      {json::object(), {{"tenant", "acme"}}, "acme"},
      {json::object(), {{"tenant", "a@b.c"}}, "Your plan"},
      {{{"plan", ""}}, json::object(), "Your plan"},
  };
  for (const auto& c : cases) {
    app.st.account = c.account;
    app.st.auth = c.auth;
    EXPECT_EQ(app.planName(), c.want);
  }
}

TEST_F(ShellTest, FooterFollowsTheState) {
  app.st.auth = {{"signed_in", true}, {"email", "ann@example.com"}};
  // 1073741824 bytes are 1 GiB and 4294967296 are 4 GiB, hence the label "1 GiB / 4 GiB" and a bar
  // at 0.25.
  app.st.account = {{"used_bytes", 1073741824}, {"capacity_bytes", 4294967296}, {"plan", "basic"}};
  app.st.vm = {{"status", "Running"}};
  app.buildShell();
  pump();
  GtkWidget* side = GTK_WIDGET(app.side);
  (void)side;
  // The search starts at the split view because the footer lies beside the list, not inside it.
  GtkWidget* root = GTK_WIDGET(app.split);
  EXPECT_NE(findByText(root, "Basic plan"), nullptr);
  EXPECT_NE(findByText(root, "1 GiB / 4 GiB"), nullptr);
  EXPECT_NE(findByText(root, "ann@example.com"), nullptr);
  EXPECT_NE(findByText(root, "\u25cf Engine running"), nullptr);
  GtkWidget* meter = findByType(root, GTK_TYPE_PROGRESS_BAR);
  ASSERT_NE(meter, nullptr);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(meter)), 0.25);

  // No capacity anywhere: the label says 0 GiB and the bar stays put.
  app.st.account = {{"used_bytes", 0}, {"overage", {{"message", "Over by 2 GiB"}}}};
  // The status holds markup characters on purpose: they must come out as plain text in the label.
  app.st.vm = {{"status", "Stopped <b>&"}};
  // The refreshers change the existing widgets without a rebuild, so the meter pointer found above
  // is still good.
  app.runRefreshers();
  EXPECT_NE(findByText(root, "0 GiB / 0 GiB"), nullptr);
  // With a capacity of 0 the division is skipped, so this is still the fraction from the first
  // state.
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(meter)), 0.25);
  EXPECT_NE(findByText(root, "\u25cf Engine Stopped <b>&"), nullptr);
  GtkWidget* over = findByText(root, "Over by 2 GiB");
  ASSERT_NE(over, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(over));

  // The account still gives no capacity, so the purchased 2147483648 bytes, 2 GiB, are used
  // instead.
  app.st.auth["purchased_capacity_bytes"] = 2147483648;
  // An object without a status is the case of an engine that was never set up, as opposed to one
  // that is stopped.
  app.st.vm = json::object();
  app.runRefreshers();
  EXPECT_NE(findByText(root, "0 GiB / 2 GiB"), nullptr);
  EXPECT_NE(findByText(root, "\u25cf Engine not set up"), nullptr);
}

TEST_F(ShellTest, ControlPlaneBanner) {
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  pump();
  const struct {
    json cp;
    bool shown;
    const char* title;
  } cases[] = {
      {{{"reachable", false}, {"message", "The control plane is down"}}, true, "The control plane is down"},
      {{{"message", "no reachable key"}}, false, nullptr},
      {{{"reachable", true}, {"message", "fine"}}, false, nullptr},
      {{{"reachable", false}}, true, ""},
      {json::object(), false, nullptr},
  };
  // The rows run on one banner in turn, so the order counts: the second must hide what the first
  // revealed, and the fourth must reveal it again.
  for (const auto& c : cases) {
    app.st.auth["control_plane"] = c.cp;
    app.updateCPBanner();
    EXPECT_EQ(adw_banner_get_revealed(app.cpBanner), c.shown) << c.cp.dump();
    // The title is compared just for the rows that reveal the banner, as hiding it leaves the old
    // title in place. The row without a message expects an empty title, not the one from the first
    // row.
    if (c.title) {
      EXPECT_STREQ(adw_banner_get_title(app.cpBanner), c.title);
    }
  }
}

TEST_F(ShellTest, StopSafelyWhenHeldOnlySaysWhy) {
  app.st.vm = {{"held", "A volume is being resized."}};
  // No shell is built here: stopSafely needs just the state, the toast and the window.
  app.stopSafely();
  EXPECT_TRUE(toastShown("A volume is being resized."));
  EXPECT_EQ(currentDialog(), nullptr);
}

TEST_F(ShellTest, StopSafelyAsksThenStopsAndReloads) {
  // The reload after a stop asks for auth.status, so it needs an answer too, and the count of its
  // calls at the end proves that the reload took place.
  answer("auth.status", {{"signed_in", true}});
  answer("engine.stop_safely", {{"note", "Stopped; 2 volumes were unmounted."}});
  app.st.vm = {{"stop_says", "Two volumes will be unmounted."}};
  app.stopSafely();
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Stop safely?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Two volumes will be unmounted.");
  // "go" is the response that stands for the confirming button; until it is given, no request is
  // sent.
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(waitCalls("engine.stop_safely", 1));
  // The agent's note is shown as a toast in place of the standard notification.
  EXPECT_TRUE(toastShown("Stopped; 2 volumes were unmounted."));
  EXPECT_TRUE(waitCalls("auth.status", 1));
}

TEST_F(ShellTest, StopSafelyFailureIsAToastAndNoReload) {
  fail("engine.stop_safely", -32000, "the engine is busy");
  // st.vm has no "stop_says" here, so the dialog opens with the built-in text.
  app.stopSafely();
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("the engine is busy"));
  // Settling first gives a wrongly sent reload time to show up; without it the empty list below
  // would prove nothing.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.status").empty());
}

// The widgets below root that ask for more than px of width (their minimum
// or their natural) while none of their children does: where a too wide
// request starts.
std::vector<std::string> tooWide(GtkWidget* root, int px) {
  // Takes the larger of the minimum and natural widths, measured with -1, that is, for no
  // particular height.
  auto wide = [px](GtkWidget* w) {
    int min = 0, nat = 0;
    gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    return std::max(min, nat) > px;
  };
  std::vector<std::string> out;
  for (GtkWidget* w : descendants(root)) {
    if (!wide(w)) continue;
    // A container is at least as wide as a wide child, so every ancestor would be reported along
    // with the culprit. A widget with a wide child is therefore passed over, and the child is
    // looked at in its own turn.
    bool childWide = false;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c && !childWide; c = gtk_widget_get_next_sibling(c))
      childWide = wide(c);
    if (!childWide) {
      int min = 0, nat = 0;
      gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
      // For labels the message adds the wrap, ellipsize and width limit settings, as these decide
      // how much width a long text asks for.
      out.push_back(std::string(G_OBJECT_TYPE_NAME(w)) + " \"" + shownText(w).substr(0, 20) + "\" asks " +
                    std::to_string(min) + " at least, " + std::to_string(nat) + " at best" +
                    (GTK_IS_LABEL(w) ? " wrap " + std::to_string(gtk_label_get_wrap(GTK_LABEL(w))) + " ell " + std::to_string(gtk_label_get_ellipsize(GTK_LABEL(w))) + " mwc " + std::to_string(gtk_label_get_max_width_chars(GTK_LABEL(w))) : ""));
    }
  }
  return out;
}

// Texts no screen can hold, from the agent: the program neither aborts nor
// lets any widget ask for a width beyond the screen.
TEST_F(ShellTest, EndlessAgentTextsKeepEveryWidgetWithinTheScreen) {
  const std::string name = endlessWord();
  // Makes sure that the word really is wider than the screen; with a shorter one the width checks
  // below would pass for nothing.
  ASSERT_GT(lineWidth(name), kScreenPx);
  // 1 << 20 is 1048576 characters, far more than a toast can show.
  const std::string message(1 << 20, 'm');
  app.st.auth = {{"signed_in", true}, {"email", name + "@example.org"}};
  app.st.account = {{"plan", endlessWord()}};
  app.buildShell();
  // The name goes in through the event handler, as a list from the agent would, and so reaches the
  // pages as well as the shell. In size_bytes the shift is done in 64 bits, since 10 << 30 is
  // 10737418240 and does not fit a 32-bit int.
  app.handleEvent("volumes.changed", json::array({{{"id", 1},
                                                    {"name", name},
                                                    {"presentation_type", "smb"},
                                                    {"size_bytes", int64_t{10} << 30},
                                                    {"appliance", {{"container", "c-" + name}, {"smb_port", "4450"}}}}}));
  app.handleEvent("vm.progress", {{"message", message}});
  // The toast keeps one line: cut, with what it shows in its tooltip.
  GtkWidget* toast = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    toast = find(GTK_WIDGET(app.toast), [](GtkWidget* w) { return GTK_IS_LABEL(w) && shownText(w).starts_with("mmmm"); });
    return toast != nullptr;
  }));
  // The ellipsis here is part of the text itself, which was cut before it reached the label. The
  // ellipsize mode checked next is a second limit, for a cut text that still does not fit.
  EXPECT_TRUE(shownText(toast).ends_with("m\u2026"));
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(toast)), PANGO_ELLIPSIZE_END);
  const char* tip = gtk_widget_get_tooltip_text(toast);
  // The tooltip repeats the cut text and not the full message, so it cannot outgrow the screen
  // either.
  EXPECT_EQ(tip ? std::string(tip) : "", shownText(toast));

  constexpr int kScreen = kScreenPx;
  int min = 0, nat = 0;
  // The natural width is checked along with the minimum, because a window may grow to what its
  // content would like to have.
  gtk_widget_measure(GTK_WIDGET(app.toast), GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_LE(min, kScreen);
  EXPECT_LE(nat, kScreen);
  // Each widget found is a failure of its own, so one run names them all.
  for (const std::string& w : tooWide(GTK_WIDGET(win), kScreen)) ADD_FAILURE() << "too wide: " << w;
  EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(win)), kScreen);
  // The shell goes before the connection does, so no answer still on its
  // way builds a page without one.
  adw_toast_overlay_set_child(app.toast, nullptr);
  pump();
}

}  // namespace
}  // namespace gui
namespace gui {
namespace {

// The keyboard alone: Tab goes from the sidebar into the page, Shift+Tab to
// the header above the list, arrows move between sections.
TEST_F(ShellTest, TabLeavesTheSidebarForThePageAndArrowsMoveBetweenSections) {
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  ASSERT_TRUE(settle());
  GtkListBoxRow* first = gtk_list_box_get_row_at_index(app.side, 0);
  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(first)));
  // A key as GTK hands it on: the key controllers from the focus up, then
  // the window's own Tab handling; Down is the list's cursor binding.
  auto press = [&](guint key, GdkModifierType mods = GdkModifierType(0)) {
    if (key == GDK_KEY_Down) {
      // Emits the list box's own signal for a move by one line down; the two FALSE values stand
      // for a plain move that takes the selection along.
      g_signal_emit_by_name(app.side, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, 1, FALSE, FALSE);
      settle();
      return;
    }
    gboolean handled = FALSE;
    // Walks from the focused widget up through its parents and stops at the first controller that
    // reports the key as handled.
    for (GtkWidget* w = gtk_window_get_focus(win); w && !handled; w = gtk_widget_get_parent(w)) {
      if (GtkEventController* c = controllerOf(w, GTK_TYPE_EVENT_CONTROLLER_KEY))
        g_signal_emit_by_name(c, "key-pressed", key, 0u, mods, &handled);
    }
    // Reached when no controller took the key, and does what the window would: it moves focus
    // forward, or backward with Shift.
    if (!handled)
      gtk_widget_child_focus(GTK_WIDGET(win), (mods & GDK_SHIFT_MASK) ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
    settle();
  };
  auto focusInside = [&](GtkWidget* root) {
    // Focus usually sits on a widget deep inside, so the walk goes up from it until it meets root.
    for (GtkWidget* f = gtk_window_get_focus(win); f; f = gtk_widget_get_parent(f)) {
      if (f == root) return true;
    }
    return false;
  };
  // The move selects the second section, which the checks after it use to tell a move between
  // sections from a move of focus.
  press(GDK_KEY_Down);
  EXPECT_EQ(selectedId(), "timetravel") << "an arrow moves to the next section";
  press(GDK_KEY_Tab);
  EXPECT_EQ(selectedId(), "timetravel") << "Tab opens no other section";
  EXPECT_TRUE(focusInside(GTK_WIDGET(app.nav))) << "Tab goes into the page";
  // Back to the list, then Shift+Tab to the header above it.
  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(gtk_list_box_get_row_at_index(app.side, 1))));
  // The Shift+Tab key in its ISO_Left_Tab form, which takes the backward branch of the list's key
  // handler.
  press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(focusInside(GTK_WIDGET(app.sideHeader)));
  EXPECT_EQ(selectedId(), "timetravel");
}

TEST_F(ShellTest, SidebarRowsAndHeaderButtonsAreNamed) {
  app.st.auth = {{"signed_in", true}, {"is_admin", true}};
  app.buildShell();
  ASSERT_TRUE(settle());
  int rows = 0;
  for (GtkWidget* r = gtk_widget_get_first_child(GTK_WIDGET(app.side)); r; r = gtk_widget_get_next_sibling(r)) {
    if (!GTK_IS_LIST_BOX_ROW(r)) continue;
    // Rows are counted apart from the children walked, since the "Operator" heading lies among
    // them; the count is then also the index into app.sections.
    EXPECT_TRUE(namedAs(r, app.sections.at(static_cast<size_t>(rows)).title)) << rows;
    ++rows;
  }
  // Shows that the loop really met the rows, as an empty list would pass the check inside it.
  EXPECT_EQ(rows, 13);
  EXPECT_TRUE(namedAs(GTK_WIDGET(app.helpBtn), "Help"));
  EXPECT_FALSE(namedAs(GTK_WIDGET(app.helpBtn), "Main menu")) << "the check tells names apart";
}

// Narrower than the breakpoint, the sidebar and the page share one pane.
TEST_F(ShellTest, ANarrowWindowShowsOnePane) {
  app.st.auth = {{"signed_in", true}};
  app.buildShell();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(adw_navigation_split_view_get_collapsed(app.split));
  // 680 lies below the limit of 860 and the later 1000 above it, so the two sizes cross the
  // breakpoint once in each direction.
  gtk_window_set_default_size(win, 680, 700);
  // The new size takes effect over later turns of the main loop, so the state is waited for and
  // not read at once.
  ASSERT_TRUE(pumpUntil([&] { return adw_navigation_split_view_get_collapsed(app.split) != FALSE; }));
  // A section chosen in the one pane goes on to its page.
  GtkListBoxRow* storage = gtk_list_box_get_row_at_index(app.side, 5);
  // Activating the row, as a click or Enter does, is what turns the single pane to the page;
  // selection alone would leave the list showing.
  ASSERT_TRUE(activateRow(GTK_WIDGET(storage)));
  ASSERT_TRUE(pumpUntil([&] { return adw_navigation_split_view_get_show_content(app.split) != FALSE; }));
  gtk_window_set_default_size(win, 1000, 700);
  // Widening the window must undo the collapse through the breakpoint's "unapply" handler.
  ASSERT_TRUE(pumpUntil([&] { return !adw_navigation_split_view_get_collapsed(app.split); }));
}

}  // namespace
}  // namespace gui
