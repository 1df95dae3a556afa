// Memory over a long idle run: status rounds through App::refreshStatuses
// (the agent calls over the socket on the work pool, then the refreshers of
// a shown Volumes page) against the stand-in agent, at 6 volumes (scenario
// "user") and at 200 ("many"), each in a process of its own, both at once.
// After a warm-up it reads RssAnon and the heap after every round and fits a
// line over the second half of the run: the growth per hour of normal life,
// an hour being 240 rounds (one every 15 s).
//
// A round starts every --period MS (default 2000), and the agent's clock and
// the program's run 15 s / MS times as fast, so that each round sees what
// 15 s change. GLib keeps an idle pool thread 15 s, so with a 15 s ticker a
// round often finds the last one's threads gone and starts its own anew;
// here idle threads are kept a quarter period, so that every round does
// (the harder case; --period 15000 leaves all as the program has it).
// --quick makes a short smoke run (600 ms apart, so it shows less); --rounds
// N, --warmup N and --trace N (a reading every N rounds) shape the run,
// --scenario NAME runs one scenario here. It draws with the cairo renderer
// unless GSK_RENDERER says otherwise, which keeps a GL driver's own threads
// and caches out of the figures. Without a display it runs itself again
// under xvfb-run.

#include <adwaita.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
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
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/rpc.h"
#include "benchkit.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/pages/volumes/volumes.h"
#include "gui/toolkit/widgets.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kRoundSeconds = 15;  // the status ticker's
constexpr double kRoundsAnHour = 3600 / kRoundSeconds;
constexpr const char* kReexecMark = "LUMVANE_BENCH_SOAK_XVFB";

using bench::die;
using bench::pumpFor;
using bench::pumpUntil;
using bench::self;
using bench::set;

// With stdout and stderr to the file out.
pid_t spawn(std::vector<std::string> words, const std::string& out) {
  auto args = bench::pointers(words);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, words[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + words[0] + ": " + std::strerror(rc));
  return pid;
}

// ---- Figures -----------------------------------------------------------------

struct Reading {
  double rssAnon = 0;  // kB
  double inUse = 0;    // kB of the heap handed out
  double heap = 0;     // kB the heap holds from the system, mmapped blocks included
};

Reading read() {
  Reading r;
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "RssAnon:") {
      in >> r.rssAnon;
      break;
    }
    in.ignore(1 << 12, '\n');
  }
  const struct mallinfo2 mi = mallinfo2();
  r.inUse = static_cast<double>(mi.uordblks + mi.hblkhd) / 1024;
  r.heap = static_cast<double>(mi.arena + mi.hblkhd) / 1024;
  return r;
}

// The malloc arenas in use and this process's threads now.
int arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return -1;
  malloc_info(0, f);
  std::fclose(f);
  int n = 0;
  for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p) ++n;
  std::free(text);
  return n;
}

std::vector<long> threadIds() {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec))
    out.push_back(std::atol(t.path().filename().c_str()));
  std::sort(out.begin(), out.end());
  return out;
}

int threads() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:") {
      int n = 0;
      in >> n;
      return n;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Least squares slope of y over the round number, per round.
