/*
 * Draws a strip on which a past moment is chosen and turns drags and keys into that moment.
 * Pointer and keyboard input both end in choose, which sets at, refreshes the widget and then
 * tells onChange. Positions come from x, which measures from the current time at each call, so an
 * unchanged moment drifts left between redraws. newTimeline ties the state to the drawing area,
 * whose callbacks reach it through a plain pointer.
 */
#include "gui/toolkit/timeline.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "gui/core/theme.h"
#include "gui/toolkit/widgets.h"

namespace gui {

namespace {

using namespace std::chrono;

constexpr double kTickTop = 22;  // the band's top; ticks span the band

struct Tick {
  seconds age;
  const char* text;
};
constexpr Tick kTicks[] = {{seconds{30 * 86400}, "30 d"}, {seconds{7 * 86400}, "7 d"}, {seconds{86400}, "1 d"},
                           {seconds{3600}, "1 h"},        {seconds{60}, "1 min"}};

void drawArea(GtkDrawingArea* area, cairo_t* cr, int w, int h, gpointer self) {
  static_cast<const Timeline*>(self)->draw(cr, w, h, textColourOf(GTK_WIDGET(area)));
}

}  // namespace

void rgb(cairo_t* cr, uint32_t colour, double alpha) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        alpha);
}

// The share of the width is ln(age) / ln(span), counted from the right edge. An hour ago in 1000
// pixels: 8.19 / 14.77 = 0.554, so x is about 445.5. Ages under a second, future ones included,
// count as one second, since ln(1) = 0 is the right edge and the logarithm of zero or less has no
// usable value.
double Timeline::x(Instant t, double w) const {
  double s = duration<double>(between(t, now())).count();
  if (s < 1) s = 1;
  const double c = std::clamp(std::log(s) / std::log(static_cast<double>(span.count())), 0.0, 1.0);
  return w - c * w;
}

void Timeline::pick(double pointerX) {
  const int w = area ? gtk_widget_get_width(area) : 0;
  // Before the first allocation the width is 0, and the division below needs a positive one.
  if (w <= 0) return;
  choose(std::clamp((w - pointerX) / w, 0.0, 1.0));
}

// At width 1, x gives 1 minus the logarithmic fraction, so this gets the fraction back.
double Timeline::age() const { return 1 - x(at, 1); }

void Timeline::choose(double a) {
  // The inverse of x: 0.5 gives the square root of 2592000, about 1610 seconds ago. At 0 the
  // result is one second ago, not the present instant.
  const double s = std::exp(a * std::log(static_cast<double>(span.count())));
  at = now() - nanoseconds{static_cast<int64_t>(s * 1e9)};
  refresh();
  if (onChange) onChange(at);
}

// Age grows to the left, hence the minus. One step from an hour ago goes from 0.554 to 0.544,
// about 52 minutes ago.
void Timeline::step(double steps) { choose(std::clamp(age() - steps / 100, 0.0, 1.0)); }

void Timeline::refresh() {
  if (!area) return;
  gtk_widget_queue_draw(area);
  const std::string moment = clock(at);
  // The value runs against age: 0 at the left edge, 100 at now. The -1 ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 100 * (1 - age()),
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, moment.c_str(), -1);
}

