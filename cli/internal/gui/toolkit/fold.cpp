/*
 * Lays out the children of a box so that they fold when the width runs short, either as a flow
 * that wraps into lines or as table rows that switch between column arrangements. Both flowBox and
 * ColumnRows::adopt swap the box's layout manager for a FoldLayout that owns a Rule, and GTK's
 * measure and allocate calls are forwarded to that rule. No sizes are cached: each pass measures
 * the children again and derives the lines or columns from the width, so the height reported and
 * the placement follow the same logic. Rows adopted by one ColumnRows share its Spec and its size
 * groups, which keeps their columns aligned.
 */
#include "gui/toolkit/fold.h"

#include <algorithm>
#include <utility>

namespace gui {

namespace {

// How one kind of fold measures and places the children of its widget.
class Rule {
 public:
  // Rules are deleted through this base class when their layout manager is finalized.
  virtual ~Rule() = default;
  // forSize is the size in the other direction, or -1 when it is not known; both outputs must be
  // set in either case.
  virtual void measure(GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat) const = 0;
  virtual void allocate(GtkWidget* w, int width, int height) const = 0;
};

// One layout manager type for every rule; each instance owns its rule.
struct FoldLayout {
  // GObject casts between instance and parent pointers, so the parent has to stay the first
  // member, here and in the class struct.
  GtkLayoutManager parent;
  Rule* rule;
};
struct FoldLayoutClass {
  GtkLayoutManagerClass parent;
};

GObjectClass* foldParent = nullptr;

// Dereferences without a check: the rule must be set before GTK can call into the manager, which
// foldedBox sees to.
const Rule& ruleOf(GtkLayoutManager* m) { return *reinterpret_cast<FoldLayout*>(m)->rule; }

void foldClassInit(gpointer klass, gpointer) {
  foldParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
  // Folding makes the height depend on the width, so GTK has to settle the width first.
  lm->get_request_mode = [](GtkLayoutManager*, GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; };
  lm->measure = [](GtkLayoutManager* m, GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat,
                   int* minBaseline, int* natBaseline) {
    ruleOf(m).measure(w, o, forSize, min, nat);
    // -1 tells GTK that there is no baseline to align to.
    if (minBaseline) *minBaseline = -1;
    if (natBaseline) *natBaseline = -1;
  };
  lm->allocate = [](GtkLayoutManager* m, GtkWidget* w, int width, int height, int) {
    ruleOf(m).allocate(w, width, height);
  };
  G_OBJECT_CLASS(klass)->finalize = [](GObject* o) {
    // The rule is a plain C++ object that GObject knows nothing of, so it is freed here, before
    // chaining up to the parent's finalizer.
    delete reinterpret_cast<FoldLayout*>(o)->rule;
    foldParent->finalize(o);
  };
}

GType foldLayoutType() {
  // The static registers the type once; GType refuses a second registration under the same name.
  static const GType type =
      g_type_register_static_simple(GTK_TYPE_LAYOUT_MANAGER, "LumvaneFoldLayout", sizeof(FoldLayoutClass),
                                    foldClassInit, sizeof(FoldLayout), nullptr, GTypeFlags(0));
  return type;
}

// A box laid out by rule, which it owns from here on.
GtkWidget* foldedBox(GtkWidget* box, Rule* rule) {
  auto* m = static_cast<FoldLayout*>(g_object_new(foldLayoutType(), nullptr));
  // The rule goes in before the widget gets the manager. The widget then takes over the reference
  // from g_object_new, so nothing is released here.
  m->rule = rule;
  gtk_widget_set_layout_manager(box, GTK_LAYOUT_MANAGER(m));
  return box;
}

struct Part {
  GtkWidget* w = nullptr;
  int min = 0, nat = 0;
  bool expand = false;
  bool shown = false;
};

Part partOf(GtkWidget* c) {
  Part p;
  p.w = c;
  p.shown = gtk_widget_should_layout(c);
  // A child left out of layout keeps zero sizes and is not measured.
  if (!p.shown) return p;
  gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &p.min, &p.nat, nullptr, nullptr);
  p.expand = gtk_widget_compute_expand(c, GTK_ORIENTATION_HORIZONTAL);
  return p;
}

// Every child when all, else the ones that take part in layout.
std::vector<Part> partsOf(GtkWidget* w, bool all) {
  std::vector<Part> out;
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
    Part p = partOf(c);
    // Columns name their cells by child index, so hidden children must keep their place in the
    // list; the flow can drop them.
    if (all || p.shown) out.push_back(p);
  }
  return out;
}

