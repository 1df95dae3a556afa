/*
 * Sets up the surroundings a benchmark runs in and ends the process with a message when a step
 * fails. ensureSession may replace the process through exec, so it belongs before any state worth
 * keeping, such as temporary folders or a started agent. startSim hands the caller a process and
 * an open connection, and stopSim gives both back. The folders of tempDir gather in one list that
 * an exit handler empties.
 */
#include "benchkit.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace bench {

namespace {

const char* programName = "bench";
std::vector<std::string> tempDirs;

void removeTempDirs() {
  for (const std::string& d : tempDirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

}  // namespace

using namespace std::chrono_literals;

// Keeps the pointer, not a copy, so the text must outlive every later die.
void setProgramName(const char* name) { programName = name; }

void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", programName, what.c_str());
  std::exit(1);
}

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

std::string self() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find this program: " + ec.message());
  return p.string();
}

// The pointers lead into the strings of words, which must stay alive and unchanged while the
// result is used.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (auto& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

void ensureSession(int argc, char** argv, const char* mark) {
  const bool display = set("DISPLAY") || set("WAYLAND_DISPLAY");
  if (display && set("DBUS_SESSION_BUS_ADDRESS")) return;
  if (set(mark)) die("no display or session bus even after starting them");
  setenv(mark, "1", 1);
  std::vector<std::string> words;
  if (!display) words = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
  // With a display but no bus the command is dbus-run-session -- program args; with no display,
  // xvfb-run wraps that same command, even if a bus exists.
  words.insert(words.end(), {"dbus-run-session", "--", self()});
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  auto args = pointers(words);
  // exec discards this process's stdio buffers, so pending output must go out first.
  std::fflush(stdout);
  execvp(args[0], args.data());
  die(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
}

Sim startSim(const std::string& program, const std::string& socket, std::vector<std::string> args) {
  Sim s;
  s.socket = socket;
  std::vector<std::string> words = {program, "--socket", socket, "--quiet"};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = pointers(words);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&s.pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number, so rc is read here rather than errno.
  if (rc != 0) die("cannot start " + program + ": " + std::strerror(rc));
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    // WNOHANG gives 0 while the child runs; an early exit is reported at once instead of after the
    // 10 s.
    if (waitpid(s.pid, nullptr, WNOHANG) == s.pid) die(program + " ended at once");
    if (auto rpc = agent::Dial(socket); rpc) {
      s.rpc = *rpc;
      return s;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(s.pid, SIGTERM);
  die("the stand-in agent did not listen on " + socket);
}

void stopSim(Sim& s) {
  if (s.rpc) s.rpc->close();
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
    // A second call then neither signals nor waits for a pid that may belong to another process.
    s.pid = -1;
  }
}

std::string tempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) die(std::string("mkdtemp: ") + std::strerror(errno));
  // Registered once, with the first folder; the handler then removes every folder listed by exit.
  if (tempDirs.empty()) std::atexit(removeTempDirs);
  tempDirs.push_back(tmpl);
  return tmpl;
}

bool pumpUntil(const std::function<bool()>& pred, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  // Wakes the blocking iteration so the deadline is seen.
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = pred();
  while (!ok && Clock::now() < deadline) {
    // Blocks until a source is ready, at the latest the 5 ms tick. The deadline is checked between
    // iterations, so a slow callback can overrun it.
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(tick);
  return ok;
}

void pumpFor(Clock::duration d) {
  const auto until = Clock::now() + d;
  // The predicate ends the wait: for 200 ms it holds at the first wake after 200 ms, well before
  // the 1.2 s timeout.
  pumpUntil([&] { return Clock::now() >= until; }, d + 1s);
}

}  // namespace bench
