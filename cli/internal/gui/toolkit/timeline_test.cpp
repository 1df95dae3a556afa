#include "gui/toolkit/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include "gui/core/format.h"
#include "gui/testing/guitest.h"
#include "gui/toolkit/widgets.h"

namespace gui {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const Instant kNow = sys_days{2024y / 6 / 1} + 12h;

double secondsBefore(Instant t) { return duration<double>(kNow - t).count(); }

// Geometry and painting need no display.
class TimelineGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    setNowForTesting([] { return kNow; });
  }
  void TearDown() override { setNowForTesting({}); }
  Timeline t;
};

TEST_F(TimelineGeometry, LogarithmicAxis) {
  struct Case {
    const char* name;
    nanoseconds age;  // negative: in the future
    double want;
  };
  const Case cases[] = {
      {"1 min", 1min, 722.75},     {"1 h", 1h, 445.51},         {"1 d", 24h, 230.31},
      {"7 d", 7 * 24h, 98.54},     {"30 d", 30 * 24h, 0},       {"60 d", 60 * 24h, 0},
      {"1.5 s keeps the fraction", 1500ms, 972.54},               {"now", 0s, 1000},
      {"within a second", 400ms, 1000}, {"future", -1h, 1000},
  };
  for (const auto& c : cases) EXPECT_NEAR(t.x(kNow - c.age, 1000), c.want, 0.01) << c.name;
  EXPECT_NEAR(t.x(kNow - 1h, 500), 222.75, 0.01) << "scales with the width";
  // Points as far off as an agent can date them.
  EXPECT_NEAR(t.x(Instant::min(), 1000), 0, 0.01) << "the earliest instant";
  EXPECT_NEAR(t.x(Instant::max(), 1000), 1000, 0.01) << "the latest instant";
}

// The pixel as 0xAARRGGBB (premultiplied; opaque pixels read as they look).
uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

uint32_t blend(uint32_t under, uint32_t over, double a) {
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
    out |= static_cast<uint32_t>(std::lround(u * (1 - a) + o * a)) << shift;
  }
  return out;
}

// Channel by channel within tol.
::testing::AssertionResult near(uint32_t got, uint32_t want, int tol) {
  for (int shift : {24, 16, 8, 0}) {
    const int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(g - w) > tol) {
      char text[64];
      std::snprintf(text, sizeof text, "got 0x%08X, want 0x%08X", got, want);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(TimelineGeometry, PaintsMarkerBarsAndTicksOnTheirColumns) {
  constexpr uint32_t kBand = 0xFFF3F3F5, kTeal = 0xFF2AA198, kMarker = 0xFFCB4B16, kTick = 0xFFDCDCE0;
  t.at = kNow - 6h;                                 // x 324.17: the 2-pixel line covers column 324 whole
  t.points = {kNow - 48h, kNow + 1h, kNow - 48h};  // columns 183 and 1000
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 88);
  cairo_t* cr = cairo_create(s);
  t.draw(cr, 1000, 88);
  cairo_destroy(cr);

  EXPECT_TRUE(near(pixel(s, 324, 50), kMarker, 0));
  EXPECT_TRUE(near(pixel(s, 324, 76), kMarker, 0)) << "the marker runs past the band";
  EXPECT_TRUE(near(pixel(s, 324, 18), kMarker, 0)) << "its dot";
  // Its edges fall inside columns 323 and 325, at the fractional position.
  const double mx = t.x(t.at, 1000);
  EXPECT_TRUE(near(pixel(s, 323, 50), blend(kBand, kMarker, 324 - (mx - 1)), 3));
  EXPECT_TRUE(near(pixel(s, 325, 50), blend(kBand, kMarker, mx + 1 - 325), 3));
  EXPECT_TRUE(near(pixel(s, 321, 50), kBand, 0));
  EXPECT_TRUE(near(pixel(s, 327, 50), kBand, 0));

  // A bar 1.5 wide centred on a whole pixel edge covers three quarters of
  // the columns either side, at alpha 0.8 over the band. The point listed
  // twice must not darken its bar: all bars are one path, filled once.
  const uint32_t bar = blend(kBand, kTeal, 0.8 * 0.75);
  for (int col : {182, 183}) {
    EXPECT_TRUE(near(pixel(s, col, 48), bar, 3)) << col;
    EXPECT_TRUE(near(pixel(s, col, 33), bar, 3)) << col;
    EXPECT_TRUE(near(pixel(s, col, 70), kBand, 0)) << col << ": below the bars";
    EXPECT_TRUE(near(pixel(s, col, 28), kBand, 0)) << col << ": above the bars";
  }
  EXPECT_TRUE(near(pixel(s, 181, 48), kBand, 0));
  EXPECT_TRUE(near(pixel(s, 184, 48), kBand, 0));
  EXPECT_TRUE(near(pixel(s, 999, 48), bar, 3)) << "a future point sits at the right edge";

  // The one-minute tick at column 723 spans the band only.
  EXPECT_TRUE(near(pixel(s, 723, 23), kTick, 0));
  EXPECT_TRUE(near(pixel(s, 723, 73), kTick, 0));
  EXPECT_TRUE(near(pixel(s, 723, 80), 0, 0)) << "nothing is painted below the band";
  EXPECT_TRUE(near(pixel(s, 724, 50), kBand, 0));
  cairo_surface_destroy(s);
}

class TimelineTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    setNowForTesting([] { return kNow; });
  }
  void TearDown() override {
    setNowForTesting({});
    GuiTest::TearDown();
  }
  // A timeline 1000 pixels wide, as if laid out.
  std::shared_ptr<Timeline> wide(std::function<void(Instant)> onChange) {
    auto t = newTimeline(std::move(onChange));
    area = Ref<GtkWidget>::ref(t->area);
    int min = 0, nat = 0;
    gtk_widget_measure(t->area, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
    gtk_widget_measure(t->area, GTK_ORIENTATION_VERTICAL, 1000, &min, &nat, nullptr, nullptr);
    const GtkAllocation a{0, 0, 1000, 88};
    gtk_widget_size_allocate(t->area, &a, -1);
    return t;
  }
  Ref<GtkWidget> area;
};

