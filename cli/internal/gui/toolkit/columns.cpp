/*
 * Implements a GTK widget that places its children in columns of equal width, as many to a line as
 * fit. Measuring and allocating go through the same helpers: one picks the children that count,
 * one finds the widest, one chooses the number of columns and one takes the height of each line.
 * Both must reach the same column count and width, or the parent would reserve height for a layout
 * that is not the one drawn. Each widget owns its ColumnsLook from instance init until finalize.
 */
#include "gui/toolkit/columns.h"

#include <algorithm>
#include <utility>

namespace gui {

namespace {

// A widget of its own: no GTK container lays out "n to a line, n chosen by
// the width" with heights that follow the column width.
struct Instance {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GtkWidget parent;
  ColumnsLook* look;
};
struct Class {
  GtkWidgetClass parent;
};
gpointer parentClass = nullptr;

GType columnsType();

Instance* self(GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_CAST(w, columnsType(), Instance); }

// Children that GTK leaves out of layout, such as hidden ones, are skipped, so they take no cell
// and leave no gap.
std::vector<GtkWidget*> laidOut(GtkWidget* w) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    if (gtk_widget_should_layout(c)) out.push_back(c);
  }
  return out;
}

// The widest minimum and natural width among the children.
std::pair<int, int> widest(const std::vector<GtkWidget*>& children) {
  int min = 0, nat = 0;
  for (GtkWidget* c : children) {
    int m = 0, n = 0;
    gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &m, &n, nullptr, nullptr);
    min = std::max(min, m);
    nat = std::max(nat, n);
  }
  return {min, nat};
}

// The first count that fits wins, so counts must run from most to least. With counts {2, 1},
// spacing 10 and a widest minimum of 200, two columns need 2 × 200 + 10 = 410: a width of 410
// gives 2 and 409 gives 1. An empty list also gives 1.
int fitting(const ColumnsLook& look, int widestMin, int width) {
  const int column = std::max(widestMin, look.minWidth);
  for (int n : look.counts) {
    if (n > 1 && n * column + (n - 1) * look.spacing <= width) return n;
  }
  return 1;
}

// The division rounds down: 411 px with two columns and spacing 10 gives 200 each, and the odd
// pixel stays unused. The lower bound of 0 covers a width smaller than the gaps alone.
int columnWidth(const ColumnsLook& look, int n, int width) {
  return std::max(0, (width - (n - 1) * look.spacing) / n);
}

// The height of each line of n columns in width: its tallest child's.
std::vector<int> lineHeights(const std::vector<GtkWidget*>& children, int n, int column, bool natural) {
  std::vector<int> lines;
  for (size_t i = 0; i < children.size(); ++i) {
    int m = 0, nat = 0;
    gtk_widget_measure(children[i], GTK_ORIENTATION_VERTICAL, column, &m, &nat, nullptr, nullptr);
    const int h = natural ? nat : m;
    // The first child of a line opens its entry, so back() exists for the others. A last line with
    // fewer than n children needs nothing special.
    if (i % static_cast<size_t>(n) == 0) {
      lines.push_back(h);
    } else {
      lines.back() = std::max(lines.back(), h);
    }
  }
  return lines;
}

// Spacing goes between lines only: heights 40 and 60 with spacing 10 make 110.
int total(const std::vector<int>& lines, int spacing) {
  int sum = 0;
  for (int h : lines) sum += h;
  return lines.empty() ? 0 : sum + static_cast<int>(lines.size() - 1) * spacing;
}

void measure(GtkWidget* w, GtkOrientation orientation, int forSize, int* minimum, int* natural, int* minBaseline,
             int* natBaseline) {
  const ColumnsLook& look = *self(w)->look;
  const auto children = laidOut(w);
  const auto [widestMin, widestNat] = widest(children);
  *minBaseline = *natBaseline = -1;
  if (orientation == GTK_ORIENTATION_HORIZONTAL) {
    // One column always fits what the widest child needs.
    *minimum = widestMin;
    // The natural width asks for the largest count, but not for more columns than there are
    // children. Three children 150 wide with counts {2, 1}, spacing 12 and no minWidth ask for 2 ×
    // 150 + 12 = 312.
    const int most = look.counts.empty() ? 1 : std::max(1, look.counts.front());
    const int n = std::min(most, std::max(1, static_cast<int>(children.size())));
    *natural = std::max(widestMin, n * std::max(widestNat, look.minWidth) + (n - 1) * look.spacing);
    return;
  }
  // A negative size means that the caller set no width; the height is then taken at the minimum
  // width.
  const int width = forSize < 0 ? widestMin : forSize;
  const int n = fitting(look, widestMin, width);
  // A width under the minimum would make the column too narrow for the widest child, so the
  // child's minimum wins: 150 px offered against a minimum of 200 is measured at 200.
  const int column = std::max(widestMin, columnWidth(look, n, width));
  *minimum = total(lineHeights(children, n, column, false), look.spacing);
  *natural = total(lineHeights(children, n, column, true), look.spacing);
}

