#include "gui/core/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>

#include "agent/utf8.h"
#include "lumvane/build_config.h"

extern char** environ;

namespace gui {

namespace {

// The output kept of one run: a runaway updater must not fill the memory,
// and only the end of it is ever shown.
constexpr size_t kKeptOutput = 1 << 20;
constexpr size_t kShownTail = 400;

std::mutex& hooksMu() {
  static std::mutex mu;
  return mu;
}
Runner& runnerHook() {
  static Runner r;
  return r;
}
ExecStep& execHook() {
  static ExecStep e;
  return e;
}
std::vector<std::string>& savedArgs() {
  static std::vector<std::string> a;
  return a;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
  RunResult out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = agent::Error::system("cannot start " + program, errno);
    return out;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(all);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    out.error = agent::Error::system("cannot start " + program, spawned);
    return out;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.output.append(buf, static_cast<size_t>(n));
    if (out.output.size() > 2 * kKeptOutput) out.output.erase(0, out.output.size() - kKeptOutput);
  }
  ::close(fds[0]);
  if (out.output.size() > kKeptOutput) out.output.erase(0, out.output.size() - kKeptOutput);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      out.error = agent::Error("waiting for " + program + " failed");
      return out;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    out.error = agent::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    out.error = agent::Error("killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return out;
}

bool sudoWantsPassword(std::string_view output, const std::optional<agent::Error>& error) {
  // A program that never started carries the system error that stopped it.
  if (error && agent::systemError(*error)) return true;
  const std::string text = lower(output);
  for (const char* phrase : {"password is required", "a terminal is required", "not in the sudoers", "may not run sudo"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

RunResult runUpdate(const Runner& run, const std::string& updater) {
  RunResult sudo = run("sudo", {"-n", updater});
  if (!sudo.error) return sudo;
  if (!sudoWantsPassword(sudo.output, sudo.error)) {
    sudo.error = agent::Error::wrap("sudo", *sudo.error);
    return sudo;
  }
  RunResult pk = run("pkexec", {updater});
  if (pk.error) pk.error = agent::Error::wrap("pkexec", *pk.error);
  return pk;
}

std::string updaterPath() { return lumvane::build::updaterPath; }

std::string installFailure(const RunResult& r) {
  // The output is whatever the updater printed: cut on a character and
  // made valid, since it ends up in a label.
  const std::string_view tail = agent::tailBytes(trimmed(r.output), kShownTail);
  return agent::validUtf8("apt: " + (r.error ? r.error->text() : std::string()) + "\n" + std::string(tail));
}

Runner updateRunner() {
  std::lock_guard g(hooksMu());
  if (runnerHook()) return runnerHook();
  return runProgram;
}

void setUpdateRunnerForTesting(Runner run) {
  std::lock_guard g(hooksMu());
  runnerHook() = std::move(run);
}

void saveRestartArgs(std::vector<std::string> args) {
  std::lock_guard g(hooksMu());
  savedArgs() = std::move(args);
}

void restartSelf() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  std::string path(buf, static_cast<size_t>(n));
  // An update replaces the file under the running program; the link then
  // names the old one as deleted, while the path holds the new version.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.erase(path.size() - kDeleted.size());
  std::vector<std::string> args;
  ExecStep step;
  {
    std::lock_guard g(hooksMu());
    args = savedArgs();
    step = execHook();
  }
  if (args.empty()) args.push_back(path);
  if (step) {
    step(path, args);
    return;
  }
  std::vector<char*> argv = argvOf(args);
  ::execv(path.c_str(), argv.data());
}

void setExecForTesting(ExecStep step) {
  std::lock_guard g(hooksMu());
  execHook() = std::move(step);
}

}  // namespace gui
