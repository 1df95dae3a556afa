// Cards of equal width side by side while the page is wide enough for
// them, and fewer to a line (down to one under the other) when it is not,
// so a narrow window never squeezes a card until its texts are cut.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace gui {

struct ColumnsLook {
  std::vector<int> counts = {2, 1};  // columns to a line, the most first; one is always allowed
  int spacing = 12;                  // between columns and between lines
  int minWidth = 0;                  // no column narrower than this, nor than the widest child's minimum
  GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_GENERIC;
};

// An empty container; children go in with columnsAppend, in reading order.
GtkWidget* columns(const ColumnsLook& look);
void columnsAppend(GtkWidget* columns, GtkWidget* child);
// The most columns of look.counts that fit width (at least 1).
int columnsFor(GtkWidget* columns, int width);

}  // namespace gui