// The width must not be below the child's minimum, or GTK logs a warning; both rules keep their
// widths at or above it.
std::pair<int, int> heightFor(GtkWidget* w, int width) {
  int min = 0, nat = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
  return {min, nat};
}

void place(GtkWidget* parent, GtkWidget* child, int x, int y, int width, int height, int parentWidth) {
  // Callers count x from the reading start, and right-to-left text mirrors it: in a parent 300
  // wide, a child 50 wide at x 10 lands at 300 - 10 - 50 = 240.
  const bool rtl = gtk_widget_get_direction(parent) == GTK_TEXT_DIR_RTL;
  GtkAllocation a{rtl ? parentWidth - x - width : x, y, width, height};
  gtk_widget_size_allocate(child, &a, -1);
}

// Gives extra to the expanding sizes, in equal shares.
void share(std::vector<int>& sizes, const std::vector<bool>& expands, int extra) {
  const auto n = static_cast<int>(std::count(expands.begin(), expands.end(), true));
  if (extra <= 0 || n == 0) return;
  // The pixels that do not divide evenly go one each to the first expanding entries: 8 among three
  // gives 3, 3 and 2.
  int first = extra % n;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (!expands[i]) continue;
    sizes[i] += extra / n + (first > 0 ? 1 : 0);
    --first;
  }
}

// ---- Flow -------------------------------------------------------------------

class FlowRule final : public Rule {
 public:
  FlowRule(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {}

  void measure(GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat) const override {
    const std::vector<Part> parts = partsOf(w, false);
    *min = *nat = 0;
    // At the narrowest each part can have a line of its own, so the widest minimum is enough; the
    // natural width puts all parts on one line.
    if (o == GTK_ORIENTATION_HORIZONTAL) {
      for (const Part& p : parts) *min = std::max(*min, p.min);
      *nat = naturalWidth(parts);
      return;
    }
    const int width = forSize < 0 ? naturalWidth(parts) : forSize;
    bool first = true;
    for (const Line& l : lines(parts, width)) {
      int lmin = 0, lnat = 0;
      for (size_t j = 0; j < l.at.size(); ++j) {
        const auto [cmin, cnat] = heightFor(parts[l.at[j]].w, l.widths[j]);
        lmin = std::max(lmin, cmin);
        lnat = std::max(lnat, cnat);
      }
      const int gap = first ? 0 : lineSpacing_;
      *min += lmin + gap;
      *nat += lnat + gap;
      first = false;
    }
  }

  void allocate(GtkWidget* w, int width, int) const override {
    const std::vector<Part> parts = partsOf(w, false);
    int y = 0;
    for (const Line& l : lines(parts, width)) {
      int height = 0;
      // Each part on a line gets the height of the tallest, so the line needs a first pass over
      // its parts before any is placed.
      for (size_t j = 0; j < l.at.size(); ++j) height = std::max(height, heightFor(parts[l.at[j]].w, l.widths[j]).second);
      int x = 0;
      for (size_t j = 0; j < l.at.size(); ++j) {
        place(w, parts[l.at[j]].w, x, y, l.widths[j], height, width);
        x += l.widths[j] + spacing_;
      }
      y += height + lineSpacing_;
    }
  }

 private:
  struct Line {
    std::vector<size_t> at;  // indexes into the parts
    std::vector<int> widths;
  };

  int naturalWidth(const std::vector<Part>& parts) const {
    int sum = 0;
    for (const Part& p : parts) sum += p.nat;
    // size() is unsigned, so an empty list must not reach the subtraction.
    return parts.empty() ? 0 : sum + spacing_ * static_cast<int>(parts.size() - 1);
  }

  // A part starts a new line when it would not fit the current one at its
  // natural width; a part alone on a line gets no more than the line has.
  std::vector<Line> lines(const std::vector<Part>& parts, int width) const {
    std::vector<Line> out;
    int used = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      // With width 100, spacing 10 and natural widths 40, 40 and 30, used goes 40, then 90; the
      // third would make 130, so it opens a new line. The first part gets a line whatever its
      // width.
      if (out.empty() || used + spacing_ + parts[i].nat > width) {
        out.emplace_back();
        // Cancels the spacing added just below, since the first part on a line has no gap before
        // it.
        used = -spacing_;
      }
      used += spacing_ + parts[i].nat;
      out.back().at.push_back(i);
    }
    for (Line& l : out) {
      int sum = 0;
      std::vector<bool> expands;
      for (size_t i : l.at) {
        // Capping at the width matters only for a part alone on its line, and its minimum still
        // wins, so such a part can be wider than the line.
        l.widths.push_back(std::max(parts[i].min, std::min(parts[i].nat, width)));
        sum += l.widths.back();
        expands.push_back(parts[i].expand);
      }
      share(l.widths, expands, width - sum - spacing_ * static_cast<int>(l.at.size() - 1));
    }
    return out;
  }

