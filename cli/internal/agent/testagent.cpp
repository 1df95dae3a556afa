/*
 * Plays the agent's end of a Unix socket for tests, speaking JSON with one object per line. In
 * scripted use the test accepts a connection into current_ and reads and writes it directly. In
 * served use one thread accepts, and each connection gets a thread that parses lines, records
 * requests in seen_, calls the handler and writes its answer. Those threads wait in slices of 50
 * ms and look at stopping_ in between, so stop() can join them. ReplyingAgent builds on the served
 * form with a handler that returns one stored answer.
 */
#include "agent/testagent.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace agent {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until deadline, for poll.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // poll takes a negative time-out as a wait without end, so a deadline already past becomes 0,
  // which still finds data that has arrived.
  return left < 0 ? 0 : static_cast<int>(left);
}

bool waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, msLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    // A signal just interrupts the wait: the loop polls again with the time that is left, not with
    // the whole time-out.
    if (errno != EINTR) return false;
  }
}

std::string makeDir() {
  std::string base = std::filesystem::temp_directory_path().string();
  // The socket's path must fit into sun_path.
  if (base.size() > 60) base = "/tmp";
  // With a base of 60 bytes, 21 bytes here and 11 for /agent.sock make 92, below the 108 of
  // sun_path on Linux. mkdtemp overwrites the six X in place.
  std::string tmpl = base + "/lumvane-agent-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("TestAgent: mkdtemp: " + std::string(std::strerror(errno)));
  return tmpl;
}

}  // namespace

