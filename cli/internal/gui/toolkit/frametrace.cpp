/*
 * Reports on standard error the frames in which a window's surface emitted "render". Realizing the
 * window installs a process-wide hook on that signal and a listener on the window's frame clock.
 * The hook marks the surface; after the paint phase the listener reads and clears the mark, and
 * only then walks the mapped widgets to hash their places and their look.
 */
#include "gui/toolkit/frametrace.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace gui {

namespace {

constexpr const char* kRendered = "lumvane-frame-rendered";

// The xor comes before the multiplication, so the order of the values counts; unsigned overflow
// simply wraps.
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ULL; }

uint64_t mixText(uint64_t h, const char* s) {
  for (; s && *s; ++s) h = mix(h, static_cast<unsigned char>(*s));
  // No byte equals 0x100, so it closes each text: "ab" then "c" hashes unlike "a" then "bc". Null
  // and empty text add just this step.
  return mix(h, 0x100);
}

struct Walk {
  uint64_t layout = 1469598103934665603ULL;
  uint64_t look = 1469598103934665603ULL;
  bool content = false;
};

void walk(GtkWidget* w, GtkWidget* root, Walk& out) {
  // An overlay scrollbar's indicator shows and fades by itself after the
  // content appears: no change of the page.
  if (!gtk_widget_get_mapped(w) || GTK_IS_SCROLLBAR(w)) return;
  graphene_rect_t r;
  if (gtk_widget_compute_bounds(w, root, &r)) {
    for (float f : {r.origin.x, r.origin.y, r.size.width, r.size.height}) {
      // Whole pixels only: 9.6 and 10.4 both count as 10, so a shift below a pixel may leave the
      // hash as it was.
      out.layout = mix(out.layout, static_cast<uint64_t>(std::lround(f)));
    }
  }
  if (GTK_IS_LABEL(w)) {
    const char* text = gtk_label_get_text(GTK_LABEL(w));
    if (text && *text) out.content = true;
    out.look = mixText(out.look, text);
  }
  char** classes = gtk_widget_get_css_classes(w);
  for (char** c = classes; c && *c; ++c) out.look = mixText(out.look, *c);
  g_strfreev(classes);
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c, root, out);
}

// Runs before any handler of a surface's "render", so it sees every frame
// that draws, whatever the handlers return.
gboolean markRendered(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n > 0) {
    if (GObject* surface = G_OBJECT(g_value_get_object(&params[0]))) {
      g_object_set_data(surface, kRendered, GINT_TO_POINTER(1));
    }
  }
  // TRUE keeps the emission hook installed; FALSE would remove it after its first call.
  return TRUE;
}

void afterPaint(GdkFrameClock*, gpointer data) {
  GtkWidget* win = GTK_WIDGET(data);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
  if (!surface || !g_object_get_data(G_OBJECT(surface), kRendered)) return;
  g_object_set_data(G_OBJECT(surface), kRendered, nullptr);
  const gint64 t = g_get_monotonic_time();
  Walk w;
  walk(win, win, w);
  std::fprintf(stderr, "lumvane-frame t=%lld content=%d layout=%016llx look=%016llx walk=%lld\n",
               static_cast<long long>(t), w.content ? 1 : 0, static_cast<unsigned long long>(w.layout),
               static_cast<unsigned long long>(w.look), static_cast<long long>(g_get_monotonic_time() - t));
}

void onRealize(GtkWidget* win, gpointer) {
  // The hook covers every surface, so it is added once however many windows are realized.
  static const bool hooked = [] {
    g_signal_add_emission_hook(g_signal_lookup("render", GDK_TYPE_SURFACE), 0, markRendered, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(win)) {
    // Bound to win, the connection goes with the window even if the clock outlives it.
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(afterPaint), win, G_CONNECT_DEFAULT);
  }
}

}  // namespace

void traceFramesIfAsked(GtkWindow* win) {
  const char* on = std::getenv("LUMVANE_FRAME_TRACE");
  // An empty value counts as unset, while "0" turns the trace on.
  if (!on || !*on || !win) return;
  g_signal_connect(win, "realize", G_CALLBACK(onRealize), nullptr);
}

}  // namespace gui
