#include "gui/toolkit/fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/testing/guitest.h"

namespace gui {
namespace {

// A part of a fixed size: its minimum and natural sizes are both these.
GtkWidget* block(int width, int height = 20) {
  GtkWidget* b = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(b, width, height);
  return b;
}

struct Size {
  int min = 0, nat = 0;
};
Size measure(GtkWidget* w, GtkOrientation o, int forSize = -1) {
  Size s;
  gtk_widget_measure(w, o, forSize, &s.min, &s.nat, nullptr, nullptr);
  return s;
}

// Lays w out at width (its height then as it asks for that width) and
// returns each child's place in it.
std::vector<graphene_rect_t> layOut(GtkWidget* w, int width) {
  const Size h = measure(w, GTK_ORIENTATION_VERTICAL, width);
  GtkAllocation a{0, 0, width, h.nat};
  gtk_widget_size_allocate(w, &a, -1);
  std::vector<graphene_rect_t> out;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    graphene_rect_t r{};
    if (!gtk_widget_get_visible(c)) {
      out.push_back(r);
      continue;
    }
    EXPECT_TRUE(gtk_widget_compute_bounds(c, w, &r));
    out.push_back(r);
  }
  return out;
}

class FoldTest : public GuiTest {
 protected:
  // Made here and let go at the end of the test.
  GtkWidget* keep(GtkWidget* w) {
    g_object_ref_sink(w);
    kept.push_back(w);
    return w;
  }
  void TearDown() override {
    for (GtkWidget* w : kept) g_object_unref(w);
    GuiTest::TearDown();
  }
  std::vector<GtkWidget*> kept;
};

TEST_F(FoldTest, AFlowWrapsWhatDoesNotFitAndAsksOnlyForItsWidestPart) {
  GtkWidget* flow = keep(flowBox(10, 5, {block(100), block(60), block(80, 30)}));
  const Size w = measure(flow, GTK_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(w.min, 100);
  EXPECT_EQ(w.nat, 260);

  const struct {
    int width;
    int height;
    std::vector<std::pair<float, float>> at;  // x, y of each part
  } cases[] = {
      {260, 30, {{0, 0}, {110, 0}, {180, 0}}},     // one line, as tall as its tallest part
      {259, 55, {{0, 0}, {110, 0}, {0, 25}}},      // the third goes on
      {169, 55, {{0, 0}, {0, 25}, {70, 25}}},      // the second and third share a line
      {149, 80, {{0, 0}, {0, 25}, {0, 50}}},       // one a line
      {100, 80, {{0, 0}, {0, 25}, {0, 50}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(measure(flow, GTK_ORIENTATION_VERTICAL, c.width).nat, c.height) << c.width;
    const auto placed = layOut(flow, c.width);
    ASSERT_EQ(placed.size(), c.at.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].origin.x, c.at[i].first) << c.width << " part " << i;
      EXPECT_EQ(placed[i].origin.y, c.at[i].second) << c.width << " part " << i;
    }
  }
}

TEST_F(FoldTest, AFlowGivesWhatItsLineLeavesToTheExpandingPartsAndSkipsHiddenOnes) {
  GtkWidget* grow = block(50);
  gtk_widget_set_hexpand(grow, TRUE);
  GtkWidget* hidden = block(500);
  gtk_widget_set_visible(hidden, FALSE);
  GtkWidget* flow = keep(flowBox(10, 5, {grow, hidden, block(100)}));
  EXPECT_EQ(measure(flow, GTK_ORIENTATION_HORIZONTAL).nat, 160);
  auto placed = layOut(flow, 400);
  EXPECT_EQ(placed[0].size.width, 290);
  EXPECT_EQ(placed[2].origin.x, 300);
  // Wrapped, the expanding part fills its own line.
  placed = layOut(flow, 150);
  EXPECT_EQ(placed[0].size.width, 150);
  EXPECT_EQ(placed[2].origin.y, 25);
}

// The row of cells 0 to 3: one line, then 1 over 2, then 1 over 2 over 3.
ColumnRows table() {
  return ColumnRows(10, 2, {{{0}, {1}, {2}, {3}}, {{0}, {1, 2}, {3}}, {{0}, {1, 2, 3}}}, 2);
}

GtkWidget* row(const std::vector<GtkWidget*>& cells) {
  GtkWidget* r = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  for (GtkWidget* c : cells) gtk_box_append(GTK_BOX(r), c);
  return r;
}

TEST_F(FoldTest, ColumnsLineUpFromRowToRowAndFoldWhereRowsAreNarrow) {
  const ColumnRows t = table();
  // Each column as wide as its widest cell in any row.
  GtkWidget* a = keep(row({block(30), block(100), block(40), block(70)}));
  GtkWidget* b = keep(row({block(20), block(60), block(120), block(50)}));
  t.adopt(a);
  t.adopt(b);
  // Natural: 30 + 100 + 120 + 70 and three gaps; minimum, the narrowest
  // arrangement: 30, then the widest of the three stacked, and one gap.
  for (GtkWidget* r : {a, b}) {
    const Size w = measure(r, GTK_ORIENTATION_HORIZONTAL);
    EXPECT_EQ(w.nat, 350);
    EXPECT_EQ(w.min, 160);
  }

  const struct {
    int width;
    int height;  // of each row
    std::vector<std::pair<float, float>> at;  // x, y of each cell, the same in both rows
  } cases[] = {
      // One line; what is left goes to cell 2's column.
      {400, 20, {{0, 0}, {40, 0}, {150, 0}, {330, 0}}},
      {350, 20, {{0, 0}, {40, 0}, {150, 0}, {280, 0}}},
      // Cells 1 and 2 share a column, one above the other.
      {349, 42, {{0, 0}, {40, 0}, {40, 22}, {279, 0}}},
      {240, 42, {{0, 0}, {40, 0}, {40, 22}, {170, 0}}},
      // All three stacked.
      {239, 64, {{0, 0}, {40, 0}, {40, 22}, {40, 44}}},
  };
  for (const auto& c : cases) {
    for (GtkWidget* r : {a, b}) {
      EXPECT_EQ(measure(r, GTK_ORIENTATION_VERTICAL, c.width).nat, c.height) << c.width;
      const auto placed = layOut(r, c.width);
      ASSERT_EQ(placed.size(), 4u);
      for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].origin.x, c.at[i].first) << c.width << " cell " << i;
        EXPECT_EQ(placed[i].origin.y, c.at[i].second) << c.width << " cell " << i;
      }
    }
  }
}

