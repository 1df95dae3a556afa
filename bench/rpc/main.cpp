// Figures for the agent client, against an echo agent in this process:
// the round trip of Call next to a raw socket ping-pong of the same bytes,
// calls per second from 16 threads at once, and the reading of one 8 MiB
// reply line. --quick makes a short smoke run.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/rpc.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// For failures that leave no usable figure. A Call that fails inside a timed loop is counted in
// failures instead, and the run goes on.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_rpc: %s\n", what.c_str());
  std::exit(1);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median = 0, p99 = 0;
};

// Takes its own copy because it sorts, so the caller's order survives. v must not be empty: size()
// - 1 would wrap. With 2000 samples the median is index 1000, the upper of the middle two, and p99
// is index 1980; a single sample serves as both.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return s;
}

// A stream socket may accept only part of the bytes, so the loop drops what was sent and offers
// the rest. MSG_NOSIGNAL turns a peer that has gone into a false return instead of a SIGPIPE that
// would end the process.
bool sendAll(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads lines from one socket; the buffer outlives each call.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd), chunk_(1 << 16) {}
  // Gives the next line without its newline. One recv may bring several lines or a piece of one;
  // the surplus waits in buf_ from pos_ on for later calls. False means end of stream or an error,
  // and an unterminated tail is then not delivered.
  bool next(std::string& line) {
    for (;;) {
      if (auto nl = buf_.find('\n', pos_); nl != std::string::npos) {
        line.assign(buf_, pos_, nl - pos_);
        pos_ = nl + 1;
        // Starts over once everything is consumed. In a ping-pong that is after each reply, so the
        // buffer does not grow with the number of rounds.
        if (pos_ == buf_.size()) buf_.clear(), pos_ = 0;
        return true;
      }
      const ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk_.data(), static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::vector<char> chunk_;
  std::string buf_;
  size_t pos_ = 0;
};

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // >= rather than > keeps one byte for the terminating NUL, which the zeroed struct already
  // holds.
  if (path.size() >= sizeof a.sun_path) die("socket path too long: " + path);
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0)
    die("listen on " + path + ": " + std::strerror(errno));
  return fd;
}

int dialRaw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = address(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    die("connect to " + path + ": " + std::strerror(errno));
  return fd;
}

// An agent that answers every request with its own params as the result,
// and "bench.big" with the big body. It slices the line instead of decoding
// it so that its own cost stays near the raw echo's.
class EchoAgent {
 public:
  // Both sockets are listening before the constructor returns, so a client can connect at once,
  // even if the acceptor threads have not run yet.
  EchoAgent(std::string dir, std::string bigBody) : dir_(std::move(dir)), big_(std::move(bigBody)) {
    rpcFd_ = listenAt(rpcPath());
    rawFd_ = listenAt(rawPath());
    acceptors_.emplace_back([this] { acceptLoop(rpcFd_, false); });
    acceptors_.emplace_back([this] { acceptLoop(rawFd_, true); });
  }
  // The order matters. Joining the acceptors first means no connection or worker is added any
  // more; shutdown then wakes workers blocked in recv, which see the end of the stream and return.
  // Descriptors are closed only after the workers are joined, so none of them can use a number
  // that has been given out again.
  ~EchoAgent() {
    stopping_ = true;
    for (auto& t : acceptors_) t.join();
    {
      std::lock_guard lk(mu_);
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : conns_) ::close(fd);
    ::close(rpcFd_);
    ::close(rawFd_);
  }
  EchoAgent(const EchoAgent&) = delete;
  EchoAgent& operator=(const EchoAgent&) = delete;
  std::string rpcPath() const { return dir_ + "/agent.sock"; }
  std::string rawPath() const { return dir_ + "/raw.sock"; }

 private:
  void acceptLoop(int lfd, bool raw) {
    while (!stopping_) {
      pollfd p{lfd, POLLIN, 0};
      // The timeout lets the loop look at stopping_ about every 50 ms; a bare accept would block
      // until another client came.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Both acceptor threads add to the same two vectors.
      std::lock_guard lk(mu_);
      conns_.push_back(fd);
      workers_.emplace_back([this, fd, raw] { raw ? rawLoop(fd) : rpcLoop(fd); });
    }
  }

  static void rawLoop(int fd) {
    Lines in(fd);
    std::string line;
    while (in.next(line)) {
      // next() strips the newline; putting it back makes the echo byte for byte.
      line += '\n';
      if (!sendAll(fd, line)) return;
    }
  }