uint32_t textColourOf(GtkWidget* area) {
  GdkRGBA c{};
  gtk_widget_get_color(area, &c);
  auto channel = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

void Timeline::draw(cairo_t* cr, int w, int h, uint32_t text) const {
  const double wd = w;
  rgb(cr, colours::kTimelineBand, 1);
  // At height 88 the band runs from 22 to 74.
  cairo_rectangle(cr, 0, kTickTop, wd, h - 36);
  cairo_fill(cr);

  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);

  const Instant t0 = now();
  for (const Tick& tick : kTicks) {
    const double tx = std::round(x(t0 - tick.age, wd));
    rgb(cr, colours::kTimelineTick, 1);
    cairo_set_line_width(cr, 1);
    // Half a pixel past a whole column centres the 1-pixel line on it, so it isn't smeared over
    // two.
    cairo_move_to(cr, tx + 0.5, kTickTop);
    cairo_line_to(cr, tx + 0.5, h - 14);
    cairo_stroke(cr);
    rgb(cr, text, 1);
    cairo_move_to(cr, tx + 4.5, 14);
    cairo_show_text(cr, tick.text);
  }

  rgb(cr, text, 1);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "now", &ext);
  cairo_move_to(cr, wd - ext.width - 4, 14);
  cairo_show_text(cr, "now");

  // One path for all bars: a long history is one fill, not thousands.
  rgb(cr, colours::kTimelineBar, 0.8);
  // Bars at height 88 run from 32 to 64, inset 10 pixels from both band edges.
  for (const Instant& p : points) cairo_rectangle(cr, std::round(x(p, wd)) - 0.75, 32, 1.5, h - 56);
  cairo_fill(cr);

  // The marker stays fractional so that a drag moves it smoothly.
  const double mx = x(at, wd);
  rgb(cr, colours::kTimelineMarker, 1);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, mx, 18);
  cairo_line_to(cr, mx, h - 10);
  cairo_stroke(cr);
  cairo_arc(cr, mx, 18, 5, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

std::shared_ptr<Timeline> newTimeline(std::function<void(Instant)> onChange) {
  auto t = std::make_shared<Timeline>();
  t->at = now() - hours{1};
  t->onChange = std::move(onChange);

  GtkWidget* area = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_SLIDER, nullptr));
  t->area = area;
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), 88);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_add_css_class(area, "timeline");
  gtk_widget_set_cursor_from_name(area, "col-resize");
  // The area owns the Timeline (an owner that keeps a copy keeps the area
  // too); the Timeline only points back at it.
  own(area, t);
  // No destroy notify is needed, as the area already owns what the pointer refers to.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawArea, t.get(), nullptr);

  Timeline* self = t.get();
  GtkGesture* drag = gtk_gesture_drag_new();
  connect(drag, "drag-begin", [self](GtkGestureDrag*, double startX, double) {
    gtk_widget_grab_focus(self->area);  // the arrow keys go on from where the pointer chose
    self->pick(startX);
  });
  connect(drag, "drag-update", [self](GtkGestureDrag* g, double offsetX, double) {
    double startX = 0, startY = 0;
    // The offset counts from where the drag began, so the start is added back; without a start
    // point the update is ignored.
    if (gtk_gesture_drag_get_start_point(g, &startX, &startY)) self->pick(startX + offsetX);
  });
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));

  gtk_widget_set_focusable(area, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, 100.0, -1);
  GtkEventController* keys = gtk_event_controller_key_new();
  connect(keys, "key-pressed", [self](GtkEventControllerKey*, guint key, guint, GdkModifierType mods) {
    // Returning false leaves the key to other handlers.
    if (mods & (GDK_CONTROL_MASK | GDK_ALT_MASK)) return false;
    switch (key) {
      // As on a slider: left and down lower the value (older), right and up raise it.
      case GDK_KEY_Left: case GDK_KEY_KP_Left: case GDK_KEY_Down: case GDK_KEY_KP_Down: self->step(-1); return true;
      case GDK_KEY_Right: case GDK_KEY_KP_Right: case GDK_KEY_Up: case GDK_KEY_KP_Up: self->step(1); return true;
      case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: self->step(-10); return true;
      case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: self->step(10); return true;
      case GDK_KEY_Home: case GDK_KEY_KP_Home: self->choose(1); return true;
      case GDK_KEY_End: case GDK_KEY_KP_End: self->choose(0); return true;
      default: return false;
    }
  });
  gtk_widget_add_controller(area, keys);
  // Gives the accessible value its first state without calling onChange.
  t->refresh();
  return t;
}

}  // namespace gui