  int spacing_, lineSpacing_;
};

}  // namespace

// GtkBox serves only as the container here; the gaps come from the rule, not from the box's own
// spacing.
GtkWidget* flowBox(int spacing, int lineSpacing, const std::vector<GtkWidget*>& children) {
  GtkWidget* box = foldedBox(GTK_WIDGET(g_object_new(GTK_TYPE_BOX, nullptr)), new FlowRule(spacing, lineSpacing));
  for (GtkWidget* c : children) gtk_box_append(GTK_BOX(box), c);
  return box;
}

// ---- Columns ------------------------------------------------------------------

struct ColumnRows::Spec {
  int spacing = 0, stackSpacing = 0;
  // Ordered from the widest to the narrowest. Each arrangement lists columns, and each column
  // lists the indexes of the cells stacked in it.
  std::vector<Arrangement> arrangements;
  // Index of the cell whose column takes spare width; -1 matches no cell.
  int expanding = -1;
  size_t cells = 0;
};

namespace {

class ColumnRule final : public Rule {
 public:
  explicit ColumnRule(std::shared_ptr<const ColumnRows::Spec> spec) : spec_(std::move(spec)) {}

  void measure(GtkWidget* w, GtkOrientation o, int forSize, int* min, int* nat) const override {
    const std::vector<Part> cells = partsOf(w, true);
    *min = *nat = 0;
    if (spec_->arrangements.empty()) return;
    // The row may shrink to its last arrangement but asks for the room of its first.
    if (o == GTK_ORIENTATION_HORIZONTAL) {
      *min = sizes(spec_->arrangements.back(), cells).needMin;
      *nat = sizes(spec_->arrangements.front(), cells).needNat;
      return;
    }
    const Plan p = plan(cells, forSize);
    for (size_t k = 0; k < p.arrangement->size(); ++k) {
      int cmin = 0, cnat = 0;
      bool first = true;
      for (int i : (*p.arrangement)[k]) {
        if (!shownAt(cells, i)) continue;
        const auto [hmin, hnat] = heightFor(cells[static_cast<size_t>(i)].w, p.widths[k]);
        // A cell without height, such as an empty label might be, adds no stack gap either.
        if (hnat <= 0) continue;
        const int gap = first ? 0 : spec_->stackSpacing;
        cmin += hmin + gap;
        cnat += hnat + gap;
        first = false;
      }
      *min = std::max(*min, cmin);
      *nat = std::max(*nat, cnat);
    }
  }

  void allocate(GtkWidget* w, int width, int height) const override {
    const std::vector<Part> cells = partsOf(w, true);
    if (spec_->arrangements.empty()) return;
    const Plan p = plan(cells, width);
    int x = 0;
    for (size_t k = 0; k < p.arrangement->size(); ++k) {
      const int cw = p.widths[k];
      std::vector<std::pair<GtkWidget*, int>> stack;  // the shown cells and their heights
      int tall = 0;
      for (int i : (*p.arrangement)[k]) {
        if (!shownAt(cells, i)) continue;
        const int h = heightFor(cells[static_cast<size_t>(i)].w, cw).second;
        stack.emplace_back(cells[static_cast<size_t>(i)].w, h);
        if (h > 0) ++tall;
      }
      if (tall <= 1) {
        // One line: the cell takes the row's height and aligns itself in it.
        for (const auto& [c, h] : stack) place(w, c, x, 0, cw, height, width);
      } else {
        int total = 0;
        // Each cell with height brings one gap, and the line after the loop takes the last one
        // off. Heights 20 and 14 with a gap of 2 total 36; in a row 60 high they start at y 12 and
        // 34.
        for (const auto& [c, h] : stack) total += h > 0 ? h + spec_->stackSpacing : 0;
        total -= spec_->stackSpacing;
        int y = std::max(0, (height - total) / 2);
        for (const auto& [c, h] : stack) {
          place(w, c, x, y, cw, h, width);
          if (h > 0) y += h + spec_->stackSpacing;
        }
      }
      x += cw + spec_->spacing;
    }
  }

 private:
  struct Sizes {
    std::vector<int> min, nat;
    int needMin = 0, needNat = 0;
  };
  struct Plan {
    // Points into the spec, which the rule keeps alive.
    const Arrangement* arrangement = nullptr;
    std::vector<int> widths;
  };