double slope(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x, sy += y[i], sxx += x * x, sxy += x * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

double mib(double kb) { return kb / 1024; }

// ---- One scenario ---------------------------------------------------------------

struct Options {
  bool quick = false;
  int warmup = 20;   // five minutes of the ticker
  int rounds = 200;
  int periodMs = 2000;
  int trace = 0;  // rounds between two printed readings; 0 for none
  std::string scenario;  // empty: each in a process of its own
  std::string sim = SIM_BINARY;
};

[[noreturn]] void runScenario(const Options& opt) {
  setenv("GTK_A11Y", "none", 0);
  setenv("ADW_DISABLE_PORTAL", "1", 0);
  if (!set("GSK_RENDERER")) {
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GDK_DISABLE", "gl", 0);
  }
  if (!gtk_init_check()) die("GTK cannot open the display");
  adw_init();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

  // A pool thread leaves its pool idle after half a second, then waits
  // this long for other work before it ends. A 15 s period is real time.
  if (opt.periodMs < kRoundSeconds * 1000) g_thread_pool_set_max_idle_time(static_cast<guint>(opt.periodMs / 4));
  // Both clocks run from here at the same rate.
  const double rate = kRoundSeconds * 1000 / opt.periodMs;
  const auto realStart = std::chrono::system_clock::now();
  gui::setNowForTesting([realStart, rate] {
    const auto passed = std::chrono::duration<double>(std::chrono::system_clock::now() - realStart) * rate;
    return gui::Instant(realStart) + std::chrono::duration_cast<std::chrono::nanoseconds>(passed);
  });
  auto* app = new gui::App;  // lives to the end; the agent threads may still touch it
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%g", rate);
  bench::Sim sim = bench::startSim(opt.sim, bench::tempDir("bench-soak") + "/agent.sock",
                                   {"--scenario", opt.scenario, "--clock-rate", rateText});
  app->rpc = sim.rpc;
  app->socket = sim.socket;
  app->applyTheme("auto");
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(app->cssProvider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  bool loaded = false;
  app->loadState([&loaded] { loaded = true; });
  if (!pumpUntil([&] { return loaded; })) die("the state did not load");
  if (app->st.vols.empty()) die("the stand-in agent lists no volumes");
  if (!pumpUntil([&] { return app->st.statuses.size() >= app->st.vols.size(); })) die("the statuses did not load");

  app->win = GTK_WINDOW(adw_window_new());
  gtk_window_set_default_size(app->win, 1000, 760);
  app->toast = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  adw_window_set_content(ADW_WINDOW(app->win), GTK_WIDGET(app->toast));
  gtk_window_present(app->win);
  if (!pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app->win)); })) die("the window did not map");
  GtkWidget* page = gui::volumesPage(*app);
  app->setContent(page);
  // Refreshers run in order: this one, added after the page's, ends a round.
  bool refreshed = false;
  app->addRefresher(GTK_WIDGET(app->win), [&refreshed] { refreshed = true; });
  pumpUntil([&] { return gtk_widget_get_mapped(page); });
  pumpFor(200ms);

  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(app->win));
  std::printf("%zu volumes (scenario %s), the Volumes page shown, renderer %s; %d warm-up rounds, then %d, one "
              "every %d ms, the clocks %gx as fast%s\n",
              app->st.vols.size(), opt.scenario.c_str(), renderer ? G_OBJECT_TYPE_NAME(renderer) : "none", opt.warmup,
              opt.rounds, opt.periodMs, rate, opt.quick ? " (quick)" : "");
  std::fflush(stdout);

  const auto period = std::chrono::milliseconds(opt.periodMs);
  Clock::duration busy{};
  size_t started = 0;  // threads that a round started
  // One round and the rest of its period.
  auto round = [&] {
    refreshed = false;
    const auto before = threadIds();
    const auto t0 = Clock::now();
    const auto next = t0 + period;
    app->refreshStatuses();
    if (!pumpUntil([&] { return refreshed; })) die("a status round did not end");
    busy += Clock::now() - t0;
    const auto after = threadIds();
    std::vector<long> fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(fresh));
    started += fresh.size();
    pumpUntil([&] { return Clock::now() >= next; }, period + 1s);
  };
  const Reading start = read();
  for (int i = 0; i < opt.warmup; ++i) round();
  const Reading warm = read();
  busy = {};
  started = 0;
  std::vector<Reading> got;
  for (int i = 0; i < opt.rounds; ++i) {
    round();
    got.push_back(read());
    if (opt.trace > 0 && (i + 1) % opt.trace == 0) {
      std::printf("    round %4d: RssAnon %7.1f MiB, heap in use %7.1f MiB of %7.1f\n", i + 1, mib(got.back().rssAnon),
                  mib(got.back().inUse), mib(got.back().heap));
      std::fflush(stdout);
    }
  }
  const int threadsNow = threads();

  // The second half: past what the first rounds still settle.
  std::vector<double> rss, inUse, heap;
  for (size_t i = got.size() / 2; i < got.size(); ++i) {
    rss.push_back(got[i].rssAnon);
    inUse.push_back(got[i].inUse);
    heap.push_back(got[i].heap);
  }
  const Reading& end = got.back();
  std::printf("  RssAnon %.1f MiB at the start, %.1f after the warm-up, %.1f at the end; heap in use %.1f MiB of %.1f, "
              "%d malloc arenas, %d threads\n",
              mib(start.rssAnon), mib(warm.rssAnon), mib(end.rssAnon), mib(end.inUse), mib(end.heap), arenas(),
              threadsNow);
  std::printf("  a round (call until the refreshers ran) %.1f ms on average; it started %.1f threads\n",
              std::chrono::duration<double, std::milli>(busy).count() / opt.rounds,
              static_cast<double>(started) / opt.rounds);
  const double perRound = slope(rss);
  std::printf("  growth over the last %zu rounds: RssAnon %+.2f kB a round = %+.2f MiB an hour (heap in use %+.2f, "
              "heap held %+.2f MiB an hour)\n",
              rss.size(), perRound, mib(perRound * kRoundsAnHour), mib(slope(inUse) * kRoundsAnHour),
              mib(slope(heap) * kRoundsAnHour));
  if (opt.quick) std::printf("  (a smoke run: too short for the growth to tell much)\n");
  std::fflush(stdout);
  bench::stopSim(sim);
  // Pool threads may still hold the App: leave without running destructors
  // under them.
  std::_Exit(0);
}

