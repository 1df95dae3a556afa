// Every history page in a window 680 pixels wide (half a small screen):
// none asks for more width than it has, and every text fits whole, wrapped
// between words only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/pages/history/fitcheck.h"
#include "gui/pages/history/policy.h"
#include "gui/pages/history/timetravel.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

// Puts each text on an indented line of its own, so that several read as a list below the failure
// message. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "\n  " + t;
  return out;
}

class HistoryNarrowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The volumes must be in the state before a page is built, since the choosers draw their rows
    // from it at once.
    app.st.vols = json::array({volume(), json{{"id", 8}, {"name", "media"}, {"presentation_type", "nfs"}}});
    // Something in every list, with the longest texts each row can show.
    answer("restore_points.list",
           {{"recovery_points",
             json::array({
                 {{"timestamp", "2026-12-30T07:00:00Z"}, {"kind", "user"}, {"label", "before the upgrade"}},
                 {{"timestamp", "2026-12-30T08:00:00Z"}, {"kind", "system"}},
                 {{"timestamp", "2026-12-30T09:00:00Z"}, {"kind", "policy"}, {"label", "nightly"}},
                 {{"timestamp", "2026-12-30T10:00:00Z"},
                  {"kind", "policy"},
                  {"kept", false},
                  {"protected_until", "2027-01-05T00:00:00Z"}},
             })}});
    // A bare list, which the time travel page accepts for the views alone. Two of the three are
    // closed, just enough for the button that forgets them all.
    answer("volumes.views",
           json::array({{{"name", "before-cleanup"}, {"open", true}, {"point_in_time", "2026-12-27T17:53:50Z"}},
                        {{"name", "tt-20261224-213450"}, {"open", false}, {"point_in_time", "2026-12-24T21:34:50Z"}},
                        {{"name", "tt-20261223-101010"}, {"open", false}, {"point_in_time", "2026-12-23T10:10:10Z"}}}));
    answer("recoveries.list_for_volume",
           {{"recoveries", json::array({{{"id", 3},
                                         {"name", "projects-before-cleanup"},
                                         {"rewind_to", "2026-12-27T17:53:50Z"},
                                         {"state", "filling"},
                                         {"hydration_pct", 42}}})}});
    answer("volumes.snapshots.list",
           {{"deleted", json::array({{{"label", "old draft"},
                                      {"timestamp", "2026-12-26T15:02:31Z"},
                                      {"held_until", "2027-01-02T00:00:00Z"}}})}});
    // This is the Standard policy, so the load changes nothing in the look of the policy page.
    answer("history.show", {{"output", "720,24,7,4,6,1"}});
    // Lock days bring another render but no warning, which needs a policy that keeps nothing.
    answer("history.collapse_preview", {{"lock_days", 7}});
  }
  // Static, so that the builders in the table can call it without a capture. The size is widened
  // before the shift because 1 << 40 does not fit an int.
  static json volume() {
    return {{"id", 7}, {"name", "projects"}, {"presentation_type", "smb"}, {"size_bytes", int64_t{1} << 40}};
  }
};

TEST_F(HistoryNarrowTest, EveryPageFitsAWindow680PixelsWide) {
  const struct {
    const char* name;
    std::function<GtkWidget*(App&)> build;
    const char* shows;  // a text on the page once it has loaded
  } cases[] = {
      {"Morrowglass", timeTravelPage, "Choose a volume."},
      {"time travel", [](App& a) { return timeTravelFor(a, volume()); }, "tt-20261223-101010"},
      {"Loomhold", policyPage, "Choose a volume."},
      {"a volume's history", [](App& a) { return policyFor(a, volume()); }, "Keep a restore point\u2026"},
  };
  // The default size is a wish: GTK makes the window wider when its content needs more, and the
  // width checks below would then see it.
  gtk_window_set_default_size(win, 680, 700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* page = c.build(app);
    app.setContent(page);
    // The text is looked up anew on each try because a render replaces the widgets. It does not
    // prove that every load is back: the policy page draws its heading before any answer, hence
    // settle() as well.
    ASSERT_TRUE(pumpUntil([&] { return findByText(page, c.shows) != nullptr && shown(findByText(page, c.shows)); }));
    ASSERT_TRUE(settle());
    // A widget has no width until it is mapped and laid out, so measuring earlier would compare
    // against 0.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(page) && gtk_widget_get_width(page) > 0; }));
    pump();

    const int width = gtk_widget_get_width(page);
    EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(win)), 680) << "the page widened the window";
    EXPECT_LE(width, 680);
    // Compared with the width the page really got, which may be less than the window's 680.
    EXPECT_LE(minWidth(page), width) << "the page asks for more than the window has";
    const auto broken = brokenWords(page);
    EXPECT_TRUE(broken.empty()) << "broken inside a word:" << joined(broken);
    const auto cut = cutTexts(page);
    EXPECT_TRUE(cut.empty()) << "cut though short:" << joined(cut);
  }
}

}  // namespace
}  // namespace gui