struct TestAgent::Conn {
  explicit Conn(int f) : fd(f) {}
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  std::optional<std::string> readLine(Clock::time_point deadline) {
    for (;;) {
      // One recv may bring several lines or part of one. When two lines arrive together, the first
      // call returns one and leaves the other in buf for the next call, which then does not touch
      // the socket. A half line also waits there across a time-out.
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return line;
      }
      if (!waitReadable(fd, deadline)) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Tells a closed or failed connection from a time-out, as both return nullopt; serveConn
        // ends on the first and tries again on the second.
        eof = true;
        return std::nullopt;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  bool write(std::string_view bytes) {
    // Held for the whole text, since send may take just a part of it; a reply and a broadcast from
    // two threads could otherwise mix within a line.
    std::lock_guard lk(wmu);
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
      // which by default ends the process.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void shut() { ::shutdown(fd, SHUT_RDWR); }

  const int fd;
  std::string buf;  // read side: one reader only
  bool eof = false;
  std::mutex wmu;
};

TestAgent::TestAgent() {
  dir_ = makeDir();
  path_ = dir_ + "/agent.sock";
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    // Read before close and remove_all, which may change errno.
    const std::string why = std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("TestAgent: listen on " + path_ + ": " + why);
  }
}

TestAgent::~TestAgent() {
  stop();
  current_.reset();
  ::close(listenFd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool TestAgent::accept(std::chrono::milliseconds timeout) {
  if (!waitReadable(listenFd_, Clock::now() + timeout)) return false;
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  current_ = std::make_shared<Conn>(fd);
  return true;
}

std::optional<std::string> TestAgent::readLine(std::chrono::milliseconds timeout) {
  if (!current_) return std::nullopt;
  return current_->readLine(Clock::now() + timeout);
}

std::optional<json> TestAgent::readRequest(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  json j = json::parse(*line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool TestAgent::writeRaw(std::string_view bytes) { return current_ && current_->write(bytes); }

bool TestAgent::writeLine(std::string_view line) {
  std::string l(line);
  l += '\n';
  return writeRaw(l);
}

std::string TestAgent::replyLine(const json& id, const json& result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump();
}

std::string TestAgent::errorLine(const json& id, const RPCError& err) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", errorJSON(err)}}.dump();
}

std::string TestAgent::eventLine(std::string_view name, const json& payload) {
  return json{{"jsonrpc", "2.0"}, {"event", name}, {"result", payload}}.dump();
}

bool TestAgent::reply(const json& id, const json& result) { return writeLine(replyLine(id, result)); }

bool TestAgent::replyError(const json& id, const RPCError& err) { return writeLine(errorLine(id, err)); }

bool TestAgent::event(std::string_view name, const json& payload) { return writeLine(eventLine(name, payload)); }

void TestAgent::hangUp() {
  if (!current_) return;
  current_->shut();
  current_.reset();
}

void TestAgent::serve(Handler handler) {
  if (acceptor_.joinable()) throw std::logic_error("TestAgent: already serving");
  // Set before the thread starts, so the connection threads can read it without a lock. Several of
  // them may call it at the same time, so a handler has to guard its own state.
  handler_ = std::move(handler);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void TestAgent::acceptLoop() {
  while (!stopping_.load()) {
    if (!waitReadable(listenFd_, Clock::now() + std::chrono::milliseconds(50))) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_shared<Conn>(fd);
    {
      std::lock_guard lk(mu_);
      served_.push_back(c);
    }
    threads_.emplace_back([this, c] { serveConn(c); });
  }
}

void TestAgent::serveConn(std::shared_ptr<Conn> c) {
  while (!stopping_.load()) {
    auto line = c->readLine(Clock::now() + std::chrono::milliseconds(50));
    if (!line) {
      if (c->eof) return;
      continue;  // only the poll's time-out, to look at stopping_ again
    }
    json req = json::parse(*line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) continue;
    {
      std::lock_guard lk(mu_);
      // Recorded before the handler runs, so a test that has its reply finds the request in
      // requests(); requests left without an answer are listed too.
      seen_.push_back(req);
    }
    const std::string method = req.value("method", "");
    const json params = req.contains("params") ? req["params"] : json();
    Answer a = handler_(method, params);
    if (a.silent) continue;
    const json id = req.contains("id") ? req["id"] : json();
    c->write((a.error ? errorLine(id, *a.error) : replyLine(id, a.result)) + "\n");
  }
}

void TestAgent::broadcast(std::string_view name, const json& payload) { broadcastLine(eventLine(name, payload)); }

void TestAgent::broadcastLine(std::string_view line) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(mu_);
    // Copied so that a slow send does not hold mu_ against the other threads.
    conns = served_;
  }
  const std::string whole = std::string(line) + "\n";
  for (auto& c : conns) c->write(whole);
}

std::vector<json> TestAgent::requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

size_t TestAgent::connections() const {
  std::lock_guard lk(mu_);
  return served_.size();
}

void TestAgent::stop() {
  stopping_.store(true);
  // The acceptor is joined first: after that nothing adds to served_ or threads_.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lk(mu_);
    // Also ends a send that is stuck on a client that does not read; such a thread would not get
    // back to its look at stopping_.
    for (auto& c : served_) c->shut();
  }
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lk(mu_);
  served_.clear();
}

ReplyingAgent::ReplyingAgent() {
  agent_.serve([this](const std::string&, const nlohmann::json&) {
    std::lock_guard lock(mu_);
    return reply_;
  });
  auto r = Dial(agent_.path());
  if (!r) throw std::runtime_error("cannot dial the test agent: " + r.error().text());
  rpc = *r;
}

ReplyingAgent::~ReplyingAgent() {
  rpc->close();
  // Stopped here and not left to ~TestAgent: reply_ and mu_ are declared after agent_, so they are
  // destroyed before it, while the handler's threads use both.
  agent_.stop();
}

void ReplyingAgent::answer(nlohmann::json result) {
  std::lock_guard lock(mu_);
  reply_ = TestAgent::answer(std::move(result));
}

void ReplyingAgent::fail(int64_t code, const std::string& message) {
  std::lock_guard lock(mu_);
  reply_ = TestAgent::fail(RPCError{code, message, 0, nullptr});
}

std::vector<nlohmann::json> ReplyingAgent::calls(std::string_view method) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : agent_.requests()) {
    if (r.value("method", "") != method) throw std::runtime_error("a call of " + r.value("method", std::string()));
    out.push_back(r.value("params", nlohmann::json()));
  }
  return out;
}

}  // namespace agent
