// Start-up figures of the desktop program as a user meets them: the real
// lumvane program started against the stand-in agent (scenario "user", 6
// volumes, and "many", 200), each start beside one of a minimal libadwaita
// window (a header bar and a label, this program in its --minimal-window
// mode), both with the cairo renderer, GL off and no accessibility bus.
// For each it prints medians of: the time from the start of the process to
// its first painted frame that shows content; the time until the window
// settled (the frame after which neither the layout nor a text or style
// changes any more; the first status round falls in the watched time);
// how many frames after the first changed what it showed; the private
// memory (Private_Clean + Private_Dirty of smaps_rollup) once it settled;
// and the ratios to the minimal window. Both programs report their frames
// through LUMVANE_FRAME_TRACE (gui/frametrace.h). Another minimal window
// stays open over all the starts, as the rest of a desktop would: the pages
// of the shared libraries that any GTK program reads count as shared, not
// as the private memory of whichever program happens to run alone.
//
// bench_startup [--quick] [--runs N] [--samples] [--lumvane PATH] [--sim PATH]
// --quick makes 2 starts of each; the default is 10. Without a display it
// runs itself again under xvfb-run, without a session bus under
// dbus-run-session.

#include <adwaita.h>
#include <fcntl.h>
#include <poll.h>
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/rpc.h"
#include "benchkit.h"
#include "gui/toolkit/frametrace.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kReexecMark = "LUMVANE_BENCH_STARTUP_REEXEC";

using bench::die;
using bench::pointers;
using bench::set;
constexpr double kFirstContentGoal = 1.2;
constexpr double kMemoryGoal = 1.25;
// A start is watched until nothing changed for this long (and at least
// kWatchMin from its start), never longer than kWatchMax.
constexpr auto kQuiet = 800ms;
constexpr auto kWatchMin = 1200ms;
constexpr auto kWatchMax = 8s;

int64_t nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // the clock of g_get_monotonic_time
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ---- The minimal window (child mode) --------------------------------------

int minimalWindow(char* argv0, bool companion) {
  AdwApplication* a = adw_application_new(
      companion ? "io.lumvane.BenchMinimalWindow.Companion" : "io.lumvane.BenchMinimalWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(a, "activate", G_CALLBACK(+[](GApplication* app, gpointer) {
                     GtkWidget* win = adw_application_window_new(GTK_APPLICATION(app));
                     gtk_window_set_title(GTK_WINDOW(win), "Minimal window");
                     gtk_window_set_default_size(GTK_WINDOW(win), 1180, 760);
                     GtkWidget* view = adw_toolbar_view_new();
                     adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), adw_header_bar_new());
                     adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), gtk_label_new("A minimal window"));
                     adw_application_window_set_content(ADW_APPLICATION_WINDOW(win), view);
                     gui::traceFramesIfAsked(GTK_WINDOW(win));
                     gtk_window_present(GTK_WINDOW(win));
                   }),
                   nullptr);
  char* args[] = {argv0, nullptr};
  const int rc = g_application_run(G_APPLICATION(a), 1, args);
  g_object_unref(a);
  return rc;
}

// ---- Child processes ---------------------------------------------------------

// environ without the names in drop, with add on top.
std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::map<std::string, std::string>& add) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    if (std::find(drop.begin(), drop.end(), name) != drop.end() || add.contains(name)) continue;
    out.push_back(kv);
  }
  for (const auto& [k, v] : add) out.push_back(k + "=" + v);
  return out;
}

// The minimal window that stays open over the starts; shown when this returns.
struct Companion {
  pid_t pid = -1;
  int out = -1;  // kept open: the window writes its frames there
  ~Companion() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

void startCompanion(Companion& c, const std::string& self, std::vector<std::string> env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) die(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {self, "--minimal-window", "--companion"};
  auto args = pointers(words);
  auto envp = pointers(env);
  const int rc = posix_spawn(&c.pid, self.c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  c.out = out[0];
  if (rc != 0) die(std::string("cannot start the companion window: ") + std::strerror(rc));
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.find("lumvane-frame ") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) die("the companion window showed nothing");
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(c.out, chunk, sizeof chunk);
    if (n <= 0) die("the companion window ended:\n" + seen);
    seen.append(chunk, static_cast<size_t>(n));
  }
}

// Private_Clean + Private_Dirty, in kB.
long privateKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0, sum = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      in >> kb >> unit;
      sum += kb;
    } else {
      in.ignore(1 << 16, '\n');
    }
  }
  return sum;
}

// ---- One start -----------------------------------------------------------------

struct Start {
  double firstContent = -1;  // ms from the start of the process
  double settled = -1;       // ms: the frame of the last change
  int laterChanges = 0;      // frames after the first with content that changed what it showed
  int frames = 0;
  double walkMs = 0;  // the trace's own time, summed over the frames
  long privateKB = 0;
  bool watchedToTheEnd = false;  // still changing at kWatchMax
};

