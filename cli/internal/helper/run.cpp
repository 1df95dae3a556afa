/*
 * Turns a verb and its arguments into a request, then prints that request or carries it out. The
 * int-returning run parses the arguments, settles who the caller is, reads secrets for the verbs
 * that take them, builds the request and passes it to runRequest, which systemProcess binds to
 * Run. Run writes the files, then takes the steps in order through runStep, which tests a step's
 * conditions and starts one tool with launch; pump moves that tool's data and reaps it. The stop
 * signal is shared state: a handler sets it, pump forwards it, and Run and waitFor give up on it.
 */
#include "helper/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

namespace helper {
namespace {

constexpr const char* kProgram = "zorva-mount-helper: ";
constexpr const char* kUsage =
    "usage: zorva-mount-helper [--print] "
    "<mount-smb|mount-nfs|iscsi-login|iscsi-logout|iscsi-grow|umount|directory-join|directory-leave> "
    "--key value ...";

// Zero means no stop was asked for, otherwise it holds the latest signal number. It is atomic
// because a signal handler writes it while ordinary code reads it.
std::atomic<int> stopSignal{0};

class NullBuffer : public std::streambuf {
 protected:
  // Returning EOF would mean failure and put the stream in a bad state, so not_eof swaps it for
  // another value.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class NullStream : public std::ostream {
 public:
  // buf_ is not constructed yet when the base is, so the base starts with no buffer, which marks
  // the stream bad. Attaching the buffer with rdbuf afterwards also clears that state.
  NullStream() : std::ostream(nullptr) { rdbuf(&buf_); }

 private:
  NullBuffer buf_;
};

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and the second close could hit an unrelated file.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
  int make() {
    int fds[2];
    // Close-on-exec keeps these ends out of a started tool; the copies that launch makes on 0-2 do
    // not inherit the flag. The result is an errno value, or 0 on success.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    return 0;
  }
};

std::string errnoText(int e) { return std::strerror(e); }

std::string signalText(int sig) {
  // The description is null for a number the library does not know, hence the fallback. SIGTERM
  // gives "terminated" once lowered.
  const char* d = sigdescr_np(sig);
  if (d == nullptr) return "signal " + std::to_string(sig);
  std::string s = d;
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string toolName(const std::vector<std::string>& argv) {
  // A grow step may carry no arguments, because its tool is known only after the mount table has
  // been read.
  if (argv.empty()) return "grow";
  // "/usr/sbin/blkid" has its last slash at 9, so the name starts at 10. Without a slash, npos + 1
  // wraps to 0 and the whole string is kept.
  return argv[0].substr(argv[0].rfind('/') + 1);
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) out += (i ? " " : "") + argv[i];
  return out;
}

// SIGPIPE stays blocked while a tool's input is written, so that a tool
// that stops reading early costs an EPIPE and not the helper's life.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;
  ~PipeSignalBlocked() {
    // A SIGPIPE raised by the failed write is still pending here. It must be taken before the old
    // mask returns, or unblocking would deliver it. The zero timeout means this never waits.
    if (hit_) {
      const timespec none{0, 0};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void hit() { hit_ = true; }

 private:
  sigset_t pipe_{}, old_{};
  bool hit_ = false;
};

// How a started tool ended, or why it did not start.
struct Outcome {
  // Both error fields hold errno values, 0 meaning none. status is the raw waitpid value and
  // counts only when both are 0.
  int startError = 0;
  int status = 0;
  int waitError = 0;
};

// Copies what the pipe holds now; closes it at its end.
void drain(Fd& fd, std::ostream& to) {
  char buf[8192];
  while (fd.open()) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      to.write(buf, n);
      to.flush();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The descriptor is non-blocking, so this means "empty for now" and it stays open for the
      // next round. End of file and real errors close it below, which is what lets the loop in
      // pump finish.
      return;
    } else {
      fd.reset();
    }
  }
}

// done belongs to the caller, so a write cut short by a full pipe resumes at the right byte on the
// next call.
void feed(Fd& fd, std::string_view input, std::size_t& done, PipeSignalBlocked& guard) {
  while (done < input.size()) {
    const ssize_t n = ::write(fd.get(), input.data() + done, input.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      if (errno == EPIPE) guard.hit();
      break;
    }
  }
  // Reached when everything is written or the write failed for good. Closing the pipe is what
  // gives the tool its end of input.
  fd.reset();
}

void forwardStop(pid_t pid, bool& forwarded) {
  const int sig = stopSignal.load();
  // The flag limits this to one signal per tool. stopSignal itself is left set, so Run still sees
  // the stop after the tool has ended.
  if (sig != 0 && !forwarded) {
    ::kill(pid, sig);
    forwarded = true;
  }
}

