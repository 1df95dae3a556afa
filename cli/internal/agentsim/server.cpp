/*
 * Speaks JSON-RPC 2.0 over a Unix socket, one JSON text per line. listen() starts an acceptor
 * thread, which gives each connection a reader in serve(), and dispatch() gives each request its
 * own thread, so replies may leave in another order than the requests came and are matched by id.
 * call() applies the configured delay and failure before it looks up the handler. Events published
 * by the State reach subscribed connections through broadcast(). stop() ends the acceptor first,
 * then the readers, and each reader waits for its own requests.
 */
#include "agentsim/server.h"

#include "agent/agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <utility>

#include "agentsim/account.h"
#include "agentsim/accountops.h"
#include "agentsim/admin.h"
#include "agentsim/appliance.h"
#include "agentsim/engineops.h"
#include "agentsim/auth.h"
#include "agentsim/exports.h"
#include "agentsim/history.h"
#include "agentsim/hubs.h"
#include "agentsim/hw.h"
#include "agentsim/keys.h"
#include "agentsim/methods.h"
#include "agentsim/misc.h"
#include "agentsim/mount.h"
#include "agentsim/points.h"
#include "agentsim/settings.h"
#include "agentsim/stores.h"
#include "agentsim/vm.h"
#include "agentsim/volumeops.h"
#include "agentsim/volumes.h"
#include "edition/edition.h"

namespace agentsim {

namespace {

// Answers under way on one connection; a client that floods waits for room.
constexpr int kMaxInFlight = 256;
// A peer that reads nothing for this long is dropped rather than let it
// stall every writer behind it.
constexpr int kSendTimeoutSeconds = 30;

// Reads errno when called, so nothing that may change it should come between the failed call and
// this one.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Without an indent the text stays on one line, and line breaks inside strings are escaped, so a
// newline can mark the end of a message. Invalid UTF-8 is replaced instead of throwing.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Writes either an error or a result, never both; the error's data is left out when null.
std::string replyLine(const json& id, const Reply& r) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + dump(id);
  if (r.error) {
    json e = {{"code", r.error->code}, {"message", r.error->message}};
    if (!r.error->data.is_null()) e["data"] = r.error->data;
    line += R"(,"error":)" + dump(e);
  } else {
    line += R"(,"result":)" + dump(r.result);
  }
  return line + "}\n";
}

// Makes the missing directories above the socket, private to this user, and
// refuses a place where another user could swap the socket: every directory
// above it belongs to root or to us and none is open for others to write
// (unless sticky), and the one that holds it is open to nobody else at all.
void prepareDirectory(const std::string& socketPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(fs::path(socketPath)).parent_path();
  std::error_code ec;
  std::vector<fs::path> missing;
  // Collects from the deepest directory upwards and the loop below creates in reverse. With only
  // /a present, /a/b/c/sock lists /a/b/c and /a/b, and /a/b is made first. The root is its own
  // parent, which ends the walk.
  for (fs::path d = dir; !d.empty() && !fs::exists(d, ec); d = d.parent_path()) {
    missing.push_back(d);
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made the directory in the meantime; the checks below then judge it
    // like the rest.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(errnoText(it->string()));
  }
  const uid_t me = ::geteuid();
  for (fs::path d = dir;; d = d.parent_path()) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) throw std::runtime_error(errnoText(d.string()));
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(d.string() + " is not a directory");
    // The directory holding the socket must be ours, and even root's will not do; root may own
    // those above it, as it does /home.
    if (st.st_uid != me && (d == dir || st.st_uid != 0)) {
      throw std::runtime_error(d.string() + " belongs to another user; the socket cannot be kept safe there");
    }
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Looks at the write bits for group and others. /tmp with mode 1777 passes as a directory
    // further up but is refused as the one holding the socket.
    if (othersWrite && (d == dir || !(st.st_mode & S_ISVTX))) {
      throw std::runtime_error(d.string() + " is open to other users; the socket cannot be kept safe there");
    }
    if (d == d.parent_path()) break;
  }
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the closing zero, which the zeroed struct already supplies, as memcpy
  // copies the text alone.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("the socket path must be 1 to " + std::to_string(sizeof addr.sun_path - 1) +
                             " bytes long: " + path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

