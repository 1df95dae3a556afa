/*
 * Drives both history sections through the real app, from the drawn list to the opened page. Each
 * case builds a section, checks the rows' names and role, focuses the second row, redraws, then
 * presses a key on it. Success is judged by the visible page's title and by the volume id in the
 * first call that page makes.
 */
#include "gui/pages/history/volumechooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/pages/history/policy.h"
#include "gui/pages/history/timetravel.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

json vol(int64_t id, const std::string& name) {
  return {{"id", id}, {"name", name}, {"presentation_type", "smb"}, {"size_bytes", int64_t{10} << 30}};
}

class VolumeChooserTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // An empty list is enough of an answer for the opened page to load.
    answer("restore_points.list", {{"recovery_points", json::array()}});
  }
  // Gives an empty string while no page is visible, so the test can poll it during a page change.
  std::string visibleTitle() {
    AdwNavigationPage* p = adw_navigation_view_get_visible_page(app.nav);
    return p ? adw_navigation_page_get_title(p) : "";
  }
};

// Both history sections list the volumes as rows named for the page they
// open; Enter or Space opens it as a click does, and a state refresh, which
// draws the list anew, leaves the focus on the row that had it.
TEST_F(VolumeChooserTest, ARowOpensItsPageByKeyboard) {
  const struct {
    const char* section;
    GtkWidget* (*build)(App&);
    std::string prefix;
    guint key;
    const char* firstCall;  // what the opened page asks first
  } cases[] = {
      {"Morrowglass", timeTravelPage, "Morrowglass · ", GDK_KEY_Return, "restore_points.list"},
      {"Morrowglass", timeTravelPage, "Morrowglass · ", GDK_KEY_space, "restore_points.list"},
      {"Loomhold", policyPage, "History · ", GDK_KEY_KP_Enter, "history.show"},
      {"Loomhold", policyPage, "History · ", GDK_KEY_space, "history.show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + ", key " + std::to_string(c.key));
    app.st.vols = json::array({vol(7, "docs"), vol(8, "media")});
    GtkWidget* nav = adw_navigation_view_new();
    // A new navigation view for each case, so no page from the case before can supply the expected
    // title.
    app.setContent(nav);
    app.nav = ADW_NAVIGATION_VIEW(nav);
    GtkWidget* section = c.build(app);
    app.push(section, c.section);
    pump();

    auto rows = findAllByClass(section, "vrow");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(namedAs(rows[0], c.prefix + "docs"));
    EXPECT_TRUE(namedAs(rows[1], c.prefix + "media"));
    EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(rows[1]), GTK_ACCESSIBLE_ROLE_BUTTON));
    // The second row is used because focus falling back to the first row after a redraw would then
    // show up as a failure.
    ASSERT_TRUE(gtk_widget_grab_focus(rows[1])) << "a row takes the focus";

    app.runRefreshers();
    pump();
    // The refresh draws new widgets, so the old pointers must not be used past this point.
    rows = findAllByClass(section, "vrow");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(gtk_root_get_focus(GTK_ROOT(win)), rows[1]) << "the refresh took the focus away";

    // Cases share a call log, so the press is proved by one call more than this count, not by a
    // call left from an earlier case.
    const size_t asked = calls(c.firstCall).size();
    GtkEventController* keys = controllerOf(rows[1], GTK_TYPE_EVENT_CONTROLLER_KEY);
    ASSERT_NE(keys, nullptr);
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", c.key, 0u, GdkModifierType(0), &handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(pumpUntil([&] { return visibleTitle() == c.prefix + "media"; })) << visibleTitle();
    ASSERT_TRUE(waitCalls(c.firstCall, asked + 1));
    // The row for media must pass its own record: id 8, not the 7 of docs.
    EXPECT_EQ(calls(c.firstCall).back()["volume_id"], 8);
    EXPECT_TRUE(settle());
  }
}

}  // namespace
}  // namespace gui