// Copies the tool's output and feeds its input until it ends. Once the tool
// has ended, output still held open by something it left behind is not
// waited for.
Outcome pump(pid_t pid, Fd& in, Fd& out, Fd& err, std::string_view input, std::ostream& o, std::ostream& e) {
  PipeSignalBlocked guard;
  // With blocking pipes the two sides could deadlock: the tool stuck writing output nobody reads
  // while the helper is stuck writing its input.
  for (Fd* fd : {&in, &out, &err}) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  // With nothing to send, the tool sees end of input at once instead of waiting for it.
  if (input.empty()) in.reset();
  bool exited = false, forwarded = false;
  Outcome r;
  while (in.open() || out.open() || err.open()) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out.open()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.open()) fds[n++] = {err.get(), POLLIN, 0};
    if (in.open()) fds[n++] = {in.get(), POLLOUT, 0};
    // The 100 ms limit makes the loop reach waitpid even when no pipe stirs, for example when the
    // tool has ended but a child of it still holds the output open. An interrupted poll is not an
    // error, since a stop signal causes one.
    if (::poll(fds, n, 100) < 0 && errno != EINTR) break;
    forwardStop(pid, forwarded);
    drain(out, o);
    drain(err, e);
    if (in.open()) feed(in, input, done, guard);
    const pid_t w = ::waitpid(pid, &r.status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      if (w < 0) r.waitError = errno;
      exited = true;
      // The tool may have written between the drain above and its exit, so the pipes are emptied
      // once more before leaving.
      drain(out, o);
      drain(err, e);
      break;
    }
  }
  // Gets here unreaped if every pipe closed while the tool still runs, or if poll failed. The wait
  // now blocks; a stop signal breaks it with EINTR and is then passed on.
  while (!exited) {
    if (::waitpid(pid, &r.status, 0) == pid) break;
    if (errno != EINTR) {
      r.waitError = errno;
      break;
    }
    forwardStop(pid, forwarded);
  }
  return r;
}

// Starts argv[0] directly, never through a shell, with only PATH and LANG
// in its environment, default signal handling and no descriptor but 0-2.
Outcome launch(const std::vector<std::string>& argv, const std::optional<std::string>& input, std::ostream& o,
               std::ostream& e) {
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    // A pipe that cannot be made is reported as a failed start. Those already made are closed by
    // their destructors.
    if (const int rc = p->make(); rc != 0) return {rc, 0, 0};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err.write.get(), 2);
  // The actions run in the order added, so this must follow the three dup2 calls: it closes the
  // original pipe ends along with anything else the helper has open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The actions of these two signals cannot be changed, so they are left out of the set to reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> av;
  // These pointers borrow from argv, which must stay unchanged until the spawn returns.
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  char* env[] = {const_cast<char*>(kToolPath), const_cast<char*>(kToolLang), nullptr};
  pid_t pid = 0;
  // argv must not be empty, and argv[0] is used as a path as it stands, with no search through
  // PATH.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, av.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The helper must drop its copies of the tool's ends. While it held the write ends, out and err
  // would never reach end of file, and while it held the read end, writing to a tool that had gone
  // would not give EPIPE.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) return {rc, 0, 0};
  return pump(pid, in.write, out.read, err.read, input ? std::string_view(*input) : "", o, e);
}

// The failure text of an outcome, or nothing when it counts as success.
std::optional<std::string> failure(const Outcome& r, const std::string& path, const std::vector<int>& ignore) {
  if (r.startError != 0) return "start " + path + ": " + errnoText(r.startError);
  if (r.waitError != 0) return "wait for " + path + ": " + errnoText(r.waitError);
  // Stays -1 for a tool killed by a signal, so such an end is not mistaken for exit status 0. With
  // 32 in ignore, exit 32 counts as success; otherwise it gives "exit status 32".
  int code = -1;
  if (WIFEXITED(r.status)) code = WEXITSTATUS(r.status);
  if (code == 0) return std::nullopt;
  for (int c : ignore) {
    if (c == code) return std::nullopt;
  }
  if (WIFSIGNALED(r.status)) return "signal: " + signalText(WTERMSIG(r.status));
  return "exit status " + std::to_string(code);
}

std::optional<Error> interrupted() {
  if (const int sig = stopSignal.load(); sig != 0) return Error{"interrupted (signal: " + signalText(sig) + ")"};
  return std::nullopt;
}

