// Figures for the Volumes page with 200 volumes from the stand-in agent
// (scenario "many", statuses included): refresher rounds where nothing
// changed, where one status changed and a full state load, each as the
// time until the next frame has laid it out and as the main loop's busy
// time until the answers it asked for are in; one status round from the
// call until the refreshers ran, and the main loop's longest block over
// it until its answers were drawn, for rounds that change nothing, the
// rows of the volumes that upload, or every row; the resident memory after
// 10 and after 200 status rounds. Over a frame (16 ms) it also prints where a refresh
// goes. --quick makes a short smoke run (no breakdown unless asked, 30
// rounds for the memory); --breakdown prints the breakdown always,
// --samples each refresh. --soak [SECONDS] instead runs the whole program
// (window, shell, status ticker, events) idle on the Volumes section for
// 300 s or SECONDS and prints its CPU time. Without a display it runs
// itself again under xvfb-run.

#include <adwaita.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/resource.h>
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
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "benchkit.h"
#include "gui/app/app.h"
#include "gui/pages/volumes/volsection.h"
#include "gui/pages/volumes/volumes.h"
#include "gui/toolkit/widgets.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFrameMs = 16.0;
// Set for the run under xvfb-run, so a display that still fails to appear
// ends the program instead of starting another round.
constexpr const char* kReexecMark = "LUMVANE_BENCH_VOLUMES_XVFB";

using bench::die;
using bench::pumpFor;
using bench::pumpUntil;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main loop's busy time: all but the time it spends waiting in poll.
struct LoopMeter {
  Clock::duration waiting{};
  Clock::duration longest{};  // the longest stretch between two waits
  Clock::time_point lastWake = Clock::now();
  void reset() {
    waiting = longest = {};
    lastWake = Clock::now();
  }
};
LoopMeter loopMeter;
GPollFunc defaultPoll = nullptr;

gint meteredPoll(GPollFD* fds, guint n, gint timeout) {
  const auto t0 = Clock::now();
  loopMeter.longest = std::max(loopMeter.longest, t0 - loopMeter.lastWake);
  const gint r = defaultPoll(fds, n, timeout);
  loopMeter.lastWake = Clock::now();
  loopMeter.waiting += loopMeter.lastWake - t0;
  return r;
}

void meterTheLoop() {
  defaultPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, meteredPoll);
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
  double busy = 0, longest = 0;  // the main loop until the answers are in and drawn
  bool noFrame = false;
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
  Sample s;
  s.build = ms(t1 - t0);
  // A change that leaves every widget as it was asks for no frame.
  if (!pumpUntil([&] { return p.paintEnd.has_value() && p.layoutEnd.has_value(); }, 300ms)) {
    s.noFrame = true;
    return s;
  }
  s.layout = ms(*p.layoutEnd - std::max(*p.start, t1));
  s.paint = ms(*p.paintEnd - *p.layoutEnd);
  return s;
}

// As measure, and then on until what the round asked for has come back and
// been drawn: the main loop's busy time over all of it, and its longest
// stretch without a wait (what a window-manager ping would see).
Sample measureRound(FrameProbe& p, const std::function<void()>& make) {
  settle(p);
  const auto t0 = Clock::now();
  loopMeter.reset();
  Sample s = measure(p, make);
  pumpFor(60ms);
  settle(p);
  // settle ends after 25 ms without drawing, all of it waiting.
  const auto wall = Clock::now() - t0;
  s.busy = ms(wall - loopMeter.waiting);
  s.longest = ms(loopMeter.longest);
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
  std::vector<double> total, build, layout, paint, busy, longest;
  size_t frameless = 0;
  for (const auto& s : samples) {
    frameless += s.noFrame;
    total.push_back(s.rebuild());
    build.push_back(s.build);
    layout.push_back(s.layout);
    paint.push_back(s.paint);
    busy.push_back(s.busy);
    longest.push_back(s.longest);
  }
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms   (widgets %6.2f / %6.2f, layout %6.2f / %6.2f; then drawing %6.2f)\n",
              what, quantile(total, .5), quantile(total, .9), quantile(build, .5), quantile(build, .9),
              quantile(layout, .5), quantile(layout, .9), quantile(paint, .5));
  if (frameless > 0) std::printf("  %zu of %zu asked for no frame (nothing on show changed)\n", frameless, samples.size());
  if (busy.front() > 0) {
    std::printf("%-34s median %7.2f ms  p90 %7.2f ms   (longest stretch without a wait %6.2f / %6.2f)\n",
                "  main loop busy, answers included", quantile(busy, .5), quantile(busy, .9), quantile(longest, .5),
                quantile(longest, .9));
  }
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

