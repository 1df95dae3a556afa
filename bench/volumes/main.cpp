// Figures for the Volumes page with 200 volumes from the stand-in agent
// (scenario "many", statuses included): one rebuild as the refresher does
// it, counted until the next frame has laid it out, and one status round
// from the call until the refreshers ran. Over a frame (16 ms) it also
// prints where a rebuild goes. --quick makes a short smoke run (no
// breakdown unless asked); --breakdown prints the breakdown always,
// --samples each rebuild. Without a display it runs itself again under
// xvfb-run.

#include <adwaita.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app.h"
#include "gui/volsection.h"
#include "gui/volumes.h"
#include "gui/widgets.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFrameMs = 16.0;
// Set for the run under xvfb-run, so a display that still fails to appear
// ends the program instead of starting another round.
constexpr const char* kReexecMark = "LUMVANE_BENCH_VOLUMES_XVFB";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_volumes: %s\n", what.c_str());
  std::exit(1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// ---- Display ----------------------------------------------------------------

void ensureDisplay(int argc, char** argv) {
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return;
  if (set(kReexecMark)) die("no display even under xvfb-run");
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find this program: " + ec.message());
  setenv(kReexecMark, "1", 1);
  std::vector<std::string> words = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--",
                                    self.string()};
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  execvp("xvfb-run", args.data());
  die(std::string("no display, and xvfb-run cannot be started: ") + std::strerror(errno));
}

// ---- The stand-in agent --------------------------------------------------------

struct Sim {
  pid_t pid = -1;
  std::string dir, socket;
};
Sim sim;

void stopSim() {
  if (sim.pid > 0) {
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
    sim.pid = -1;
  }
  if (!sim.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(sim.dir, ec);
    sim.dir.clear();
  }
}

std::shared_ptr<agent::RPC> startSim(const std::string& program) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-volumes-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) die(std::string("mkdtemp: ") + std::strerror(errno));
  sim.dir = tmpl;
  sim.socket = sim.dir + "/agent.sock";
  std::atexit(stopSim);

  std::vector<std::string> words = {program, "--socket", sim.socket, "--scenario", "many", "--quiet"};
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&sim.pid, program.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + program + ": " + std::strerror(rc));

  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (waitpid(sim.pid, nullptr, WNOHANG) == sim.pid) {
      sim.pid = -1;
      die(program + " ended at once");
    }
    if (auto rpc = agent::Dial(sim.socket); rpc) return *rpc;
    std::this_thread::sleep_for(20ms);
  }
  die("the stand-in agent did not listen on " + sim.socket);
}

// ---- Main loop ---------------------------------------------------------------

bool pumpUntil(const std::function<bool()>& pred, Clock::duration timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  // Wakes the blocking iteration so the deadline is seen.
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = pred();
  while (!ok && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(tick);
  return ok;
}

void pumpFor(Clock::duration d) {
  const auto until = Clock::now() + d;
  pumpUntil([&] { return Clock::now() >= until; }, d + 1s);
}

// A handler that runs after every normal one (connect() from the toolkit
// cannot ask for that): the end of a frame phase is seen only so.
void connectAfter(gpointer instance, const char* signal, std::function<void()> fn) {
  using F = std::function<void()>;
  GClosure* c = g_closure_new_simple(sizeof(GClosure), new F(std::move(fn)));
  g_closure_set_marshal(c, [](GClosure* closure, GValue*, guint, const GValue*, gpointer, gpointer) {
    (*static_cast<F*>(closure->data))();
  });
  g_closure_add_finalize_notifier(c, nullptr, [](gpointer, GClosure* closure) { delete static_cast<F*>(closure->data); });
  g_signal_connect_closure(instance, signal, c, TRUE);
}

// The phases of the frames of one window.
struct FrameProbe {
  std::optional<Clock::time_point> start, layoutEnd, paintEnd;
  Clock::time_point lastPaint{};
  void reset() { start.reset(), layoutEnd.reset(), paintEnd.reset(); }
};

void attach(FrameProbe& p, GtkWidget* win) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(win);
  if (!clock) die("the window has no frame clock");
  for (const char* phase : {"before-paint", "update", "layout"}) {
    gui::connect(clock, phase, [&p] {
      if (!p.start) p.start = Clock::now();
    });
  }
  connectAfter(clock, "layout", [&p] { p.layoutEnd = Clock::now(); });
  connectAfter(clock, "paint", [&p] {
    p.paintEnd = p.lastPaint = Clock::now();
  });
}