// blkid exits 0 when it finds a signature and 2 when it finds none.
std::optional<Error> blankCheck(const std::string& dev, std::ostream& err, bool& skip) {
  NullStream null;
  const Outcome r = launch({"/usr/sbin/blkid", "-p", dev}, std::nullopt, null, null);
  // The exit status means something only if blkid started, was reaped and exited by itself.
  const bool ended = r.startError == 0 && r.waitError == 0 && WIFEXITED(r.status);
  if (ended && WEXITSTATUS(r.status) == 0) {
    // A signature means the device already holds something, so the caller must leave the step out.
    skip = true;
    return std::nullopt;
  }
  if (ended && WEXITSTATUS(r.status) == 2) {
    err << kProgram << dev << " is blank; making its filesystem" << std::endl;
    return std::nullopt;
  }
  // Any other result is an error and is not taken as blank, since the step that follows could
  // overwrite data.
  return Error{"blkid " + dev + ": " + failure(r, "/usr/sbin/blkid", {}).value_or("failed")};
}

// 5000 ms gives "5 s", while 1500 ms stays "1500 ms" because it is not a whole number of seconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::optional<Error> waitFor(const std::string& path, const RunOptions& opts) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + opts.waitLimit;
  for (;;) {
    struct stat st{};
    // The path is tested before the deadline, so one that already exists passes even with a limit
    // of zero.
    if (::stat(path.c_str(), &st) == 0) return std::nullopt;
    if (auto e = interrupted()) return e;
    if (std::chrono::steady_clock::now() > deadline) {
      return Error{path + " did not appear within " + durationText(opts.waitLimit)};
    }
    std::this_thread::sleep_for(opts.waitEvery);
  }
}

Result<std::vector<std::string>> growTool(const std::string& mp, std::ostream& err, const RunOptions& opts) {
  // An unreadable mount table also gives an empty source, and so the same error as a path that is
  // not mounted.
  const auto [source, type] = mountSource(mp, opts.mountTable);
  if (source.empty()) return Error{mp + " is not mounted"};
  std::vector<std::string> argv;
  if (type == "ext4" || type == "ext3" || type == "ext2") {
    // resize2fs is given the device, while the xfs and btrfs tools are given the mount point.
    argv = {"/usr/sbin/resize2fs", source};
  } else if (type == "xfs") {
    argv = {"/usr/sbin/xfs_growfs", mp};
  } else if (type == "btrfs") {
    argv = {"/usr/bin/btrfs", "filesystem", "resize", "max", mp};
  } else {
    return Error{mp + ": a " + type + " filesystem is not grown here"};
  }
  err << kProgram << "growing " << mp << " (" << type << " on " << source << ")" << std::endl;
  return argv;
}

// One step; name becomes what the step is called in messages.
std::optional<Error> runStep(std::ostream& out, std::ostream& err, const Step& step, const RunOptions& opts,
                             std::string& name) {
  // Set before any return, so that an early failure can still be named. A grow step is called
  // "grow" until its tool is known.
  name = toolName(step.Argv);
  if (!step.OnlyIfBlank.empty()) {
    bool skip = false;
    if (auto e = blankCheck(step.OnlyIfBlank, err, skip)) return e;
    if (skip) return std::nullopt;
  }
  // A step left out by a condition counts as success. The conditions come before the wait, so a
  // skipped step never waits for its path.
  if (!step.OnlyIfMounted.empty() && !isMounted(step.OnlyIfMounted, opts.mountTable)) return std::nullopt;
  if (!step.WaitFor.empty()) {
    if (auto e = waitFor(step.WaitFor, opts)) return e;
  }
  std::vector<std::string> argv = step.Argv;
  if (!step.GrowFS.empty()) {
    auto tool = growTool(step.GrowFS, err, opts);
    if (!tool.ok()) return Error{tool.error()};
    argv = std::move(tool.value());
    name = toolName(argv);
  }
  // launch and failure both read argv[0], so an empty list must stop here.
  if (argv.empty()) return Error{"no tool to run"};
  const Outcome r = launch(argv, step.Stdin, out, err);
  if (auto f = failure(r, argv[0], step.IgnoreExit)) return Error{*f};
  return std::nullopt;
}

std::optional<Error> makeDirs(const std::string& dir) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Makes each parent in turn: for "/a/b" the search from 1 finds 2 and makes "/a", then finds
    // nothing and makes "/a/b", and npos ends the loop.
    pos = dir.find('/', pos + 1);
    prefix = dir.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int e = errno;
    struct stat st{};
    // errno was saved first because stat may change it. stat follows links, so a link to a
    // directory is accepted.
    if (e == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error{"mkdir " + prefix + ": " + errnoText(e == EEXIST ? ENOTDIR : e)};
  }
  return std::nullopt;
}