std::vector<Sample> rounds(Setup& s, int n, const std::function<void(int)>& change) {
  std::vector<Sample> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(measureRound(s.probe, [&] {
      change(i);
      s.app.runRefreshers();
    }));
    if (printSamples) {
      std::printf("    #%d %.2f ms (widgets %.2f, layout %.2f; busy %.2f)\n", i, out.back().rebuild(),
                  out.back().build, out.back().layout, out.back().busy);
    }
  }
  return out;
}

std::vector<Sample> rebuilds(Setup& s, int n) {
  return rounds(s, n, [](int) {});
}

// A status of volume at index `at` that differs at every round.
std::function<void(int)> statusChange(Setup& s, size_t at) {
  return [&s, at](int i) {
    const int64_t id = agent::num(gui::field(s.app.st.vols.at(at), "id"));
    json& st = s.app.st.statuses[id];
    // One figure of its row, one of its section.
    st["usage"]["used_bytes"] = (int64_t{1} << 30) * (2 + i % 2);
    st["composition"]["data_bytes"] = (int64_t{1} << 30) * (2 + i % 2);
  };
}

// refreshAll: the state load, its status round and the refreshers of both.
std::vector<Sample> fullLoads(Setup& s, int n) {
  std::vector<Sample> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(measureRound(s.probe, [&] {
      s.refreshEnd.reset();
      s.app.refreshAll();
      if (!pumpUntil([&] { return s.refreshEnd.has_value(); })) die("a full load did not end");
    }));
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

// What a round changes: nothing (rounds back to back), the rows of the
// volumes that upload (before each round their kept percent is put back by
// a little and the page shows that, as between two rounds of the ticker),
// or every row (the kept statuses are forgotten first, as before the first).
enum class Changes { None, Uploading, Every };

void statusRounds(Setup& s, int n, Changes changes) {
  std::vector<double> round, calls, refresh, longest;
  for (int i = 0; i < n; ++i) {
    if (changes != Changes::None) {
      // Until that is drawn, so its frame stays out of the round's figure.
      measure(s.probe, [&] {
        for (auto& [id, st] : s.app.st.statuses) {
          if (changes == Changes::Every) {
            st = json::object();
          } else if (agent::num(gui::field(gui::field(st, "appliance"), "pending_bytes")) > 0) {
            st["offsite"]["percent"] = 1;
          }
        }
        s.app.runRefreshers();
      });
    }
    settle(s.probe);
    s.refreshStart.reset();
    s.refreshEnd.reset();
    const auto t0 = Clock::now();
    loopMeter.reset();
    s.app.refreshStatuses();
    if (!pumpUntil([&] { return s.refreshEnd.has_value(); })) die("a status round did not end");
    round.push_back(ms(*s.refreshEnd - t0));
    calls.push_back(ms(*s.refreshStart - t0));
    refresh.push_back(ms(*s.refreshEnd - *s.refreshStart));
    // On until what the round asked for (the section's loads) came back
    // and was drawn.
    settle(s.probe);
    // A stretch is counted when the loop next waits; the one open now too.
    longest.push_back(ms(std::max(loopMeter.longest, Clock::now() - loopMeter.lastWake)));
    if (printSamples) {
      std::printf("    #%d call until the refreshers ran %.2f ms (refreshers %.2f; longest block %.2f)\n", i,
                  round.back(), refresh.back(), longest.back());
    }
  }
  const char* what[] = {", changing nothing", ", changing the rows of the volumes that upload", ", changing every row"};
  std::printf("status round (%zu volumes.status + appliance.list, then the refreshers)%s\n", s.app.st.vols.size(),
              what[static_cast<int>(changes)]);
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms   (agent calls %6.2f / %6.2f, refreshers %6.2f / %6.2f)\n",
              "  call until the refreshers ran", quantile(round, .5), quantile(round, .9), quantile(calls, .5),
              quantile(calls, .9), quantile(refresh, .5), quantile(refresh, .9));
  const double block = quantile(longest, .5);
  std::printf("%-34s median %7.2f ms  p90 %7.2f ms   %s one frame (%.0f ms)\n", "  longest main-loop block", block,
              quantile(longest, .9), block <= kFrameMs ? "fits in" : "does NOT fit in", kFrameMs);
}