  // Serves one connection, a request at a time, so its replies leave in request order. The slicing
  // needs a numeric id, and params as the last member with one closing brace after it. A line
  // without an id gets no reply.
  void rpcLoop(int fd) {
    Lines in(fd);
    std::string line, out;
    while (in.next(line)) {
      const size_t idAt = line.find("\"id\":");
      if (idAt == std::string::npos) continue;
      // Skips the five characters of "id": to reach the digits. In a line that begins
      // {"jsonrpc":"2.0","id":17, idAt is 17, the digits start at 22 and idEnd stops at 24, so the
      // id is two characters long.
      size_t idEnd = idAt + 5;
      while (idEnd < line.size() && line[idEnd] >= '0' && line[idEnd] <= '9') ++idEnd;
      const std::string_view id(line.data() + idAt + 5, idEnd - idAt - 5);
      out = "{\"jsonrpc\":\"2.0\",\"id\":";
      out += id;
      out += ",\"result\":";
      if (line.find("\"method\":\"bench.big\"") != std::string::npos) {
        out += big_;
      } else if (const size_t p = line.find(",\"params\":"); p != std::string::npos) {
        // Ten characters make up ,"params": and the last one of the line is the request's closing
        // brace. With p at 40 in a 60-byte line, the copy starts at 50 and takes 9 bytes.
        out.append(line, p + 10, line.size() - 1 - (p + 10));
      } else {
        out += "null";
      }
      out += "}\n";
      if (!sendAll(fd, out)) return;
    }
  }

  std::string dir_;
  std::string big_;
  int rpcFd_ = -1, rawFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> acceptors_;
  std::mutex mu_;  // guards conns_ and workers_ until the acceptors are joined
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

// Params whose JSON text is exactly n bytes.
json paramsOf(size_t n) {
  json p = {{"volume_id", 4711}, {"name", "photos-2024"}, {"mountpoint", "/mnt/zorva/photos-2024"}, {"pad", ""}};
  // Measured with an empty pad. Each x then adds exactly one byte, since it needs no escaping: the
  // base is 86 bytes, so n = 200 takes 114 of them.
  const size_t base = p.dump().size();
  if (base > n) die("params base too long");
  p["pad"] = std::string(n - base, 'x');
  return p;
}

// About 8 MiB of volume-like records, as a list answer would bring them.
std::string bigBody(size_t target) {
  std::string s = "[";
  s.reserve(target + 256);
  char rec[256];
  // target must exceed 200, or the unsigned subtraction wraps. A record with a five-digit i is 170
  // bytes, so it fits rec uncut, and the last one plus the closing bracket still ends below
  // target.
  for (int i = 0; s.size() < target - 200; ++i) {
    const int n = std::snprintf(rec, sizeof rec,
                                "%s{\"id\":%d,\"name\":\"volume-%d\",\"presentation_type\":\"smb\","
                                "\"size_bytes\":1099511627776,\"compression\":\"zstd\",\"appliance\":"
                                "{\"container\":\"zorva-vol-%d\",\"smb_port\":%d}}",
                                i ? "," : "", i, i, i, 44500 + i % 1000);
    s.append(rec, static_cast<size_t>(n));
  }
  s += ']';
  return s;
}

// One hand-off between two threads through a mutex and condition
// variable, as the reader hands a reply to its call.
double handOffMicros(int rounds) {
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;  // 0: main's, 1: peer's
  bool done = false;
  // Notified after unlocking, as the reader does.
  auto give = [&](int to) {
    {
      std::lock_guard lk(mu);
      turn = to;
    }
    cv.notify_all();
  };
  std::thread peer([&] {
    for (;;) {
      {
        std::unique_lock lk(mu);
        // The predicate covers a turn given before this thread began to wait, as well as spurious
        // wake-ups.
        cv.wait(lk, [&] { return turn == 1 || done; });
        if (done) return;
      }
      // Called after the inner block has released mu: give locks it again, and a std::mutex cannot
      // be locked twice by one thread.
      give(0);
    }
  });
  std::vector<double> v;
  v.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    give(1);
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return turn == 0; });
    }
    // One round is two hand-offs, there and back, so 12 us counts as 6.
    v.push_back(micros(Clock::now() - t0) / 2);
  }
  {
    // Set under the mutex, so the peer cannot check the predicate, miss the change and then sleep
    // through the notification.
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  peer.join();
  return stats(std::move(v)).median;
}