// A new file is made 0600; an existing one keeps its mode. Links and
// anything but a regular file are refused, since the helper runs as root.
std::optional<Error> writeFile(const std::string& path, const std::string& bytes) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // hanging on a FIFO with no reader.
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // O_EXCL makes success mean that this call created the file, which decides below between setting
  // the mode, truncating and removing.
  int raw = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  const bool fresh = raw >= 0;
  if (!fresh && errno == EEXIST) raw = ::open(path.c_str(), flags);
  if (raw < 0) return Error{"open " + path + ": " + errnoText(errno)};
  Fd fd(raw);
  struct stat st{};
  // Checks the open descriptor and not the path, so the file checked is the file written even if
  // the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Error{"open " + path + ": not a regular file"};
  // The umask may have taken bits off the mode given to open, so a new file is set to 0600 again.
  // An existing file is emptied only now that it is known to be a regular one.
  if ((fresh && ::fchmod(fd.get(), 0600) != 0) || (!fresh && ::ftruncate(fd.get(), 0) != 0)) {
    return Error{"open " + path + ": " + errnoText(errno)};
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before unlink can overwrite it. Only a file created by this call is removed.
      const int e = errno;
      if (fresh) ::unlink(path.c_str());
      return Error{"write " + path + ": " + errnoText(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<Error> writeFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    const auto slash = path.rfind('/');
    // "/etc/x" has its last slash at 4, so "/etc" is made first. For "/x" the slash is at 0 and
    // there is no parent to make.
    if (slash != std::string::npos && slash > 0) {
      if (auto e = makeDirs(path.substr(0, slash))) return e;
    }
    if (auto e = writeFile(path, bytes)) return e;
  }
  return std::nullopt;
}

// Runs the clean-up steps when it goes out of scope, however that happens.
class CleanupGuard {
 public:
  // Keeps references only, so the steps and options must outlive the guard.
  CleanupGuard(const std::vector<Step>& steps, const RunOptions& opts) : steps_(steps), opts_(opts) {}
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  ~CleanupGuard() {
    // A stop request must not cut the clean-up short: its tools are not
    // sent the signal that ended the steps.
    const int stop = stopSignal.exchange(0);
    NullStream null;
    for (const auto& s : steps_) {
      try {
        run(null, null, s, opts_);
      } catch (...) {  // clean-up failures are silent
      }
    }
    // Puts the earlier stop back for code that looks afterwards. Zero is not stored, as that would
    // wipe out a signal that arrived during the clean-up.
    if (stop != 0) stopSignal.store(stop);
  }

 private:
  const std::vector<Step>& steps_;
  const RunOptions& opts_;
};

std::vector<std::vector<std::string>> mountTableLines(const std::string& table, bool& readable) {
  std::ifstream in(table);
  // Taken right after opening, because reading to the end leaves the stream in a failed state too.
  readable = static_cast<bool>(in);
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // A blank line gives an empty list, so callers must check the size before they index.
    lines.push_back(std::move(f));
  }
  return lines;
}

// Does no more than the atomic store, as very few calls are allowed inside a signal handler.
void handleStop(int sig) { stopSignal.store(sig); }

// For the other verbs standard input is left unread, so they do not block on an open terminal or
// pipe.
bool readsSecrets(const std::string& verb) {
  return verb == "mount-smb" || verb == "iscsi-login" || verb == "directory-join";
}

int fail(std::ostream& err, const std::string& text, int code) {
  err << kProgram << text << std::endl;
  return code;
}

}  // namespace