// Resident memory and the heap in use after 10 status rounds and after all.
void memoryRounds(Setup& s, int last) {
  auto round = [&] {
    s.refreshEnd.reset();
    s.app.refreshStatuses();
    if (!pumpUntil([&] { return s.refreshEnd.has_value(); })) die("a status round did not end");
    pumpFor(20ms);
  };
  auto line = [](int n) {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const struct mallinfo2 mi = mallinfo2();
    std::printf("  after %3d status rounds: resident %7.1f MiB, heap in use %7.1f MiB\n", n,
                static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0,
                static_cast<double>(mi.uordblks) / 1048576.0);
  };
  std::printf("memory over status rounds\n");
  for (int i = 1; i <= last; ++i) {
    round();
    if (i == 10 || i == last) line(i);
  }
}

struct Options {
  bool quick = false;
  bool breakdown = false;
  int soak = 0;  // seconds; 0 for the figures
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
    } else if (a == "--soak") {
      o.soak = 300;
      if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) o.soak = std::atoi(argv[++i]);
    } else {
      die("usage: bench_volumes [--quick] [--breakdown] [--samples] [--soak [SECONDS]] "
          "[--sim PATH-TO-lumvane-agent-sim]");
    }
  }
  return o;
}

std::string rendererName(GtkWindow* win) {
  GskRenderer* r = gtk_native_get_renderer(GTK_NATIVE(win));
  return r ? G_OBJECT_TYPE_NAME(r) : "none";
}

// CPU seconds of each thread of this process, by thread name.
std::map<std::string, double> threadSeconds() {
  std::map<std::string, double> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(t.path() / "stat");
    std::string line;
    std::getline(in, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    out[line.substr(open + 1, close - open - 1)] += (utime + stime) / tick;
  }
  return out;
}

double cpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// The whole program as a run starts it (window, shell, status ticker,
// events), left alone on the Volumes section.
[[noreturn]] void soak(const Options& opt) {
  const std::string dir = bench::tempDir("bench-volumes");
  bench::Sim sim = bench::startSim(opt.sim, dir + "/agent.sock", {"--scenario", "many"});
  sim.rpc->close();
  const std::string config = dir + "/config";
  std::filesystem::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("LUMVANE_START_SECTION", "volumes", 1);
  auto* app = new gui::App;  // lives to the end, like the program's
  app->socket = sim.socket;
  AdwApplication* a = adw_application_new("io.lumvane.BenchSoak", G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(G_APPLICATION(a), nullptr, nullptr)) die("the application did not register");
  app->application = a;
  app->activate();
  if (!pumpUntil([&] { return app->split != nullptr && app->st.statuses.size() >= app->st.vols.size(); })) {
    die("the shell did not come up");
  }
  int rounds = 0;
  app->addRefresher(GTK_WIDGET(app->win), [&rounds] { ++rounds; });
  pumpFor(5s);  // the first answers and frames
  rounds = 0;
  std::printf("soak: %zu volumes, the Volumes section shown, idle for %d s\n", app->st.vols.size(), opt.soak);
  std::fflush(stdout);
  const double cpu0 = cpuSeconds();
  const auto threads0 = threadSeconds();
  const auto t0 = Clock::now();
  loopMeter.reset();
  // A plain run of the loop: pumpFor's own ticks would be counted too.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(static_cast<guint>(opt.soak), [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  const double cpu = cpuSeconds() - cpu0;
  const double wall = ms(Clock::now() - t0) / 1000;
  const double busy = wall - std::chrono::duration<double>(loopMeter.waiting).count();
  std::printf("  CPU time %.2f s in %.0f s: %.3f %% of a core (main loop busy %.2f s; %d refresher runs;\n"
              "  longest stretch without a wait %.2f ms)\n",
              cpu, wall, 100 * cpu / wall, busy, rounds, ms(loopMeter.longest));
  // Threads that share a name are counted together, the ones gone by now not at all.
  for (const auto& [name, secs] : threadSeconds()) {
    const auto was = threads0.find(name);
    const double d = secs - (was == threads0.end() ? 0 : was->second);
    if (d >= 0.01) std::printf("    %-20s %.2f s\n", name.c_str(), d);
  }
  std::fflush(stdout);
  bench::stopSim(sim);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does before anything else.
  gui::heapDefaults();
  const auto began = Clock::now();
  const Options opt = parse(argc, argv);
  bench::setProgramName("bench_volumes");
  bench::ensureSession(argc, argv, kReexecMark);
  setenv("GTK_A11Y", "none", 0);
  setenv("ADW_DISABLE_PORTAL", "1", 0);
  if (!gtk_init_check()) die("GTK cannot open the display");
  adw_init();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  meterTheLoop();
  if (opt.soak > 0) soak(opt);

  auto* s = new Setup;  // lives to the end; the agent threads may still touch it
  bench::Sim sim = bench::startSim(opt.sim, bench::tempDir("bench-volumes") + "/agent.sock", {"--scenario", "many"});
  s->app.rpc = sim.rpc;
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
  {
    // What the figures below carry of the loop's own ticks and of this
    // program's waiting: the same window with no refresh in it.
    std::vector<Sample> idle;
    for (int i = 0; i < n; ++i) idle.push_back(measureRound(s->probe, [] {}));
    std::vector<double> busy;
    for (const auto& x : idle) busy.push_back(x.busy);
    std::printf("%-34s median %7.2f ms  p90 %7.2f ms\n", "main loop busy with no refresh", quantile(busy, .5),
                quantile(busy, .9));
  }
  const double rebuild = report("refresh, nothing changed", rebuilds(*s, n));
  std::printf("  %s one frame (%.0f ms)\n", rebuild <= kFrameMs ? "fits in" : "does NOT fit in", kFrameMs);
  const double other = report("refresh, another row's status", rounds(*s, n, statusChange(*s, s->app.st.vols.size() / 2)));
  std::printf("  %s one frame (%.0f ms)\n", other <= kFrameMs ? "fits in" : "does NOT fit in", kFrameMs);
  report("refresh, the selected one's status", rounds(*s, n, statusChange(*s, 0)));
  // Its first figure runs from the call, the agent's answers included.
  report("full load (refreshAll, from call)", fullLoads(*s, opt.quick ? 1 : 10));
  // A smoke run stays short: the breakdown only when asked for.
  if (opt.breakdown || (rebuild > kFrameMs && !opt.quick)) breakdown(*s, opt.quick ? 1 : 20);
  std::printf("\n");
  statusRounds(*s, opt.quick ? 1 : 20, Changes::None);
  statusRounds(*s, opt.quick ? 1 : 20, Changes::Uploading);
  statusRounds(*s, opt.quick ? 1 : 10, Changes::Every);
  std::printf("\n");
  memoryRounds(*s, opt.quick ? 30 : 200);

  gtk_window_destroy(s->app.win);
  pumpFor(50ms);
  bench::stopSim(sim);
  std::printf("\n%.1f s in all, %.1f s of it setting up (agent, state, page)\n", ms(Clock::now() - began) / 1000,
              ms(ready - began) / 1000);
  std::fflush(stdout);
  // Detached agent threads may still hold the App: leave without running
  // destructors under them.
  std::_Exit(0);
}
