/*
 * Builds the wizard widgets and checks them from outside, by pressing buttons, reading the
 * clipboard and looking up texts and CSS classes. Widgets that are clicked or measured go through
 * show first, while those inspected unshown are owned by the test itself. Whatever GTK finishes
 * later is waited for with settle or pumpUntil.
 */
#include "gui/toolkit/wizardparts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

class WizardPartsTest : public GuiTest {};

TEST_F(WizardPartsTest, ACodeBlockCopiesWhatItShows) {
  GtkWidget* block = codeBlock("line one\nline two", 0);
  show(block);
  GtkWidget* copy = findByType(block, GTK_TYPE_BUTTON);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(copy), "Copy");
  ASSERT_TRUE(click(copy));
  EXPECT_TRUE(pumpUntil([&] { return clipboardText(block) == "line one\nline two"; }));

  // The same button is pressed again after the text changes, so a handler that had kept the first
  // text would fail here.
  setCodeText(block, "line three");
  EXPECT_NE(findByText(block, "line three"), nullptr);
  ASSERT_TRUE(click(copy));
  EXPECT_TRUE(pumpUntil([&] { return clipboardText(block) == "line three"; }));
}

TEST_F(WizardPartsTest, AGrowingLogKeepsItsScrollPosition) {
  // Forty lines are far taller than the 180 pixel block, so there is something to scroll. Steps 41
  // to 80 are later added to the same string, which makes the old text a prefix of the new one.
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "[" + std::to_string(i) + "/80] step\n";
  GtkWidget* block = codeBlock(log, 180);
  gtk_widget_set_size_request(block, 600, -1);
  // At its own height, as in a page, not stretched to the window's.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), block);
  show(box);
  GtkWidget* scroll = findByType(block, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scroll, nullptr);
  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
  // The view measures its lines after it is shown; scroll once it has.
  ASSERT_TRUE(settle());
  ASSERT_GT(gtk_adjustment_get_upper(adj), 400);
  gtk_adjustment_set_value(adj, 200);
  ASSERT_TRUE(settle());
  const double at = gtk_adjustment_get_value(adj);
  ASSERT_GT(at, 100);

  GtkWidget* view = findByType(block, GTK_TYPE_TEXT_VIEW);
  for (int i = 41; i <= 80; ++i) log += "[" + std::to_string(i) + "/80] step\n";
  setCodeText(block, log);
  ASSERT_TRUE(settle());
  // The same view pointer means the text grew in place; a replaced view would start again at the
  // top.
  EXPECT_EQ(findByType(block, GTK_TYPE_TEXT_VIEW), view);
  EXPECT_EQ(codeText(block), log);
  // The view keeps its first shown line in place, to the pixel's rounding.
  EXPECT_NEAR(gtk_adjustment_get_value(adj), at, 2);

  // A log that starts over is shown whole.
  setCodeText(block, "[1/3] preflight\n");
  EXPECT_EQ(codeText(block), "[1/3] preflight\n");
  ASSERT_TRUE(click(findByType(block, GTK_TYPE_BUTTON)));
  EXPECT_TRUE(pumpUntil([&] { return clipboardText(block) == "[1/3] preflight\n"; }));
}

TEST_F(WizardPartsTest, StepPillsMarkTheCurrentStep) {
  GtkWidget* steps = wizardSteps({"Key", "DNS and UDP", "Build"}, 2);
  // The row is not put into a window, so the test takes over its floating reference and drops it
  // at the end.
  g_object_ref_sink(steps);
  std::vector<std::string> pills;
  for (GtkWidget* w : findAllByClass(steps, "pill")) {
    // A pill reads as its text plus a mark: * for state-ok, nothing for muted, ? for neither, so a
    // missing class breaks the comparison.
    pills.push_back(std::string(gtk_label_get_text(GTK_LABEL(w))) +
                    (gtk_widget_has_css_class(w, "state-ok") ? "*" : gtk_widget_has_css_class(w, "muted") ? "" : "?"));
  }
  EXPECT_EQ(pills, (std::vector<std::string>{"1 Key", "2 DNS and UDP*", "3 Build"}));
  g_object_unref(steps);
}

TEST_F(WizardPartsTest, NavButtonsShowOnlyTheActionsGiven) {
  int backs = 0, nexts = 0;
  GtkWidget* both = navButtons([&] { ++backs; }, "Next →", [&] { ++nexts; });
  show(both);
  ASSERT_TRUE(click(findButton(both, "← Back")));
  ASSERT_TRUE(click(findButton(both, "Next →")));
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(nexts, 1);
  EXPECT_TRUE(gtk_widget_has_css_class(findButton(both, "Next →"), "btn-accent"));
  EXPECT_TRUE(namedAs(findButton(both, "← Back"), "Back")) << "read without the arrow";
  EXPECT_TRUE(namedAs(findButton(both, "Next →"), "Next"));

  // An empty function stands for no Back action, so that button must be absent, not just disabled.
  GtkWidget* nav = navButtons({}, "Go", [] {});
  g_object_ref_sink(nav);
  EXPECT_EQ(findButton(nav, "← Back"), nullptr);
  ASSERT_NE(findButton(nav, "Go"), nullptr);
  EXPECT_TRUE(namedAs(findButton(nav, "Go"), "Go"));
  g_object_unref(nav);
}

}  // namespace
}  // namespace gui