struct Frame {
  int64_t t = 0;
  bool content = false;
  std::string layout, look;
  int64_t walk = 0;
};

std::optional<Frame> parseFrame(const std::string& line) {
  if (!line.starts_with("lumvane-frame ")) return std::nullopt;
  Frame f;
  std::istringstream in(line.substr(14));
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = word.substr(0, eq), v = word.substr(eq + 1);
    if (k == "t") f.t = std::stoll(v);
    if (k == "content") f.content = v == "1";
    if (k == "layout") f.layout = v;
    if (k == "look") f.look = v;
    if (k == "walk") f.walk = std::stoll(v);
  }
  return f;
}

Start runOnce(const std::vector<std::string>& argv, std::vector<std::string> env, std::string* log) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) die(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = argv;
  auto args = pointers(words);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int64_t t0 = nowUs();
  const int rc = posix_spawn(&pid, words[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) die("cannot start " + words[0] + ": " + std::strerror(rc));

  Start s;
  std::string buf, lastLayout, lastLook;
  int64_t lastChangeSeen = 0;  // our clock when the last change was read
  bool ended = false;
  for (;;) {
    const int64_t now = nowUs();
    const bool quiet = s.firstContent >= 0 && now - lastChangeSeen >= kQuiet.count() * 1000 &&
                       now - t0 >= std::chrono::microseconds(kWatchMin).count();
    if (quiet) break;
    if (now - t0 >= std::chrono::microseconds(kWatchMax).count()) {
      s.watchedToTheEnd = true;
      break;
    }
    if (ended) die(words[0] + " ended during its start:\n" + buf);
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) {
      ended = true;
      continue;
    }
    buf.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      const std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      const auto f = parseFrame(line);
      if (!f) {
        if (log) *log += line + "\n";
        continue;
      }
      ++s.frames;
      s.walkMs += static_cast<double>(f->walk) / 1000;
      if (!f->content) continue;
      const double at = static_cast<double>(f->t - t0) / 1000;
      if (s.firstContent < 0) {
        s.firstContent = s.settled = at;
      } else if (f->layout != lastLayout || f->look != lastLook) {
        ++s.laterChanges;
        s.settled = at;
      }
      lastLayout = f->layout;
      lastLook = f->look;
      if (s.settled == at) lastChangeSeen = nowUs();
    }
  }
  s.privateKB = privateKB(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return s;
}

// ---- Figures -------------------------------------------------------------------

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  double firstContent, settled, laterChanges, memoryMiB, walkMs;
  double firstMin, firstMax;
  int endless;
};

Figures figures(const std::vector<Start>& starts) {
  std::vector<double> first, settled, later, mem, walk;
  int endless = 0;
  for (const Start& s : starts) {
    first.push_back(s.firstContent);
    settled.push_back(s.settled);
    later.push_back(s.laterChanges);
    mem.push_back(static_cast<double>(s.privateKB) / 1024);
    walk.push_back(s.walkMs);
    endless += s.watchedToTheEnd;
  }
  return {median(first), median(settled), median(later), median(mem), median(walk),
          *std::min_element(first.begin(), first.end()), *std::max_element(first.begin(), first.end()), endless};
}

void line(const std::string& what, const Figures& f) {
  std::printf("%-30s %8.1f ms [%5.0f..%5.0f] %8.1f ms %6.1f %10.1f MiB   (trace %.1f ms)\n", what.c_str(),
              f.firstContent, f.firstMin, f.firstMax, f.settled, f.laterChanges, f.memoryMiB, f.walkMs);
  if (f.endless > 0) {
    std::printf("  %d start(s) still changing after %lld s\n", f.endless, static_cast<long long>(kWatchMax.count()));
  }
}

void ratios(const Figures& prog, const Figures& base) {
  std::printf("%-30s %8.2fx %17s %8.2fx %6s %10.2fx\n", "  to the minimal window", prog.firstContent / base.firstContent,
              "", prog.settled / base.settled, "", prog.memoryMiB / base.memoryMiB);
}

void printStart(const char* who, int i, const Start& s) {
  std::printf("    %-8s #%d first content %7.1f ms, settled %7.1f ms, %d later change(s), %d frames, %.1f MiB\n", who,
              i, s.firstContent, s.settled, s.laterChanges, s.frames, static_cast<double>(s.privateKB) / 1024);
}