// Until nothing is drawn for a while: the replies the section asked for,
// and their frames, stay out of the next figure.
void settle(FrameProbe& p) {
  pumpFor(30ms);
  if (!pumpUntil([&] { return Clock::now() - p.lastPaint > 25ms; }, 5s)) {
    std::fprintf(stderr, "bench_volumes: the window kept drawing; figures may include that\n");
  }
}

struct Sample {
  double build = 0, layout = 0, paint = 0;
  double rebuild() const { return build + layout; }
};

// make() changes the widget tree; the figure runs until the next frame has
// laid the change out and drawn it.
Sample measure(FrameProbe& p, const std::function<void()>& make) {
  settle(p);
  p.reset();
  const auto t0 = Clock::now();
  make();
  const auto t1 = Clock::now();
  if (!pumpUntil([&] { return p.paintEnd.has_value() && p.layoutEnd.has_value(); }, 10s)) {
    die("no frame came after a rebuild");
  }
  Sample s;
  s.build = ms(t1 - t0);
  s.layout = ms(*p.layoutEnd - std::max(*p.start, t1));
  s.paint = ms(*p.paintEnd - *p.layoutEnd);
  return s;
}

// ---- Figures -----------------------------------------------------------------

// Linear between the two nearest ranks, so the median of two is their mean.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Median and p90 of each part; returns the median of the whole.
double report(const char* what, const std::vector<Sample>& samples) {
  std::vector<double> total, build, layout, paint;
  for (const auto& s : samples) {
    total.push_back(s.rebuild());
    build.push_back(s.build);
    layout.push_back(s.layout);
    paint.push_back(s.paint);
  }
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms   (widgets %6.2f / %6.2f, layout %6.2f / %6.2f; then drawing %6.2f)\n",
              what, quantile(total, .5), quantile(total, .9), quantile(build, .5), quantile(build, .9),
              quantile(layout, .5), quantile(layout, .9), quantile(paint, .5));
  return quantile(total, .5);
}

struct Setup {
  gui::App app;
  GtkWidget* page = nullptr;
  FrameProbe probe;
  std::optional<Clock::time_point> refreshStart, refreshEnd;
};

void loadAll(Setup& s) {
  gui::App& app = s.app;
  bool loaded = false;
  app.loadState([&loaded] { loaded = true; });
  if (!pumpUntil([&] { return loaded; })) die("the state did not load");
  if (!app.st.vols.is_array() || app.st.vols.empty()) die("the stand-in agent lists no volumes");
  // loadState goes on with a status round of its own.
  if (!pumpUntil([&] { return app.st.statuses.size() >= app.st.vols.size(); })) die("the statuses did not load");
}

void openPage(Setup& s) {
  gui::App& app = s.app;
  app.win = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(app.win, 1000, 760);
  app.toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  adw_window_set_content(ADW_WINDOW(app.win), GTK_WIDGET(app.toast));
  gtk_window_present(app.win);
  if (!pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app.win)); })) die("the window did not map");
  attach(s.probe, GTK_WIDGET(app.win));

  // Refreshers run in order: these two bracket the page's own.
  app.addRefresher(GTK_WIDGET(app.win), [&s] { s.refreshStart = Clock::now(); });
  s.page = gui::volumesPage(app);
  app.setContent(s.page);
  app.addRefresher(GTK_WIDGET(app.win), [&s] { s.refreshEnd = Clock::now(); });
  pumpUntil([&] { return gtk_widget_get_mapped(s.page); });
  // The orphans arrive on their own and rebuild once.
  pumpFor(200ms);
}

bool printSamples = false;

std::vector<Sample> rebuilds(Setup& s, int n) {
  std::vector<Sample> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(measure(s.probe, [&] { s.app.runRefreshers(); }));
    if (printSamples) std::printf("    #%d %.2f ms (widgets %.2f, layout %.2f)\n", i, out.back().rebuild(), out.back().build, out.back().layout);
  }
  return out;
}

const json& selectedVolume(const gui::App& app) { return app.st.vols.front(); }

// The section built alone in a window of its own, as wide as the page's.
std::vector<Sample> sectionAlone(Setup& s, int n) {
  GtkWindow* win = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(win, 1000, 760);
  GtkWidget* scroller = gtk_scrolled_window_new();
  adw_window_set_content(ADW_WINDOW(win), scroller);
  gtk_window_present(win);
  pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(win)); });
  FrameProbe probe;
  attach(probe, GTK_WIDGET(win));
  const json vol = selectedVolume(s.app);
  std::vector<Sample> out;
  for (int i = 0; i < n; ++i) {
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), nullptr);
    out.push_back(measure(probe, [&] {
      gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), gui::volumeSection(s.app, vol));
    }));
  }
  gtk_window_destroy(win);
  settle(s.probe);
  return out;
}

