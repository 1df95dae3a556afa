// One connection to the agent: JSON-RPC calls with a time-out each, from any
// number of threads at once, and the queue of the events it sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace agent {

// A bounded queue of events. The reader never waits on it: an event that
// finds it full is dropped. Once closed and drained, pops return nullopt.
class EventQueue {
 public:
  explicit EventQueue(size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // False when the event was dropped (full or closed).
  bool tryPush(Response r);
  // Waits for an event; nullopt once closed and empty.
  std::optional<Response> pop();
  // Waits at most timeout; nullopt on time-out too.
  std::optional<Response> pop(std::chrono::nanoseconds timeout);
  std::optional<Response> tryPop();
  // Wakes every waiting pop; what is queued can still be taken.
  void close();
  bool closed() const;
  size_t size() const;
  size_t capacity() const { return cap_; }

 private:
  std::optional<Response> takeLocked();

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Response> q_;
  bool closed_ = false;
};

// The handler told once when the connection's reader stops, with the read
// error. It runs on the reader thread. Assigning it is safe at any time;
// one assigned after the reader stopped runs at once, on the assigning
// thread, so a drop right after Dial is never missed.
class DownHandler {
 public:
  using Fn = std::function<void(const Error&)>;
  DownHandler& operator=(Fn fn);
  explicit operator bool() const;

 private:
  friend class RPC;
  void fire(const Error& err);

  mutable std::mutex mu_;
  Fn fn_;
  std::optional<Error> fired_;
};

class RPC {
 public:
  static constexpr size_t kEventCapacity = 64;
  static constexpr size_t kReadBuffer = 1 << 20;
  static constexpr std::chrono::seconds kDialTimeout{2};

  ~RPC();
  RPC(const RPC&) = delete;
  RPC& operator=(const RPC&) = delete;

  // The result of method, or the error (an agent error as RPCError). params
  // must be a JSON object or null; an empty one is left out of the line.
  Result<nlohmann::json> Call(const std::string& method, const nlohmann::json& params,
                              std::chrono::nanoseconds timeout);
  // Asks the agent for events on this connection.
  Result<void> Subscribe();
  EventQueue& Events() { return events_; }
  const std::string& path() const { return path_; }

  // Shuts the connection down and waits for the reader to finish (except
  // when called from the reader itself, i.e. from OnDown). Waiting calls get
  // the closed error; later calls get "not connected". Idempotent.
  void close();

  DownHandler OnDown;

 private:
  friend Result<std::shared_ptr<RPC>> Dial(const std::string& path);
  explicit RPC(std::string path);
  Result<void> connect();
  void readLoop();
  void handleLine(std::string_view line);
  void failPending();

  // A waiting call's reply: one record, handed over once.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Response> reply;
    void put(Response r);
  };

  const std::string path_;
  std::mutex mu_;  // write lock: keeps each request line whole on the socket
  int fd_ = -1;    // set once by connect; closed by the destructor only
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> seq_{0};
  std::mutex pmu_;  // guards pending_
  std::unordered_map<int64_t, std::shared_ptr<Slot>> pending_;
  EventQueue events_{kEventCapacity};
  std::mutex threadMu_;  // guards reader_ and readerId_
  std::thread reader_;
  std::thread::id readerId_;
};

// Connects to the agent at path (2 s dial time-out) and starts the reader.
Result<std::shared_ptr<RPC>> Dial(const std::string& path);

// One call on a connection captured earlier; with none yet, the text a
// closed connection gives. Blocking: off the main loop only.
Result<nlohmann::json> callOn(const std::shared_ptr<RPC>& rpc, const std::string& method,
                              const nlohmann::json& params, std::chrono::milliseconds timeout);

}  // namespace agent
