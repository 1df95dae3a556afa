/*
 * Carries many concurrent calls over one Unix socket. Dial connects and starts a reader thread;
 * Call registers a slot under a fresh id, writes its line and sleeps on the slot until the reader
 * delivers the reply with that id. Lines that name an event go to a bounded queue instead. When
 * reading ends, the reader fails the waiting calls, closes the queue and fires OnDown, in that
 * order. Separate mutexes guard the writes, the pending map, each slot and the thread handle, so a
 * slow writer does not stop replies from being delivered.
 */
#include "agent/rpc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace agent {

using nlohmann::json;

// ---- EventQueue

EventQueue::EventQueue(size_t capacity) : cap_(capacity) {}

bool EventQueue::tryPush(Response r) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(r));
  }
  cv_.notify_one();
  return true;
}

// The caller must hold mu_. An empty queue gives nullopt, which is how the pops report both a
// time-out and a closed queue.
std::optional<Response> EventQueue::takeLocked() {
  if (q_.empty()) return std::nullopt;
  Response r = std::move(q_.front());
  q_.pop_front();
  return r;
}

std::optional<Response> EventQueue::pop() {
  std::unique_lock lk(mu_);
  // A closed queue ends the wait even when empty, but takeLocked still hands out what is queued
  // first.
  cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
  return takeLocked();
}

std::optional<Response> EventQueue::pop(std::chrono::nanoseconds timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return closed_ || !q_.empty(); });
  return takeLocked();
}

std::optional<Response> EventQueue::tryPop() {
  std::lock_guard lk(mu_);
  return takeLocked();
}

void EventQueue::close() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock so that a pop cannot test the flag, miss the change and then sleep
    // through the notification.
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventQueue::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

size_t EventQueue::size() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

// ---- DownHandler

DownHandler& DownHandler::operator=(Fn fn) {
  std::unique_lock lk(mu_);
  if (!fired_) {
    fn_ = std::move(fn);
    return *this;
  }
  fn_ = fn;
  // Copied, like fn, so that the handler runs without the lock; it may then use or reassign this
  // object without deadlocking.
  const Error err = *fired_;
  lk.unlock();
  if (fn) fn(err);
  return *this;
}

DownHandler::operator bool() const {
  std::lock_guard lk(mu_);
  return static_cast<bool>(fn_);
}

void DownHandler::fire(const Error& err) {
  Fn fn;
  {
    std::lock_guard lk(mu_);
    // Only the first error is kept and reported. Recording it and copying the handler under one
    // lock means a concurrent assignment is either seen here or sees fired_ and runs its handler
    // itself.
    if (fired_) return;
    fired_ = err;
    fn = fn_;
  }
  // The handler may drop the last reference to the connection, so nothing
  // of this object is touched after it.
  if (fn) fn(err);
}

// ---- RPC

namespace {

// Beyond this a deadline would overflow the clock.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 50);

}  // namespace

void RPC::Slot::put(Response r) {
  {
    std::lock_guard lk(mu);
    reply = std::move(r);
  }
  cv.notify_one();
}

RPC::RPC(std::string path) : path_(std::move(path)) {}

RPC::~RPC() {
  // Stops the reader before the descriptor is closed, so a recv cannot run on a number that has
  // been reused.
  close();
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<RPC>> Dial(const std::string& path) {
  std::shared_ptr<RPC> rpc(new RPC(path));
  if (auto r = rpc->connect(); !r) return r.error();
  return rpc;
}

Result<void> RPC::connect() {
  auto fail = [&](Error cause) {
    std::string text = "the Lumvane agent is not running (" + path_ + "): " + cause.text();
    return Error(std::move(text), std::move(cause));
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that the zeroed structure still ends it with a null
  // byte.
  if (path_.empty() || path_.size() >= sizeof addr.sun_path)
    return fail(Error(path_.empty() ? "no socket path" : "the socket path is too long"));
  std::memcpy(addr.sun_path, path_.data(), path_.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::system("socket", errno));
  // A Unix connect only waits when the agent's backlog is full; the send
  // time-out bounds that wait and is cleared again for the writes.
  timeval tv{};
  tv.tv_sec = kDialTimeout.count();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int e = errno;
    ::close(fd);
    // An expired send time-out shows up as one of these codes; ETIMEDOUT gives the message a
    // clearer reason.
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) e = ETIMEDOUT;
    return fail(Error::system("connect", e));
  }
  tv = {};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  {
    // Stored before the thread starts, because readLoop uses fd_ from its first step.
    std::lock_guard lk(mu_);
    fd_ = fd;
  }
  std::lock_guard lk(threadMu_);
  reader_ = std::thread([this] { readLoop(); });
  return {};
}