const sockaddr* asSockaddr(const sockaddr_un& a) { return reinterpret_cast<const sockaddr*>(&a); }

// A socket file left by an agent that is gone goes; a live one, or anything
// that is not a socket, stays.
void clearStaleSocket(const std::string& path) {
  struct stat st {};
  // Nothing at the path means nothing to clear. lstat does not follow a symbolic link, so a link
  // counts as not a socket and is refused.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(path + " exists and is not a socket; it is left as it is");
  const sockaddr_un addr = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errnoText("socket"));
  // Connecting is the test: a socket file whose listener has gone refuses the connection.
  const bool live = ::connect(fd, asSockaddr(addr), sizeof addr) == 0;
  ::close(fd);
  if (live) throw std::runtime_error("an agent already listens at " + path);
  if (::unlink(path.c_str()) != 0) throw std::runtime_error(errnoText("removing the stale socket " + path));
}

}  // namespace

// Shared between the server's list and the threads working on it, so it lives until the last of
// them lets go. wmu guards writing, tmu the tasks, and the server's connsMu_ the closing.
struct Server::Conn {
  // Closed only at the end of serve(), under connsMu_ and together with setting closed. Others
  // check closed under that lock first, as the number may be reused afterwards.
  int fd = -1;
  int id = 0;
  std::mutex wmu;  // one whole line on the socket at a time
  bool broken = false;  // under wmu
  std::atomic<bool> subscribed{false};
  bool closed = false;  // under the server's connsMu_
  std::atomic<bool> finished{false};
  std::thread reader;

  struct Task {
    std::thread thread;
    bool done = false;
  };
  std::mutex tmu;
  std::condition_variable tcv;
  // A list, because each task's thread keeps a reference to its entry, and entries of a list stay
  // in place while others come and go.
  std::list<Task> tasks;  // under tmu
  // Falls as soon as a request is finished, whereas its entry in tasks stays until reapTasks joins
  // the thread.
  int running = 0;        // under tmu