// The page holding only the selected volume: its one row and its section.
std::vector<Sample> oneVolumePage(Setup& s, int n) {
  json all = s.app.st.vols;
  s.app.st.vols = json::array({all.front()});
  s.app.runRefreshers();
  std::vector<Sample> out = rebuilds(s, n);
  s.app.st.vols = std::move(all);
  s.app.runRefreshers();
  settle(s.probe);
  return out;
}

void breakdown(Setup& s, int n) {
  std::printf("\nwhere a rebuild goes:\n");
  const double section = report("  section of the selected volume", sectionAlone(s, n));
  const double one = report("  page with that volume only", oneVolumePage(s, n));
  const double all = report("  page with all volumes", rebuilds(s, n));
  std::printf("  so the other %zu rows take about %.2f ms (%.3f ms a row); the section %.2f ms\n",
              s.app.st.vols.size() - 1, all - one, (all - one) / static_cast<double>(s.app.st.vols.size() - 1),
              section);
}

void statusRounds(Setup& s, int n) {
  std::vector<double> round, calls, refresh;
  for (int i = 0; i < n; ++i) {
    settle(s.probe);
    s.refreshStart.reset();
    s.refreshEnd.reset();
    const auto t0 = Clock::now();
    s.app.refreshStatuses();
    if (!pumpUntil([&] { return s.refreshEnd.has_value(); })) die("a status round did not end");
    round.push_back(ms(*s.refreshEnd - t0));
    calls.push_back(ms(*s.refreshStart - t0));
    refresh.push_back(ms(*s.refreshEnd - *s.refreshStart));
  }
  std::printf("status round (%zu volumes.status + appliance.list, then the refreshers)\n", s.app.st.vols.size());
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms   (agent calls %6.2f / %6.2f, refreshers %6.2f / %6.2f)\n",
              "  call until the refreshers ran", quantile(round, .5), quantile(round, .9), quantile(calls, .5),
              quantile(calls, .9), quantile(refresh, .5), quantile(refresh, .9));
}

struct Options {
  bool quick = false;
  bool breakdown = false;
  std::string sim = SIM_BINARY;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--samples") {
      printSamples = true;
    } else if (a == "--breakdown") {
      o.breakdown = true;
    } else if (a == "--sim" && i + 1 < argc) {
      o.sim = argv[++i];
    } else {
      die("usage: bench_volumes [--quick] [--breakdown] [--samples] [--sim PATH-TO-lumvane-agent-sim]");
    }
  }
  return o;
}

std::string rendererName(GtkWindow* win) {
  GskRenderer* r = gtk_native_get_renderer(GTK_NATIVE(win));
  return r ? G_OBJECT_TYPE_NAME(r) : "none";
}

}  // namespace

int main(int argc, char** argv) {
  const auto began = Clock::now();
  const Options opt = parse(argc, argv);
  ensureDisplay(argc, argv);
  setenv("GTK_A11Y", "none", 0);
  setenv("ADW_DISABLE_PORTAL", "1", 0);
  if (!gtk_init_check()) die("GTK cannot open the display");
  adw_init();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

  auto* s = new Setup;  // lives to the end; the agent threads may still touch it
  s->app.rpc = startSim(opt.sim);
  s->app.socket = sim.socket;
  s->app.applyTheme("auto");
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(s->app.cssProvider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  loadAll(*s);
  openPage(*s);
  const auto ready = Clock::now();

  const int n = opt.quick ? 2 : 40;
  std::printf("Volumes page, %zu volumes, %zu statuses, window 1000x760, renderer %s%s\n", s->app.st.vols.size(),
              s->app.st.statuses.size(), rendererName(s->app.win).c_str(), opt.quick ? " (quick)" : "");
  const double rebuild = report("one rebuild (refresher)", rebuilds(*s, n));
  std::printf("  %s one frame (%.0f ms)\n", rebuild <= kFrameMs ? "fits in" : "does NOT fit in", kFrameMs);
  // A smoke run stays short: the breakdown only when asked for.
  if (opt.breakdown || (rebuild > kFrameMs && !opt.quick)) breakdown(*s, opt.quick ? 1 : 20);
  std::printf("\n");
  statusRounds(*s, opt.quick ? 1 : 20);

  s->app.rpc->close();
  gtk_window_destroy(s->app.win);
  pumpFor(50ms);
  stopSim();
  std::printf("\n%.1f s in all, %.1f s of it setting up (agent, state, page)\n", ms(Clock::now() - began) / 1000,
              ms(ready - began) / 1000);
  std::fflush(stdout);
  // Detached agent threads may still hold the App: leave without running
  // destructors under them.
  std::_Exit(0);
}