void RPC::readLoop() {
  // Not zeroed: only the pages a read fills become the process's memory.
  const auto buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  std::string partial;  // a line longer than what one read brought
  std::optional<Error> err;
  while (!err) {
    const ssize_t n = ::recv(fd_, buf.get(), kReadBuffer, 0);
    if (n == 0) {
      err = Error(kConnectionClosedText);
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      err = Error::system("read", errno);
      break;
    }
    const char* p = buf.get();
    const char* end = p + n;
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        partial.append(p, end);
        break;
      }
      // A line that lies whole within one read is decoded in place, without a copy. One split as
      // {"id": and 7} is joined in partial before it is handled.
      if (partial.empty()) {
        handleLine(std::string_view(p, static_cast<size_t>(nl - p)));
      } else {
        partial.append(p, nl);
        handleLine(partial);
        // Keep a normal line's room, not a huge one's.
        if (partial.capacity() > kReadBuffer) std::string().swap(partial);
        partial.clear();
      }
      p = nl + 1;
    }
  }
  failPending();
  events_.close();
  // Last: OnDown may destroy this connection.
  OnDown.fire(*err);
}

void RPC::handleLine(std::string_view line) {
  std::optional<Response> r = decodeResponse(line);
  if (!r) return;
  if (!r->Event.empty()) {
    events_.tryPush(std::move(*r));
    return;
  }
  // A missing or non-numeric id reads 0, which matches no call because ids start at 1.
  const int64_t id = num(r->ID);
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lk(pmu_);
    if (auto it = pending_.find(id); it != pending_.end()) {
      // Taking the slot out of the map makes the delivery happen once. A reply whose call has
      // already timed out finds no entry and is dropped.
      slot = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (slot) slot->put(std::move(*r));
}

void RPC::failPending() {
  std::unordered_map<int64_t, std::shared_ptr<Slot>> waiting;
  {
    std::lock_guard lk(pmu_);
    // Swapped out so that the slots are filled without holding pmu_.
    waiting.swap(pending_);
  }
  for (auto& entry : waiting) {
    Response closed;
    closed.Error = RPCError{kConnectionClosed, kConnectionClosedText, 0, nullptr};
    entry.second->put(std::move(closed));
  }
}

Result<json> RPC::Call(const std::string& method, const json& params, std::chrono::nanoseconds timeout) {
  if (!params.is_null() && !params.is_object()) return Error(method + ": the params must be a JSON object");
  const int64_t id = seq_.fetch_add(1) + 1;
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lk(pmu_);
    // Registered before the line is sent; otherwise a quick reply could reach the reader before
    // its slot exists.
    pending_.emplace(id, slot);
  }
  std::string line = encodeRequest(json(id), method, params);
  line += '\n';

  std::optional<Error> werr;
  {
    std::lock_guard lk(mu_);
    if (closed_.load()) {
      werr = Error("not connected");
    } else {
      size_t off = 0;
      while (off < line.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
        // would end the process. A short send continues from off.
        const ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          werr = Error::system("write", errno);
          break;
        }
        off += static_cast<size_t>(n);
      }
    }
  }
  auto forget = [&] {
    std::lock_guard lk(pmu_);
    pending_.erase(id);
  };
  if (werr) {
    forget();
    return *werr;
  }

  std::optional<Response> reply;
  {
    std::unique_lock lk(slot->mu);
    // A negative timeout becomes zero, so a reply that is already there is still taken.
    const auto wait = std::clamp(timeout, std::chrono::nanoseconds::zero(), kLongestWait);
    if (slot->cv.wait_for(lk, wait, [&] { return slot->reply.has_value(); })) reply = std::move(slot->reply);
  }
  if (!reply) {
    // Removes the entry so that unanswered calls do not pile up in pending_.
    forget();
    return Error(method + ": no answer from the agent after " + durationText(timeout));
  }
  if (reply->Error) return Error(std::move(*reply->Error));
  return std::move(reply->Result);
}

Result<void> RPC::Subscribe() {
  auto r = Call("events.subscribe", nullptr, std::chrono::seconds(5));
  if (!r) return r.error();
  return {};
}

void RPC::close() {
  // Set before the shutdown, so a call that takes the write lock afterwards fails with "not
  // connected" rather than a write error.
  closed_.store(true);
  // Wakes the reader; the descriptor itself stays open until the destructor,
  // so no other thread can ever use a reused number.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  std::thread t;
  {
    std::lock_guard lk(threadMu_);
    if (reader_.joinable()) {
      // A thread cannot join itself, so when OnDown leads here the reader is detached and finishes
      // alone.
      if (reader_.get_id() == std::this_thread::get_id())
        reader_.detach();
      else
        t = std::move(reader_);
    }
  }
  // Joined without threadMu_, since the reader may itself call close from OnDown and need that
  // lock to finish.
  if (t.joinable()) t.join();
  events_.close();
}

Result<nlohmann::json> callOn(const std::shared_ptr<RPC>& rpc, const std::string& method,
                              const nlohmann::json& params, std::chrono::milliseconds timeout) {
  if (!rpc) return Error("not connected");
  return rpc->Call(method, params, timeout);
}

}  // namespace agent