template <class F>
double medianMicros(int rounds, F f) {
  std::vector<double> v;
  v.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    v.push_back(micros(Clock::now() - t0));
  }
  return stats(std::move(v)).median;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--quick") {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: bench_rpc [--quick]\n");
      return 2;
    }
  }
  const int rounds = quick ? 2000 : 50000;
  const int warm = quick ? 200 : 2000;
  const int perThread = quick ? 300 : 10000;
  const int bigRuns = quick ? 1 : 15;

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-rpc-XXXXXX").string();
  // mkdtemp replaces the X's in place, which is why tmpl is a mutable string and is read only
  // afterwards.
  if (!::mkdtemp(tmpl.data())) die(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string dir = tmpl;
  const std::string big = bigBody(8u << 20);

  int failures = 0;
  {
    // The block ends the client before the agent, in reverse order of declaration, and both before
    // the directory with their sockets is removed.
    EchoAgent agent(dir, big);
    auto dialed = agent::Dial(agent.rpcPath());
    if (!dialed) die(dialed.error().text());
    auto rpc = *dialed;
    const json params = paramsOf(200);
    const std::string method = "bench.echo";

    // (1) Round trips.
    auto check = rpc->Call(method, params, 5s);
    // Comparing the whole value also proves that the agent's slicing fits the lines the client
    // really sends.
    if (!check || *check != params) die("the echo agent answered wrongly");
    const std::string line = agent::encodeRequest(json(1), method, params) + "\n";
    const int raw = dialRaw(agent.rawPath());
    Lines rawIn(raw);
    std::string back;
    std::vector<double> rawT, callT;
    rawT.reserve(static_cast<size_t>(rounds));
    callT.reserve(static_cast<size_t>(rounds));
    // Negative rounds warm up: their times are dropped, but a failed Call in them still counts.
    // Alternating the two kinds lets any drift of the machine touch both alike.
    for (int i = -warm; i < rounds; ++i) {
      const auto t0 = Clock::now();
      if (!sendAll(raw, line) || !rawIn.next(back)) die("raw ping-pong failed");
      const auto t1 = Clock::now();
      auto r = rpc->Call(method, params, 5s);
      const auto t2 = Clock::now();
      if (!r) ++failures;
      if (i >= 0) {
        rawT.push_back(micros(t1 - t0));
        callT.push_back(micros(t2 - t1));
      }
    }
    ::close(raw);
    const Stats rs = stats(rawT), cs = stats(callT);
    std::printf("round trip, %zu-byte params, %zu-byte request line, %d of each, alternating\n", params.dump().size(),
                line.size(), rounds);
    std::printf("  raw socket ping-pong   median %7.2f us   p99 %7.2f us\n", rs.median, rs.p99);
    std::printf("  Call                   median %7.2f us   p99 %7.2f us\n", cs.median, cs.p99);
    std::printf("  ratio                  median %7.2f      p99 %7.2f      (goal: at most 1.5)\n", cs.median / rs.median,
                cs.p99 / rs.p99);

    // What a Call adds to the ping-pong, measured piece by piece.
    const std::string replyLine = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + params.dump() + "}";
    const double enc = medianMicros(rounds, [&] {
      std::string l = agent::encodeRequest(json(1), method, params);
      if (l.empty()) die("empty line");
    });
    const double dec = medianMicros(rounds, [&] {
      if (!agent::decodeResponse(replyLine)) die("reply did not decode");
    });
    const double hand = handOffMicros(rounds);
    // A difference of two medians, not a time measured directly; the printed rest is what remains
    // after encode and decode are taken off.
    const double extra = cs.median - rs.median;
    std::printf("  Call adds %.2f us: encode %.2f, decode %.2f, the rest %.2f (mostly wake-ups: the reply passes\n"
                "  agent -> reader -> waiting call, one thread more than the ping-pong); a bare thread hand-off\n"
                "  alone takes %.2f us\n",
                extra, enc, dec, extra - enc - dec, hand);

    // (2) Throughput.
    constexpr int kThreads = 16;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Taken before the threads start, so creating and joining them is part of the time.
    const auto t0 = Clock::now();
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i)
          if (!rpc->Call(method, params, 10s)) ++bad;
      });
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Read after the joins, when no thread can add to it any more.
    failures += bad.load();
    std::printf("16 threads calling at once: %.0f calls/s (%d calls in %.3f s)\n", kThreads * perThread / secs,
                kThreads * perThread, secs);

    // (3) One 8 MiB reply line.
    std::vector<double> bigT;
    size_t items = 0;
    for (int i = 0; i < bigRuns; ++i) {
      const auto b0 = Clock::now();
      auto r = rpc->Call("bench.big", nullptr, 60s);
      // Stopped before r is checked or freed. A failed call leaves its time in bigT too, and shows
      // up in failures.
      bigT.push_back(micros(Clock::now() - b0) / 1000);
      if (!r || !r->is_array()) {
        ++failures;
        continue;
      }
      items = r->size();
    }
    // The line the agent sends for bench.big, without its newline, so decoding it alone shows how
    // much of the Call is parsing.
    const std::string bigLine = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + big + "}";
    std::vector<double> decT;
    for (int i = 0; i < bigRuns; ++i) {
      const auto d0 = Clock::now();
      auto r = agent::decodeResponse(bigLine);
      decT.push_back(micros(Clock::now() - d0) / 1000);  // freeing r is not counted, as in the Call
      if (!r) die("big line did not decode");
    }
    const double decodeOnly = stats(decT).median;
    std::printf("%.1f MiB reply line (%zu records): Call %.1f ms median of %d, decode alone %.1f ms\n",
                static_cast<double>(bigLine.size()) / (1 << 20), items, stats(bigT).median, bigRuns, decodeOnly);
  }
  std::filesystem::remove_all(dir);
  // Failed calls do not stop the figures from being printed, but the exit status tells a script
  // about them.
  if (failures) {
    std::fprintf(stderr, "bench_rpc: %d calls failed\n", failures);
    return 1;
  }
  return 0;
}