void installStopHandlers() {
  struct sigaction sa{};
  sa.sa_handler = handleStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocked wait wakes up and passes the signal on
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void requestStop(int sig) { stopSignal.store(sig); }
void clearStop() { stopSignal.store(0); }

std::optional<Error> run(std::ostream& out, std::ostream& err, const Step& step, const RunOptions& opts) {
  std::string name;
  return runStep(out, err, step, opts, name);
}

std::optional<Error> Run(const Request& req, std::ostream& out, std::ostream& err, const RunOptions& opts) {
  // A stop that came in earlier ends the request before any file is written.
  if (auto e = interrupted()) return e;
  if (auto e = writeFiles(req.Files)) return e;
  // Created after the files, so a failed write returns without clean-up. From here on each way out
  // runs it, after the return value has been made.
  CleanupGuard cleanup(req.Cleanup, opts);
  for (const auto& step : req.Steps) {
    std::string name;
    auto e = runStep(out, err, step, opts, name);
    if (e && !step.Optional) return Error{name + ": " + e->text};
    if (e) err << kProgram << name << " failed (continuing): " << e->text << std::endl;
    // Checked even after a step that succeeded or was optional, so that a stop which ended an
    // optional tool does not lead on to the next step.
    if (auto stop = interrupted()) return stop;
  }
  return std::nullopt;
}

bool isMounted(const std::string& path, const std::string& mountTable) {
  bool readable = false;
  const auto lines = mountTableLines(mountTable, readable);
  if (!readable) return true;  // unknown counts as mounted, so nothing is skipped that should not be
  for (const auto& f : lines) {
    if (f.size() >= 2 && f[1] == path) return true;
  }
  return false;
}

std::pair<std::string, std::string> mountSource(const std::string& mountPoint, const std::string& mountTable) {
  bool readable = false;
  for (const auto& f : mountTableLines(mountTable, readable)) {
    if (f.size() >= 3 && f[1] == mountPoint) return {f[0], f[2]};
  }
  // Two empty strings stand for no matching line as well as for a table that could not be read.
  return {};
}

std::vector<std::string> mask(const std::vector<std::string>& argv) {
  std::vector<std::string> out = argv;
  // Starting at 2 keeps i - 2 in range. In {"tool", "-n", "auth.password", "-v", "abc"} index 4 is
  // hidden, because index 3 is "-v" and index 2 contains "password".
  for (std::size_t i = 2; i < argv.size(); ++i) {
    if (argv[i - 1] == "-v" && argv[i - 2].find("password") != std::string::npos) out[i] = "<secret>";
  }
  return out;
}

void Print(const Request& req, std::ostream& out) {
  for (const auto& s : req.Steps) {
    // A grow step is described in words, since its command depends on the mount table at run time.
    // Standard input and file contents are not printed.
    std::string line = s.GrowFS.empty() ? joined(mask(s.Argv)) : "grow the filesystem mounted at " + s.GrowFS;
    if (!s.OnlyIfBlank.empty()) line += "   # only if the device is blank";
    out << line << '\n';
  }
  for (const auto& s : req.Cleanup) out << "cleanup: " << joined(mask(s.Argv)) << '\n';
  out.flush();
}

Process systemProcess() {
  Process p;
  p.in = &std::cin;
  p.out = &std::cout;
  p.err = &std::cerr;
  p.lookup = [](std::int64_t uid) { return lookupPrimaryGroup(uid); };
  p.uid = ::getuid();
  p.gid = ::getgid();
  p.euid = ::geteuid();
  p.runRequest = [](const Request& r, std::ostream& o, std::ostream& e) { return Run(r, o, e); };
  return p;
}

int run(const std::vector<std::string>& argv, const Process& proc) {
  std::ostream& err = *proc.err;
  std::vector<std::string> args = argv;
  const bool print = !args.empty() && args[0] == "--print";
  if (print) args.erase(args.begin());
  if (args.empty()) {
    err << kUsage << std::endl;
    return kExitUsage;
  }
  const std::string verb = args[0];
  const auto parsed = ParseArgs(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!parsed.ok()) return fail(err, parsed.error(), kExitUsage);
  auto caller = CallerFromEnv(proc.lookup);
  if (!caller.ok() && !print) return fail(err, caller.error(), kExitCaller);
  // Printing changes nothing, so it goes on without a known caller, using the process's own ids,
  // or 1000 for both when it runs as root.
  if (!caller.ok()) caller = proc.uid == 0 ? Caller{1000, 1000} : Caller{proc.uid, proc.gid};
  Secrets secrets;
  if (readsSecrets(verb)) secrets = ReadSecrets(*proc.in);
  const auto req = Build(verb, parsed.value(), caller.value().uid, caller.value().gid, secrets[0], secrets[1],
                         secrets[2]);
  if (!req.ok()) return fail(err, req.error(), kExitUsage);
  if (print) {
    Print(req.value(), *proc.out);
    return kExitOK;
  }
  // Tested only after parsing and building, so that print mode works for any user and usage errors
  // are reported first. Nothing reaches runRequest without root.
  if (proc.euid != 0) {
    err << kProgram << "not root -- it is started through pkexec, never by hand" << std::endl;
    return kExitCaller;
  }
  if (auto e = proc.runRequest(req.value(), *proc.out, err)) return fail(err, e->text, kExitFailed);
  return kExitOK;
}

}  // namespace helper