TEST_F(TimelineTest, NewTimeline) {
  auto t = newTimeline({});
  area = Ref<GtkWidget>::ref(t->area);
  EXPECT_EQ(t->at, kNow - 1h);
  EXPECT_TRUE(t->points.empty());
  EXPECT_EQ(t->span, 2592000s);
  ASSERT_TRUE(GTK_IS_DRAWING_AREA(t->area));
  EXPECT_EQ(gtk_drawing_area_get_content_height(GTK_DRAWING_AREA(t->area)), 88);
  EXPECT_TRUE(gtk_widget_get_hexpand(t->area));
  EXPECT_TRUE(gtk_widget_has_css_class(t->area, "timeline"));
  GdkCursor* cursor = gtk_widget_get_cursor(t->area);
  ASSERT_NE(cursor, nullptr);
  EXPECT_STREQ(gdk_cursor_get_name(cursor), "col-resize");
}

TEST_F(TimelineTest, PickChoosesOnTheLogAxis) {
  std::vector<Instant> seen;
  auto t = wide([&](Instant at) { seen.push_back(at); });
  ASSERT_EQ(gtk_widget_get_width(t->area), 1000);
  struct Case {
    double x;
    double secondsAgo;
  };
  const Case cases[] = {{1000, 1}, {1400, 1}, {0, 2592000}, {-30, 2592000}, {500, 1609.97}};
  for (const auto& c : cases) {
    t->pick(c.x);
    EXPECT_NEAR(secondsBefore(t->at), c.secondsAgo, 0.01) << c.x;
    ASSERT_FALSE(seen.empty()) << c.x;
    EXPECT_EQ(seen.back(), t->at) << c.x;
  }
  EXPECT_EQ(seen.size(), std::size(cases));
}

TEST_F(TimelineTest, PickWithoutOnChangeStillMoves) {
  auto t = wide({});
  t->pick(0);
  EXPECT_NEAR(secondsBefore(t->at), 2592000, 0.01);
}

TEST_F(TimelineTest, PickAtWidthZeroDoesNothing) {
  int called = 0;
  auto t = newTimeline([&](Instant) { ++called; });
  area = Ref<GtkWidget>::ref(t->area);
  ASSERT_EQ(gtk_widget_get_width(t->area), 0);
  t->pick(0);
  t->pick(500);
  EXPECT_EQ(t->at, kNow - 1h);
  EXPECT_EQ(called, 0);
}

TEST_F(TimelineTest, DragPicksTheStartAndIgnoresUpdatesWithoutOne) {
  int called = 0;
  auto t = wide([&](Instant) { ++called; });
  GtkEventController* drag = controllerOf(t->area, GTK_TYPE_GESTURE_DRAG);
  ASSERT_NE(drag, nullptr);

  g_signal_emit_by_name(drag, "drag-begin", 0.0, 40.0);
  EXPECT_NEAR(secondsBefore(t->at), 2592000, 0.01);
  EXPECT_EQ(called, 1);
  // No pointer is down, so the gesture has no start point to add to.
  g_signal_emit_by_name(drag, "drag-update", 500.0, 0.0);
  EXPECT_NEAR(secondsBefore(t->at), 2592000, 0.01);
  EXPECT_EQ(called, 1);
}