  bool writeLine(const std::string& line) {
    std::lock_guard g(wmu);
    if (broken) return false;
    std::size_t sent = 0;
    while (sent < line.size()) {
      // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error instead of a signal that would end the process; a send timeout also comes
      // back as an error and breaks the connection.
      ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Half a line is worse than none: end the connection.
        broken = true;
        ::shutdown(fd, SHUT_RDWR);
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Joins the tasks that are done; with lk held.
  void reapTasks() {
    for (auto it = tasks.begin(); it != tasks.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      // Cannot deadlock although tmu is held: a task sets done under tmu, so once it is seen here
      // the thread has let go of the lock and has only to end.
      it->thread.join();
      it = tasks.erase(it);
    }
  }
};

Methods standardMethods() {
  Methods m;
  addAuth(m);
  addAccount(m);
  addVm(m);
  addVolumes(m);
  addAppliance(m);
  addMount(m);
  addMisc(m);
  addVolumeOps(m);
  addSettings(m);
  addKeys(m);
  addHistory(m);
  addPoints(m);
  addHardware(m);
  addAccountOps(m);
  addEngineOps(m);
  addStores(m);
  addExports(m);
  addHubs(m);
  addAdmin(m);
  addMethodList(m);  // last: it describes the others
  return m;
}

// The desktop program's own rule, so both ends meet without options.
std::string defaultSocketPath() { return agent::SocketPath(); }

std::string faultMessage(std::string_view method, int code) {
  if (code == kKeyNeeded) return "the customer-held key of this volume is needed";
  if (code == kTrustCA) return "the control plane signs with its own certificate authority; trust it first";
  return std::string(method) + " failed (simulated fault " + std::to_string(code) + ")";
}

// Only a reference to the state is kept, so the state must outlive the server.
Server::Server(State& state, Methods methods, Options options)
    : state_(state), methods_(std::move(methods)), options_(std::move(options)) {}

Server::~Server() { stop(); }

// Checks the path's length before touching the file system, then prepares the directory and clears
// an old socket before binding. The members are set only once the socket listens, so a failure up
// to then leaves listenFd_ unset.
void Server::listen(const std::string& path) {
  if (listenFd_ >= 0) throw std::runtime_error("already listening at " + path_);
  const sockaddr_un addr = addressOf(path);
  prepareDirectory(path);
  clearStaleSocket(path);
  if (!options_.logPath.empty()) {
    log_ = std::fopen(options_.logPath.c_str(), "ae");
    if (!log_) throw std::runtime_error(errnoText(options_.logPath));
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errnoText("socket"));
  // Only this user may connect, from the first moment the file exists.
  const mode_t old = ::umask(0177);
  // The mask makes the file's mode 0600. It applies to the whole process, so it is put back at
  // once, with bind's errno saved before umask and close can change it.
  const int bound = ::bind(fd, asSockaddr(addr), sizeof addr);
  const int bindErr = errno;
  ::umask(old);
  if (bound != 0) {
    ::close(fd);
    errno = bindErr;
    throw std::runtime_error(errnoText("binding " + path));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || ::listen(fd, 128) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    // Built before the cleanup, which could overwrite errno.
    const std::string why = errnoText("listening at " + path);
    ::close(fd);
    ::unlink(path.c_str());
    throw std::runtime_error(why);
  }
  // Device and inode identify the file just made; stop() compares them before it removes anything
  // at the path.
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  listenFd_ = fd;
  path_ = path;
  // Set before the acceptor starts, so the first client to subscribe already gets events.
  state_.setPublisher([this](const std::string& event, const json& payload) { broadcast(event, payload); });
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void Server::stop() {
  {
    // The flags change under the lock that waitUnlessStopping waits with, so a delayed request
    // cannot miss the wake-up. A second call, such as the destructor's after an explicit stop,
    // returns here.
    std::lock_guard g(stopMu_);
    if (stopped_) return;
    stopping_ = stopped_ = true;
  }
  stopCv_.notify_all();
  if (acceptor_.joinable()) {
    const char byte = 'x';
    // The byte wakes poll at once instead of after its timeout. Once the acceptor is joined, no
    // connection can be added to the list taken below.
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    // Only the socket this server made: another agent may have taken the path since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    state_.interrupt();
  }
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard g(connsMu_);
    for (auto& c : conns_) {
      // Only shuts the socket down, which ends the reader's read; the reader closes the descriptor
      // itself.
      if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
    }
    // The list is taken out so the readers can be joined without connsMu_. Each reader needs that
    // lock to close its connection, so joining under it would deadlock.
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    if (c->reader.joinable()) c->reader.join();
  }
  // Requests may still publish until their readers are joined, so the publisher goes only now. The
  // log is closed last for the same reason.
  state_.setPublisher(nullptr);
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
  if (log_) {
    std::fclose(log_);
    log_ = nullptr;
  }
}

void Server::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The timeout of one second lets finished connections be joined even when no new client comes.
    const int r = ::poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    reapFinished();
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    // Held until the thread is stored. The reader needs this lock before it can finish, so its
    // entry is complete by then.
    std::lock_guard g(connsMu_);
    c->id = ++nextConn_;
    conns_.push_back(c);
    c->reader = std::thread([this, c] { serve(c); });
  }
}

