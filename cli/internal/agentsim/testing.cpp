/*
 * Gives the tests a plain line client for the simulated agent and a scenario served from a
 * temporary directory. Bytes from the socket gather in buf_, readLine cuts lines from it, and
 * call, waitEvent and closedWithin are all built on readLine. Events that arrive while call waits
 * for its reply are put aside in events, where waitEvent and lastEvent look for them. None of this
 * is locked, so a client belongs to one thread at a time.
 */
#include "agentsim/testing.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "agentsim/scenarios.h"

namespace agentsim {

using Steady = std::chrono::steady_clock;

RawClient::RawClient(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that a zero byte from the cleared struct still
  // follows it.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is taken before close, which may change errno. The descriptor is closed by hand
    // because a constructor that throws gets no destructor call.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect " + path + ": " + why);
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// A stream socket may take part of the bytes, so the loop goes on from what was sent until nothing
// is left.
bool RawClient::sendRaw(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process; with it the call fails and false is returned.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> RawClient::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    // The buffer is looked at before the end flag and the clock, so lines that arrived before a
    // close are still handed out, and a time-out of zero still yields a line already held.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (eof_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // After a signal the time left is worked out again from the deadline, so interruptions do not
    // lengthen the wait.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    // One read may bring several lines or part of one: after "ab\ncd" the next turn returns "ab"
    // and keeps "cd" for later.
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

json RawClient::call(const std::string& method, const json& params, std::chrono::milliseconds timeout) {
  const std::int64_t id = ++nextId_;
  json req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) req["params"] = params;
  if (!send(req.dump())) throw std::runtime_error("the server closed before " + method);
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    // A time that has run out becomes zero, not negative, and readLine can still hand over a reply
    // that is already buffered.
    auto line = readLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
    if (!line) throw std::runtime_error("no reply to " + method);
    json msg = json::parse(*line);
    // Events are kept in the order they came; a reply with some other id is dropped and reading
    // goes on.
    if (msg.contains("event")) {
      events.push_back(std::move(msg));
    } else if (msg.value("id", json()) == json(id)) {
      return msg;
    }
  }
}

std::optional<json> RawClient::waitEvent(const std::string& name, std::chrono::milliseconds timeout) {
  auto take = [&]() -> std::optional<json> {
    for (auto it = events.begin(); it != events.end(); ++it) {
      if ((*it)["event"] == name) {
        // The event is copied out before the erase, which invalidates the iterator; returning at
        // once keeps the loop from using it again.
        json e = *it;
        events.erase(it);
        return e;
      }
    }
    return std::nullopt;
  };
  if (auto e = take()) return e;
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    // Parsing without exceptions turns a malformed line into a value that is no object, so it is
    // skipped here, whereas call lets the parse error out.
    json msg = json::parse(*line, nullptr, false);
    if (msg.is_object() && msg.contains("event")) events.push_back(std::move(msg));
    if (auto e = take()) return e;
  }
}

bool RawClient::closedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    // Called for its effect on eof_, not for the line. Clearing the buffer afterwards makes the
    // next turn go to the socket instead of returning old lines.
    readLine(left);
    buf_.clear();
  }
  return true;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/agentsim-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // storage.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failure without throwing, as a destructor must.
  std::filesystem::remove_all(path, ec);
}

// Members are built in the order they are declared, so dir exists before socket is formed from its
// path. The state is filled in before the server listens, so it needs no lock here.
Sim::Sim(std::string_view scenario, Options options, Methods methods) : socket(dir.path + "/agent.sock") {
  if (!loadScenario(state, scenario)) throw std::runtime_error("unknown scenario " + std::string(scenario));
  state.workStep = std::chrono::milliseconds(20);
  state.reportDir = dir.path;
  server = std::make_unique<Server>(state, std::move(methods), std::move(options));
  server->listen(socket);
}

// The server stops while the state and the directory still exist; the members are destroyed after
// this body.
Sim::~Sim() { server->stop(); }

json ok(RawClient& c, const std::string& method, const json& params) {
  const json r = c.call(method, params);
  // EXPECT lets the test run on, and the caller then gets null when the reply has no result.
  EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " \u2192 " << r.dump();
  return r.value("result", json());
}

json byName(const json& list, const std::string& name) {
  for (const auto& x : list) {
    if (x.is_object() && x.value("name", "") == name) return x;
  }
  return json();
}

json lastEvent(const RawClient& c, const std::string& name) {
  json out;
  for (const auto& e : c.events) {
    if (e["event"] == name) out = e["result"];
  }
  return out;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  while (!pred()) {
    // Asks once more at the deadline, so a condition that came true during the last sleep still
    // counts.
    if (Steady::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace agentsim