TEST_F(FoldTest, ColumnsFollowACellThatChangesAndStandInsKeepTheirPlace) {
  const ColumnRows t = table();
  GtkWidget* wide = block(40);
  GtkWidget* a = keep(row({block(30), block(100), wide, block(70)}));
  // No cell 2 of its own: an empty box stands in.
  GtkWidget* b = keep(row({block(20), block(60), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), block(50)}));
  t.adopt(a);
  t.adopt(b);
  EXPECT_EQ(layOut(b, 300)[3].origin.x, 230);
  EXPECT_EQ(measure(b, GTK_ORIENTATION_VERTICAL, 200).nat, 42) << "the stand-in adds no line";
  // A cell of one row grows: the other row's columns move with it.
  gtk_widget_set_size_request(wide, 150, 20);
  EXPECT_EQ(measure(b, GTK_ORIENTATION_HORIZONTAL).nat, 380);
  const auto placedA = layOut(a, 380);
  const auto placedB = layOut(b, 380);
  EXPECT_EQ(placedA[3].origin.x, 310);
  EXPECT_EQ(placedB[3].origin.x, 310);
}

TEST_F(FoldTest, NarrowerThanItsNaturalTheLastArrangementShrinksTowardsItsMinimum) {
  const ColumnRows t = table();
  GtkWidget* l = gtk_label_new("a label that can be cut short");
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  GtkWidget* r = keep(row({block(30), l, block(40), block(70)}));
  t.adopt(r);
  const Size w = measure(r, GTK_ORIENTATION_HORIZONTAL);
  ASSERT_LT(w.min, 120);
  const auto placed = layOut(r, 120);
  EXPECT_EQ(placed[1].origin.x, 40);
  EXPECT_EQ(placed[1].size.width, 80) << "the stacked column takes all that is left";
  EXPECT_EQ(placed[3].origin.x, 40);
}

}  // namespace
}  // namespace gui