  // An index that is negative or past the row's children counts as hidden, so a row may have fewer
  // cells than the arrangements name.
  static bool shownAt(const std::vector<Part>& cells, int i) {
    return i >= 0 && static_cast<size_t>(i) < cells.size() && cells[static_cast<size_t>(i)].shown;
  }

  // Gaps are counted per column, even for one whose cells are all hidden.
  int gaps(const Arrangement& a) const { return a.empty() ? 0 : spec_->spacing * static_cast<int>(a.size() - 1); }

  Sizes sizes(const Arrangement& a, const std::vector<Part>& cells) const {
    Sizes s;
    for (const auto& stack : a) {
      int mn = 0, nt = 0;
      for (int i : stack) {
        if (!shownAt(cells, i)) continue;
        mn = std::max(mn, cells[static_cast<size_t>(i)].min);
        nt = std::max(nt, cells[static_cast<size_t>(i)].nat);
      }
      s.min.push_back(mn);
      s.nat.push_back(nt);
      s.needMin += mn;
      s.needNat += nt;
    }
    s.needMin += gaps(a);
    s.needNat += gaps(a);
    return s;
  }

  // The arrangement for width (the widest when width is unknown) and the
  // width of each of its columns.
  Plan plan(const std::vector<Part>& cells, int width) const {
    const auto& all = spec_->arrangements;
    // Falls back to the last arrangement when none fits. The list must not be empty, which both
    // callers check. If the loop ends without a break, s already holds the sizes of that last one.
    size_t chosen = all.size() - 1;
    Sizes s;
    for (size_t i = 0; i < all.size(); ++i) {
      s = sizes(all[i], cells);
      if (width < 0 || s.needNat <= width) {
        chosen = i;
        break;
      }
    }
    Plan p;
    p.arrangement = &all[chosen];
    if (width < 0) {
      p.widths = s.nat;
      return p;
    }
    const int avail = width - gaps(*p.arrangement);
    std::vector<bool> expands;
    for (const auto& stack : *p.arrangement)
      expands.push_back(std::find(stack.begin(), stack.end(), spec_->expanding) != stack.end());
    if (s.needNat <= width) {
      p.widths = s.nat;
      share(p.widths, expands, avail - (s.needNat - gaps(*p.arrangement)));
      return p;
    }
    // Short of room: each column from its minimum towards its natural width.
    std::vector<GtkRequestedSize> req(s.min.size());
    int extra = avail;
    for (size_t k = 0; k < req.size(); ++k) {
      req[k] = GtkRequestedSize{nullptr, s.min[k], s.nat[k]};
      extra -= s.min[k];
    }
    // Minimums 40 and 60, naturals 100 and 80, spacing 10 and width 170 leave 60 to hand out: the
    // second column needs only 20 to reach 80, and the first takes the other 40, also ending at
    // 80. With nothing left over, columns stay at their minimum.
    if (extra > 0) extra = gtk_distribute_natural_allocation(extra, static_cast<guint>(req.size()), req.data());
    for (const auto& r : req) p.widths.push_back(r.minimum_size);
    share(p.widths, expands, extra);
    return p;
  }

  // Shared, so a row goes on working after the ColumnRows that adopted it is gone.
  std::shared_ptr<const ColumnRows::Spec> spec_;
};

}  // namespace

ColumnRows::ColumnRows(int spacing, int stackSpacing, std::vector<Arrangement> arrangements, int expanding) {
  auto spec = std::make_shared<Spec>();
  spec->spacing = spacing;
  spec->stackSpacing = stackSpacing;
  spec->expanding = expanding;
  for (const auto& a : arrangements) {
    for (const auto& stack : a) {
      // Ends up one past the highest index; max(i, 0) keeps a negative index from becoming a huge
      // unsigned count.
      for (int i : stack) spec->cells = std::max(spec->cells, static_cast<size_t>(std::max(i, 0)) + 1);
    }
  }
  spec->arrangements = std::move(arrangements);
  // One group per cell index, joined by that cell in each adopted row. Its members request the
  // same width, so rows given equal widths choose the same arrangement and columns.
  for (size_t i = 0; i < spec->cells; ++i) columns_.push_back(Ref<GtkSizeGroup>::adopt(gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL)));
  spec_ = std::move(spec);
}

// The row must already have its children, since only those present now join the size groups.
void ColumnRows::adopt(GtkWidget* row) const {
  size_t i = 0;
  for (GtkWidget* c = gtk_widget_get_first_child(row); c && i < columns_.size(); c = gtk_widget_get_next_sibling(c))
    gtk_size_group_add_widget(columns_[i++].get(), c);
  foldedBox(row, new ColumnRule(spec_));
}

}  // namespace gui
