// The strip on which a past moment is chosen: a logarithmic time axis over
// 30 days (every second of the last hour fits next to the last weeks), the
// restore points as thin bars and the chosen moment as a marker.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/core/format.h"
#include "gui/core/theme.h"

namespace gui {

struct Timeline {
  GtkWidget* area = nullptr;  // the drawing area; it holds the Timeline alive
  std::vector<Instant> points;
  Instant at;
  std::chrono::seconds span{2592000};
  std::function<void(Instant)> onChange;  // after each choice made by dragging or by key

  // The horizontal position of t in a strip w pixels wide.
  double x(Instant t, double w) const;
  // Chooses the moment under pointer x of the allocated width.
  void pick(double pointerX);
  // Chooses the moment steps hundredths of the strip to the right (newer;
  // negative: older) of the chosen one, as the arrow keys do.
  void step(double steps);
  // After the owner set at or points: redraws and tells a screen reader
  // the moment.
  void refresh();
  // Where at lies, from the right edge (0, now) to the left (1, 30 days).
  double age() const;
  // Chooses the moment at that fraction from the right edge.
  void choose(double fromRight);
  // text: the colour of the tick labels and "now" (0xRRGGBB).
  void draw(cairo_t* cr, int w, int h, uint32_t text = colours::kTimelineText) const;
};

// The text colour the stylesheet gives the strip (its CSS colour), so the
// labels read on the card of every palette.
uint32_t textColourOf(GtkWidget* area);

// at = now - 1 hour, no points. The owner sets points and at, then calls
// refresh. A slider to a screen reader: it takes the focus, and the arrow
// keys (right and up: newer), Page Up and Down (ten steps), Home (30 days
// ago) and End (now) choose as a drag does.
std::shared_ptr<Timeline> newTimeline(std::function<void(Instant)> onChange);

// Source colour from 0xRRGGBB and alpha.
void rgb(cairo_t* cr, uint32_t colour, double alpha);

}  // namespace gui
