/*
 * Checks the columns container by measuring and allocating it directly, without putting it in a
 * window. Blocks of known size make column counts, positions and heights predictable by hand, and
 * a wrapping label shows that heights come from the column's width. No parent takes the
 * containers' floating references, so each test sinks its own and releases it at the end.
 */
#include "gui/toolkit/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

class ToolkitColumns : public GuiTest {};

// The size request sets the minimum of an otherwise empty box, so its minimum and natural sizes
// both come out as w and h.
GtkWidget* block(int w, int h) {
  GtkWidget* b = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(b, w, h);
  return b;
}

graphene_rect_t boundsIn(GtkWidget* w, GtkWidget* parent) {
  graphene_rect_t r{};
  EXPECT_TRUE(gtk_widget_compute_bounds(w, parent, &r));
  return r;
}

// Children 200 px and 150 px at their least, 40 px and 60 px tall.
TEST_F(ToolkitColumns, ColumnsAreAsManyAsFitTheirWidestChild) {
  struct Case {
    std::vector<int> counts;
    int minWidth;
    int width;
    int wantColumns;
    bool rtl;
  };
  const Case cases[] = {
      {{2, 1}, 0, 409, 1, false},   // 2 × 200 + 10 does not fit
      {{2, 1}, 0, 410, 2, false},   // just fits
      {{2, 1}, 0, 800, 2, false},   // never more than asked for
      {{2, 1}, 300, 609, 1, false}, // the look's least column width counts too
      {{2, 1}, 300, 610, 2, false},
      {{1}, 0, 800, 1, false},
      {{2, 1}, 0, 500, 2, true},    // right to left: the first child on the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " px, least column " + std::to_string(c.minWidth));
    GtkWidget* cols = g_object_ref_sink(columns({.counts = c.counts, .spacing = 10, .minWidth = c.minWidth}));
    // Set in both cases, so that the default direction of the locale cannot change the expected
    // positions.
    gtk_widget_set_direction(cols, c.rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    GtkWidget* a = block(200, 40);
    GtkWidget* b = block(150, 60);
    columnsAppend(cols, a);
    columnsAppend(cols, b);

    int min = 0, nat = 0;
    gtk_widget_measure(cols, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    // Holds for the cases with a least column of 300 too: minWidth steers the count and the
    // natural width, not the minimum the container reports.
    EXPECT_EQ(min, 200) << "one column holds the widest child";
    EXPECT_EQ(columnsFor(cols, c.width), c.wantColumns);

    int h = 0;
    // The height is asked for at the same width that is then allocated, so both calls settle on
    // the same number of columns.
    gtk_widget_measure(cols, GTK_ORIENTATION_VERTICAL, c.width, &h, nullptr, nullptr, nullptr);
    const GtkAllocation all{0, 0, c.width, h};
    gtk_widget_size_allocate(cols, &all, -1);
    const graphene_rect_t ra = boundsIn(a, cols), rb = boundsIn(b, cols);
    if (c.wantColumns == 2) {
      // For example 410 px gives columns of 200, and 500 px gives 245, with the second cell
      // starting at 255.
      const int column = (c.width - 10) / 2;
      EXPECT_EQ(h, 60) << "one line, as tall as its tallest child";
      EXPECT_EQ(ra.size.width, column);
      EXPECT_EQ(rb.size.width, column);
      EXPECT_EQ(ra.origin.y, 0);
      EXPECT_EQ(rb.origin.y, 0);
      EXPECT_EQ(ra.origin.x, c.rtl ? column + 10 : 0);
      EXPECT_EQ(rb.origin.x, c.rtl ? 0 : column + 10);
    } else {
      EXPECT_EQ(h, 40 + 10 + 60) << "one under the other";
      EXPECT_EQ(ra.size.width, c.width);
      EXPECT_EQ(rb.size.width, c.width);
      EXPECT_EQ(ra.origin.y, 0);
      // The first block's 40 px plus the spacing of 10.
      EXPECT_EQ(rb.origin.y, 50);
    }
    // Drops the last reference, which disposes the container and unparents a and b; neither
    // pointer may be used after this.
    g_object_unref(cols);
  }
}

// A wrapping text is as tall as its column makes it, not as the whole width would.
TEST_F(ToolkitColumns, HeightsFollowTheColumnWidth) {
  GtkWidget* cols = g_object_ref_sink(columns({.counts = {2, 1}, .spacing = 10}));
  const std::string words = "a few words that wrap onto more lines when the column is narrow";
  GtkWidget* text = label(words);
  columnsAppend(cols, text);
  columnsAppend(cols, block(100, 10));
  int least = 0;
  gtk_widget_measure(cols, GTK_ORIENTATION_HORIZONTAL, -1, &least, nullptr, nullptr, nullptr);
  // Two columns need 2 × least + 10, so the extra 200 makes sure of both whatever the font. With a
  // least of 100, the width is 400 and each column 195.
  const int width = 2 * least + 200;
  ASSERT_EQ(columnsFor(cols, width), 2);
  const int column = (width - 10) / 2;
  int wantText = 0, wantWhole = 0;
  gtk_widget_measure(text, GTK_ORIENTATION_VERTICAL, column, &wantText, nullptr, nullptr, nullptr);
  gtk_widget_measure(text, GTK_ORIENTATION_VERTICAL, width, &wantWhole, nullptr, nullptr, nullptr);
  // If both heights were equal, the check at the end would also pass for a container that measured
  // its text at the full width.
  ASSERT_GT(wantText, wantWhole) << "the fixture's text must wrap more in a column";
  int h = 0;
  gtk_widget_measure(cols, GTK_ORIENTATION_VERTICAL, width, &h, nullptr, nullptr, nullptr);
  // Both children share one line, and the 10 px block is lower than the wrapped text, so the text
  // alone sets the height.
  EXPECT_EQ(h, wantText);
  g_object_unref(cols);
}

}  // namespace
}  // namespace gui