void allocate(GtkWidget* w, int width, int height, int) {
  const ColumnsLook& look = *self(w)->look;
  const auto children = laidOut(w);
  if (children.empty()) return;
  const auto [widestMin, widestNat] = widest(children);
  const int n = fitting(look, widestMin, width);
  const int column = std::max(widestMin, columnWidth(look, n, width));
  // Natural heights when they fit what the parent gave, else the minimum.
  auto lines = lineHeights(children, n, column, true);
  if (total(lines, look.spacing) > height) lines = lineHeights(children, n, column, false);
  const bool rtl = gtk_widget_get_direction(w) == GTK_TEXT_DIR_RTL;
  int y = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const int col = static_cast<int>(i % static_cast<size_t>(n));
    const size_t line = i / static_cast<size_t>(n);
    // y moves only at the first child of a later line, by the height of the line just finished.
    if (col == 0 && line > 0) y += lines[line - 1] + look.spacing;
    int x = col * (column + look.spacing);
    // Mirrors the cell within the width. At 500 px with two columns of 245 and spacing 10, the
    // first child moves from 0 to 255 and the second from 255 to 0.
    if (rtl) x = width - x - column;
    const GtkAllocation a{x, y, column, lines[line]};
    gtk_widget_size_allocate(children[i], &a, -1);
  }
}

GtkSizeRequestMode requestMode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Children must be unparented before their parent is finalized. GObject may run dispose more than
// once; a second run finds no child. The look stays until finalize, which runs once.
void dispose(GObject* o) {
  GtkWidget* w = GTK_WIDGET(o);
  while (GtkWidget* c = gtk_widget_get_first_child(w)) gtk_widget_unparent(c);
  G_OBJECT_CLASS(parentClass)->dispose(o);
}

void finalize(GObject* o) {
  delete self(GTK_WIDGET(o))->look;
  G_OBJECT_CLASS(parentClass)->finalize(o);
}

void classInit(gpointer k, gpointer) {
  parentClass = g_type_class_peek_parent(k);
  G_OBJECT_CLASS(k)->dispose = dispose;
  G_OBJECT_CLASS(k)->finalize = finalize;
  GtkWidgetClass* w = GTK_WIDGET_CLASS(k);
  w->measure = measure;
  w->size_allocate = allocate;
  w->get_request_mode = requestMode;
}

void instanceInit(GTypeInstance* i, gpointer) { reinterpret_cast<Instance*>(i)->look = new ColumnsLook(); }

GType columnsType() {
  // The static makes registration happen once, on first use; GObject refuses a second type of the
  // same name.
  static const GType type = g_type_register_static_simple(GTK_TYPE_WIDGET, "LumvaneColumns", sizeof(Class), classInit,
                                                          sizeof(Instance), instanceInit, G_TYPE_FLAG_FINAL);
  return type;
}

}  // namespace

GtkWidget* columns(const ColumnsLook& look) {
  // The role goes in at construction because GTK does not let it change once set. The result
  // carries a floating reference, which the parent it is added to takes over.
  GtkWidget* w = GTK_WIDGET(g_object_new(columnsType(), "accessible-role", look.role, nullptr));
  *self(w)->look = look;
  gtk_widget_set_hexpand(w, TRUE);
  return w;
}

void columnsAppend(GtkWidget* c, GtkWidget* child) { gtk_widget_set_parent(child, c); }

// Uses the children's present minimum widths, so the answer can change when a child is added,
// hidden or given a longer text.
int columnsFor(GtkWidget* c, int width) { return fitting(*self(c)->look, widest(laidOut(c)).first, width); }

}  // namespace gui