void Server::reapFinished() {
  std::lock_guard g(connsMu_);
  for (auto it = conns_.begin(); it != conns_.end();) {
    // serve() sets finished as its last step and takes no lock after it, so joining here under
    // connsMu_ is brief.
    if ((*it)->finished) {
      (*it)->reader.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

// Cuts the byte stream into lines; buf carries an unfinished line over to the next read, and
// scanned marks how far it was searched for a newline. After "ab\ncd" the line "ab" goes out and
// "cd" stays with scanned at 2; when "e\n" follows, the search starts there and finds "cde".
void Server::serve(const std::shared_ptr<Conn>& c) {
  say("connection " + std::to_string(c->id) + " opened");
  std::string buf;
  std::size_t scanned = 0;
  std::int64_t requests = 0;
  bool dropping = false;
  char chunk[65536];
  while (!dropping) {
    const ssize_t n = ::read(c->fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buf.find('\n', scanned)) != std::string::npos;) {
      std::string line = buf.substr(start, nl - start);
      start = scanned = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Blank lines are neither logged nor counted towards dropAfter.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      logLine(line);
      ++requests;
      dispatch(c, std::move(line));
      // Reading stops after this many requests, but the last one has been handed on and is still
      // answered below. Zero turns the limit off.
      if (options_.dropAfter > 0 && requests >= options_.dropAfter) {
        dropping = true;
        break;
      }
    }
    buf.erase(0, start);
    scanned = buf.size();
  }
  // An unfinished last line is dropped; the answers under way still go out.
  {
    std::unique_lock lk(c->tmu);
    // The descriptor must stay open until every task has written its answer, and the threads must
    // be joined before their entries go.
    c->tcv.wait(lk, [&] { return c->running == 0; });
    c->reapTasks();
  }
  {
    std::lock_guard g(connsMu_);
    c->closed = true;
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
  }
  say("connection " + std::to_string(c->id) + (dropping ? " dropped after " : " closed after ") +
      std::to_string(requests) + " requests");
  c->finished = true;
}

void Server::dispatch(const std::shared_ptr<Conn>& c, std::string line) {
  std::unique_lock lk(c->tmu);
  c->reapTasks();
  // Holds up the reader while 256 requests are under way, so further lines wait in the socket.
  // Waiting releases tmu, which the tasks need to finish.
  c->tcv.wait(lk, [&] { return c->running < kMaxInFlight; });
  ++c->running;
  auto& task = c->tasks.emplace_back();
  // The task marks itself done under tmu, which is held until its thread
  // is stored, so the reaper never sees a done task without one.
  task.thread = std::thread([this, c, &task, line = std::move(line)] {
    // Runs without tmu, so a slow method does not hold up other requests on the connection.
    if (auto out = answer(*c, line)) c->writeLine(*out);
    std::lock_guard g(c->tmu);
    task.done = true;
    --c->running;
    c->tcv.notify_all();
  });
}

std::optional<std::string> Server::answer(Conn& c, const std::string& line) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  const json req = json::parse(line, nullptr, false);
  if (req.is_discarded()) return replyLine(nullptr, Reply::fail(kParseError, "parse error"));
  if (!req.is_object()) return replyLine(nullptr, Reply::fail(kInvalidRequest, "invalid request: not an object"));

  const auto idIt = req.find("id");
  // Only a missing id makes a notification; an id that is present but null still gets a reply.
  const bool notification = idIt == req.end();
  const json id = notification ? json(nullptr) : *idIt;
  const auto m = req.find("method");
  if (m == req.end() || !m->is_string()) {
    return replyLine(id, Reply::fail(kInvalidRequest, "invalid request: method must be a text"));
  }
  const std::string method = m->get<std::string>();
  json params = json::object();
  // Missing or null params become an empty object, so handlers can count on an object.
  if (auto p = req.find("params"); p != req.end() && !p->is_null()) {
    if (!p->is_object()) {
      return notification ? std::nullopt
                          : std::optional(replyLine(id, Reply::fail(kInvalidParams, "invalid params: not an object")));
    }
    params = *p;
  }

  Reply r = call(method, params);
  // Set before the reply is written, so an event may reach the client ahead of it.
  if (method == "events.subscribe" && !r.error) c.subscribed = true;
  // JSON-RPC answers no notification.
  if (notification) return std::nullopt;
  return replyLine(id, r);
}

// The delay comes before the failure, so a method can be set to be slow and then fail. A
// configured failure answers without running the handler, which leaves the state unchanged.
Reply Server::call(const std::string& method, const json& params) {
  if (auto d = options_.delays.find(method); d != options_.delays.end()) {
    if (!waitUnlessStopping(d->second)) return Reply::fail(kFailed, "the agent is stopping");
  }
  if (auto f = options_.failures.find(method); f != options_.failures.end()) {
    Error e{f->second.code, f->second.message.empty() ? faultMessage(method, f->second.code) : f->second.message,
            nullptr};
    // This error also carries a challenge for the address named in the params, or for the default
    // one if none is given.
    if (e.code == kTrustCA) {
      std::string api;
      if (auto a = params.find("api"); a != params.end() && a->is_string()) api = normalizeApi(a->get<std::string>());
      e.data = caChallenge(api.empty() ? defaultApi() : api);
    }
    say("fault: " + method + " answered " + std::to_string(e.code));
    return Reply{nullptr, std::move(e)};
  }
  auto h = methods_.find(method);
  if (h == methods_.end()) return Reply::fail(kMethodNotFound, "method not found: " + method);
  try {
    // The order of the catches matters: json::exception derives from std::exception and would
    // otherwise be reported as an internal error.
    return h->second(state_, params);
  } catch (const Failure& f) {
    return Reply{nullptr, f.error};
  } catch (const json::exception& e) {
    return Reply::fail(kInvalidParams, std::string("invalid params: ") + e.what());
  } catch (const std::exception& e) {
    return Reply::fail(kInternalError, std::string("internal error: ") + e.what());
  }
}

// The line is built once for all subscribers. connsMu_ is held through the writes, so no reader
// can close a descriptor in the middle of one.
void Server::broadcast(const std::string& event, const json& payload) {
  const std::string line = R"({"jsonrpc":"2.0","event":)" + dump(event) + R"(,"result":)" + dump(payload) + "}\n";
  std::lock_guard g(connsMu_);
  for (auto& c : conns_) {
    if (!c->closed && c->subscribed) c->writeLine(line);
  }
}

namespace {

// A pasted key or a store's secret must not land in a file in clear, so
// those members are logged withheld; every other line goes out as it came.
std::string withoutSecrets(const std::string& line) {
  static const std::pair<const char*, const char*> kSecrets[] = {
      {"key.put", "key"}, {"stores.probe", "secret_key"}, {"stores.create", "secret_key"}};
  bool maybe = false;
  // A plain text search spares other lines a second parse. The name may stand anywhere in the
  // line, so the parsed method decides below.
  for (const auto& [method, key] : kSecrets) maybe = maybe || line.find(method) != std::string::npos;
  if (!maybe) return line;
  json req = json::parse(line, nullptr, false);
  if (!req.is_object()) return line;
  auto params = req.find("params");
  if (params == req.end() || !params->is_object()) return line;
  bool changed = false;
  for (const auto& [method, key] : kSecrets) {
    if (req.value("method", json()) != method || !params->contains(key)) continue;
    (*params)[key] = "(withheld)";
    changed = true;
  }
  // A changed line is written anew from the parsed JSON, so its spacing and member order may
  // differ from what was sent.
  return changed ? dump(req) : line;
}

}  // namespace

void Server::logLine(const std::string& line) {
  // Keeps lines from different connections whole. Flushing each one lets a reader of the file see
  // a request as soon as it arrives.
  std::lock_guard g(logMu_);
  if (!log_) return;
  std::fputs(withoutSecrets(line).c_str(), log_);
  std::fputc('\n', log_);
  std::fflush(log_);
}

bool Server::waitUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock lk(stopMu_);
  // wait_for gives the predicate's value, true when stopping, so the result is turned round: true
  // means the full delay has passed.
  return !stopCv_.wait_for(lk, d, [this] { return stopping_; });
}

void Server::say(const std::string& text) {
  if (!options_.say) return;
  // Connections report from their own threads; the lock lets one call into the callback at a time.
  std::lock_guard g(sayMu_);
  options_.say(text);
}

}  // namespace agentsim