struct Options {
  int runs = 10;
  bool quick = false;
  bool samples = false;
  std::string lumvane = LUMVANE_BINARY;
  std::string sim = SIM_BINARY;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
      o.runs = 2;
    } else if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--samples") {
      o.samples = true;
    } else if (a == "--lumvane" && i + 1 < argc) {
      o.lumvane = argv[++i];
    } else if (a == "--sim" && i + 1 < argc) {
      o.sim = argv[++i];
    } else {
      die("usage: bench_startup [--quick] [--runs N] [--samples] [--lumvane PATH] [--sim PATH]");
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--minimal-window") == 0) {
    return minimalWindow(argv[0], argc == 3 && std::strcmp(argv[2], "--companion") == 0);
  }
  const auto began = std::chrono::steady_clock::now();
  const Options opt = parse(argc, argv);
  bench::setProgramName("bench_startup");
  bench::ensureSession(argc, argv, kReexecMark);

  const std::string dir = bench::tempDir("bench-startup");
  std::filesystem::create_directories(dir + "/config");
  const std::string self = bench::self();
  const std::vector<std::string> drop = {"LUMVANE_START_SECTION", "SSH_CONNECTION", "GDK_BACKEND", kReexecMark};
  std::map<std::string, std::string> common = {{"GSK_RENDERER", "cairo"},      {"GDK_DISABLE", "gl"},
                                               {"GTK_A11Y", "none"},           {"ADW_DISABLE_PORTAL", "1"},
                                               {"LUMVANE_FRAME_TRACE", "1"},   {"LUMVANE_CONFIG_DIR", dir + "/config"},
                                               {"XDG_CONFIG_HOME", dir + "/config"}};

  std::printf("Start-up, window 1180x760, renderer cairo (GDK_DISABLE=gl), %d starts of each, medians%s\n", opt.runs,
              opt.quick ? " (quick)" : "");
  std::printf("%-30s %11s %14s %11s %6s %14s\n", "", "first frame", "[min..max]", "settled", "later", "private");
  std::printf("%-30s %11s %14s %11s %6s %14s\n", "", "with content", "", "", "changes", "memory");

  Companion companion;
  startCompanion(companion, self, environment(drop, common));

  struct Scenario {
    const char* name;
    const char* title;
  };
  const Scenario scenarios[] = {{"user", "lumvane, 6 volumes (user)"}, {"many", "lumvane, 200 volumes (many)"}};
  std::map<std::string, std::pair<Figures, Figures>> got;
  for (const Scenario& sc : scenarios) {
    bench::Sim sim = bench::startSim(opt.sim, dir + "/" + sc.name + ".sock", {"--scenario", sc.name});
    sim.rpc->close();
    auto env = common;
    env["ZORVA_AGENT_SOCKET"] = sim.socket;
    const auto progEnv = environment(drop, env);
    const auto baseEnv = environment(drop, common);
    std::string log;
    // One start of each first, not counted: the files they read come from
    // the page cache in every counted start.
    runOnce({self, "--minimal-window"}, baseEnv, nullptr);
    runOnce({opt.lumvane}, progEnv, nullptr);
    std::vector<Start> base, prog;
    for (int i = 0; i < opt.runs; ++i) {
      base.push_back(runOnce({self, "--minimal-window"}, baseEnv, nullptr));
      prog.push_back(runOnce({opt.lumvane}, progEnv, i == 0 ? &log : nullptr));
      if (opt.samples) {
        printStart("minimal", i, base.back());
        printStart("lumvane", i, prog.back());
      }
    }
    bench::stopSim(sim);
    const Figures b = figures(base), p = figures(prog);
    line(std::string("minimal window (beside ") + sc.name + ")", b);
    line(sc.title, p);
    ratios(p, b);
    if (!log.empty() && opt.samples) std::printf("  lumvane said:\n%s", log.c_str());
    got[sc.name] = {p, b};
  }

  const auto& [user, userBase] = got["user"];
  const auto& [many, manyBase] = got["many"];
  auto verdict = [](bool ok) { return ok ? "met" : "NOT met"; };
  std::printf("\ngoals: first content within %.2fx of the minimal window: %s (6 volumes %.2fx, 200 volumes %.2fx)\n",
              kFirstContentGoal, verdict(user.firstContent <= kFirstContentGoal * userBase.firstContent),
              user.firstContent / userBase.firstContent, many.firstContent / manyBase.firstContent);
  std::printf("       settled in the first frame: %s (later changes: 6 volumes %.1f, 200 volumes %.1f)\n",
              verdict(user.laterChanges == 0 && many.laterChanges == 0), user.laterChanges, many.laterChanges);
  std::printf("       private memory within %.2fx at 6 volumes: %s (%.2fx; 200 volumes %.2fx)\n", kMemoryGoal,
              verdict(user.memoryMiB <= kMemoryGoal * userBase.memoryMiB), user.memoryMiB / userBase.memoryMiB,
              many.memoryMiB / manyBase.memoryMiB);

  std::printf("\n%.1f s in all\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  return 0;
}