Options parse(int argc, char** argv) {
  Options o;
  bool warmupSet = false, roundsSet = false, periodSet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int& to, bool* seen = nullptr) {
      if (i + 1 >= argc || std::atoi(argv[i + 1]) < 0) die(a + " needs a number");
      to = std::atoi(argv[++i]);
      if (seen) *seen = true;
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--warmup") {
      number(o.warmup, &warmupSet);
    } else if (a == "--rounds") {
      number(o.rounds, &roundsSet);
    } else if (a == "--trace") {
      number(o.trace);
    } else if (a == "--period") {
      number(o.periodMs, &periodSet);
    } else if (a == "--scenario" && i + 1 < argc) {
      o.scenario = argv[++i];
    } else if (a == "--sim" && i + 1 < argc) {
      o.sim = argv[++i];
    } else {
      die("usage: bench_soak [--quick] [--warmup N] [--rounds N] [--period MS] [--trace N] [--scenario NAME] "
          "[--sim PATH-TO-lumvane-agent-sim]");
    }
  }
  if (o.quick) {
    if (!warmupSet) o.warmup = 10;
    if (!roundsSet) o.rounds = 30;
    if (!periodSet) o.periodMs = 600;
  }
  if (o.rounds < 4) die("--rounds needs at least 4");
  if (o.periodMs < 1) die("--period needs at least 1 ms");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does before anything else.
  gui::heapDefaults();
  const auto began = Clock::now();
  const Options opt = parse(argc, argv);
  bench::setProgramName("bench_soak");
  bench::ensureSession(argc, argv, kReexecMark);
  if (!opt.scenario.empty()) runScenario(opt);

  // Each scenario in a fresh process, so that one's heap is not the next
  // one's start; their reports are printed in turn once both ended.
  const std::string tmpl = bench::tempDir("bench-soak");
  struct Run {
    std::string out;
    pid_t pid = -1;
  };
  std::vector<Run> runs;
  for (const char* scenario : {"user", "many"}) {
    Run r{tmpl + "/" + scenario + ".txt"};
    std::vector<std::string> words = {self(), "--scenario", scenario};
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    r.pid = spawn(words, r.out);
    runs.push_back(std::move(r));
  }
  int failed = 0;
  for (auto& r : runs) {
    int status = 0;
    waitpid(r.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  for (auto& r : runs) {
    std::ifstream in(r.out);
    std::printf("%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  }
  std::printf("%.1f s in all\n", std::chrono::duration<double>(Clock::now() - began).count());
  return failed ? 1 : 0;
}