// A slider to the keyboard and to a screen reader: left and down older,
// right and up newer, by a hundredth of the axis; Page keys by a tenth;
// Home and End the two ends. Keys with Control or Alt belong to others.
TEST_F(TimelineTest, KeysChooseAsOnASlider) {
  std::vector<Instant> seen;
  auto t = wide([&](Instant at) { seen.push_back(at); });
  EXPECT_TRUE(gtk_widget_get_focusable(t->area));
  EXPECT_TRUE(gtk_test_accessible_has_role(GTK_ACCESSIBLE(t->area), GTK_ACCESSIBLE_ROLE_SLIDER));
  GtkEventController* keys = controllerOf(t->area, GTK_TYPE_EVENT_CONTROLLER_KEY);
  ASSERT_NE(keys, nullptr);

  const double axis = std::log(2592000.0);
  const double hour = std::log(3600.0) / axis;  // an hour ago, as a fraction of the axis from now
  struct Case {
    const char* name;
    guint key;
    GdkModifierType mods;
    double fromAge, wantAge;  // fractions of the axis from now
    bool handled;
  };
  const Case cases[] = {
      {"Right", GDK_KEY_Right, GdkModifierType(0), hour, hour - 0.01, true},
      {"Up", GDK_KEY_Up, GdkModifierType(0), hour, hour - 0.01, true},
      {"Left", GDK_KEY_Left, GdkModifierType(0), hour, hour + 0.01, true},
      {"Down", GDK_KEY_KP_Down, GdkModifierType(0), hour, hour + 0.01, true},
      {"Page Up", GDK_KEY_Page_Up, GdkModifierType(0), hour, hour - 0.1, true},
      {"Page Down", GDK_KEY_Page_Down, GdkModifierType(0), hour, hour + 0.1, true},
      {"Home", GDK_KEY_Home, GdkModifierType(0), hour, 1, true},
      {"End", GDK_KEY_End, GdkModifierType(0), hour, 0, true},
      {"Right at now", GDK_KEY_Right, GdkModifierType(0), 0, 0, true},
      {"Left at 30 days", GDK_KEY_Left, GdkModifierType(0), 1, 1, true},
      {"Control Right", GDK_KEY_Right, GDK_CONTROL_MASK, hour, hour, false},
      {"Alt Left", GDK_KEY_Left, GDK_ALT_MASK, hour, hour, false},
      {"a letter", GDK_KEY_a, GdkModifierType(0), hour, hour, false},
  };
  auto ago = [&](double age) { return kNow - nanoseconds(static_cast<int64_t>(std::exp(age * axis) * 1e9)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->at = ago(c.fromAge);
    seen.clear();
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", c.key, 0u, c.mods, &handled);
    EXPECT_EQ(handled != FALSE, c.handled);
    const double want = duration<double>(kNow - ago(c.wantAge)).count();
    EXPECT_NEAR(secondsBefore(t->at), want, want * 1e-6);
    if (!c.handled) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << "one choice, told once";
    EXPECT_EQ(seen[0], t->at);
    char* wrong = gtk_test_accessible_check_property(GTK_ACCESSIBLE(t->area), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                                     clock(t->at).c_str());
    EXPECT_EQ(wrong, nullptr) << "a screen reader hears the moment: " << (wrong ? wrong : "");
    g_free(wrong);
    wrong = gtk_test_accessible_check_property(GTK_ACCESSIBLE(t->area), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                               100 * (1 - c.wantAge));
    // The value runs from 0 at the left (30 days ago) to 100 at now.
    EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "");
    g_free(wrong);
  }
}

TEST_F(TimelineTest, TheAreaKeepsTheTimelineAlive) {
  auto t = newTimeline({});
  GtkWidget* w = GTK_WIDGET(g_object_ref_sink(t->area));
  std::weak_ptr<Timeline> weak = t;
  t.reset();
  ASSERT_FALSE(weak.expired()) << "the area holds it";
  g_object_unref(w);
  EXPECT_TRUE(weak.expired()) << "and nothing else does";
}

// The labels take the strip's CSS colour, which each palette sets, so they
// read on a dark card too; without a stylesheet, the light palette's grey.
TEST_F(TimelineTest, LabelsTakeTheColourTheStylesheetGivesTheStrip) {
  auto t = newTimeline({});
  show(t->area);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_string(css, ".timeline { color: #a7b3b3; }");
  GdkDisplay* display = gtk_widget_get_display(t->area);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  EXPECT_EQ(textColourOf(t->area), 0xA7B3B3u);

  // "now" ends 4 pixels from the right edge, baseline 14: drawn in red, its
  // pixels hold red and no blue, and the other way round.
  auto inkOfNow = [&](uint32_t colour) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 88);
    cairo_t* cr = cairo_create(s);
    t->draw(cr, 1000, 88, colour);
    cairo_destroy(cr);
    uint32_t red = 0, blue = 0;
    for (int x = 960; x < 1000; ++x) {
      for (int y = 4; y < 15; ++y) {
        red = std::max(red, (pixel(s, x, y) >> 16) & 0xFF);
        blue = std::max(blue, pixel(s, x, y) & 0xFF);
      }
    }
    cairo_surface_destroy(s);
    return std::pair{red, blue};
  };
  const auto [r1, b1] = inkOfNow(0xFF0000);
  EXPECT_GT(r1, 0x80u);
  EXPECT_EQ(b1, 0u);
  const auto [r2, b2] = inkOfNow(0x0000FF);
  EXPECT_EQ(r2, 0u);
  EXPECT_GT(b2, 0x80u);
  gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(css));
  g_object_unref(css);
}

}  // namespace
}  // namespace gui
