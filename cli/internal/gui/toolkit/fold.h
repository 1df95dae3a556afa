// Layouts that fold onto more lines where a window is narrow, so that a line
// of parts never asks for more width than the window has, and no part is
// squeezed until its words break. Main loop only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "gui/toolkit/lifetime.h"

namespace gui {

// A box whose children stand side by side while they fit at their natural
// widths and wrap onto further lines when they do not; children that expand
// horizontally share what their line has left. It asks for the width of its
// widest child only. Add children with append() (it is a GtkBox laid out by
// its own rule, so GtkBox's spacing and orientation setters do not apply).
GtkWidget* flowBox(int spacing, int lineSpacing, const std::vector<GtkWidget*>& children = {});

// Rows whose cells line up as columns from row to row, and that fold where a
// row has less room: an arrangement puts the cells into columns, each
// column a stack of cells shown one above the other. The first arrangement
// whose columns fit at their natural widths is used, else the last (the
// narrowest), whose columns then shrink towards their minimum widths. Extra
// width goes to the column that holds the expanding cell.
using Arrangement = std::vector<std::vector<int>>;

class ColumnRows {
 public:
  ColumnRows(int spacing, int stackSpacing, std::vector<Arrangement> arrangements, int expanding);
  // Lays row out as one of these rows: a GtkBox whose children are its
  // cells, child i the cell i, every row with as many. Each cell measures
  // as wide as the widest cell of its column in every row. A missing cell
  // needs a stand-in (an empty box) to keep its column.
  void adopt(GtkWidget* row) const;

  struct Spec;

 private:
  std::shared_ptr<const Spec> spec_;
  std::vector<Ref<GtkSizeGroup>> columns_;
};

}  // namespace gui
