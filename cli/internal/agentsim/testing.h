// What the stand-in's tests share: a bare client (a plain Unix socket, a
// line out, a line in, nothing of the desktop program's own client, so the
// server is judged by what goes over the wire) and a scenario served from a
// fresh temporary directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentsim/server.h"
#include "agentsim/state.h"

namespace agentsim {

class RawClient {
 public:
  // Throws std::runtime_error when nothing listens at path.
  explicit RawClient(const std::string& path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Writes the bytes as they are; false when the server has closed.
  bool sendRaw(std::string_view bytes);
  // Writes the text and a newline.
  bool send(std::string_view line) { return sendRaw(std::string(line) + "\n"); }

  // The next line without its newline; nothing at the time-out or once the
  // server closed the connection.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Sends a request with a fresh whole-number id and returns the reply that
  // bears it; event lines read meanwhile go to events. Throws when none came.
  json call(const std::string& method, const json& params = nullptr,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The first event of that name, from events or read from now on; it is
  // taken out of events.
  std::optional<json> waitEvent(const std::string& name,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Whether the server closed the connection in time; lines read before
  // the end are dropped.
  bool closedWithin(std::chrono::milliseconds timeout);

  std::vector<json> events;

 private:
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
  std::int64_t nextId_ = 0;
};

// A directory of its own under TMPDIR (or /tmp), removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// A scenario served at dir/agent.sock, with long work cut to short steps
// and reports saved in dir.
struct Sim {
  explicit Sim(std::string_view scenario = "user", Options options = {}, Methods methods = standardMethods());
  ~Sim();

  TempDir dir;
  std::string socket;
  State state;
  std::unique_ptr<Server> server;
};

// The result of a call that must succeed; a failure is a test failure.
json ok(RawClient& c, const std::string& method, const json& params = nullptr);

// The item of a list whose name is that; null when none is.
json byName(const json& list, const std::string& name);

// The payload of the last event of that name read so far; null when none.
json lastEvent(const RawClient& c, const std::string& name);

// Asks pred again every few milliseconds until it holds or the time is up;
// returns its last answer.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace agentsim
