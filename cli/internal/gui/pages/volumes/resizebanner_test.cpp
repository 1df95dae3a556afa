#include "gui/pages/volumes/resizebanner.h"

#include <gtest/gtest.h>

#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

class ResizeBannerTest : public GuiTest {};

TEST_F(ResizeBannerTest, BarOnlyWhenStepsAreCountedAndNeverOverfull) {
  Ref<GtkWidget> none = Ref<GtkWidget>::ref(resizeBanner({{"total", 0}, {"text", "Working."}}));
  EXPECT_EQ(findByType(none.get(), GTK_TYPE_PROGRESS_BAR), nullptr);
  GtkWidget* sentence = findByText(none.get(), "Working.");
  ASSERT_NE(sentence, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(sentence, "state-warn"));

  const struct {
    int index, total;
    double fraction;
  } cases[] = {{1, 4, 0.25}, {9, 3, 1.0}};
  for (const auto& c : cases) {
    Ref<GtkWidget> b = Ref<GtkWidget>::ref(resizeBanner({{"total", c.total}, {"index", c.index}}));
    GtkWidget* pb = findByType(b.get(), GTK_TYPE_PROGRESS_BAR);
    ASSERT_NE(pb, nullptr);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(pb)), c.fraction);
    EXPECT_NE(findByText(b.get(), "Resizing…"), nullptr);
  }
}

}  // namespace
}  // namespace gui
