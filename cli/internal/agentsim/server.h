// The stand-in agent's JSON-RPC 2.0 server on a Unix stream socket: one JSON
// object per line each way, many connections, each request answered on a
// task of its own (so slow methods do not hold up quick ones), events on the
// connections that subscribed, and faults on request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agentsim/state.h"

namespace agentsim {

// An error to answer a method with, whatever its params.
struct Fault {
  int code = kFailed;
  std::string message;  // empty: faultMessage
};

struct Options {
  std::map<std::string, Fault, std::less<>> failures;
  std::map<std::string, std::chrono::milliseconds, std::less<>> delays;
  std::int64_t dropAfter = 0;  // close a connection once it sent that many requests; 0: never
  std::string logPath;         // every request line received is appended to it
  std::function<void(const std::string&)> say;  // notes for the person running it; empty: quiet
};

// Every method family in one table.
Methods standardMethods();

// The desktop program's own socket path: ZORVA_AGENT_SOCKET, else
// XDG_RUNTIME_DIR (or TMPDIR or /tmp, with lumvane-UID) joined with the
// edition's directory and agent.sock.
std::string defaultSocketPath();

// The message of a fault given without one.
std::string faultMessage(std::string_view method, int code);

class Server {
 public:
  Server(State& state, Methods methods, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the socket's missing directories (0700), refuses a directory that
  // others could tamper with, replaces a stale socket and starts accepting.
  // Throws std::runtime_error with the reason.
  void listen(const std::string& path);
  // Stops accepting, ends every connection, waits for the answers under way
  // (cutting the state's pauses short for good) and removes the socket.
  // Safe to call twice.
  void stop();

  const std::string& path() const { return path_; }

 private:
  struct Conn;

  void acceptLoop();
  void serve(const std::shared_ptr<Conn>& c);
  void dispatch(const std::shared_ptr<Conn>& c, std::string line);
  std::optional<std::string> answer(Conn& c, const std::string& line);
  Reply call(const std::string& method, const json& params);
  void broadcast(const std::string& event, const json& payload);
  void reapFinished();
  void logLine(const std::string& line);
  bool waitUnlessStopping(std::chrono::milliseconds d);
  void say(const std::string& text);

  State& state_;
  Methods methods_;
  Options options_;
  std::string path_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread acceptor_;

  std::mutex connsMu_;  // guards conns_ and each Conn's closed flag
  std::vector<std::shared_ptr<Conn>> conns_;
  int nextConn_ = 0;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  bool stopped_ = false;

  std::mutex logMu_;
  std::FILE* log_ = nullptr;
  std::mutex sayMu_;
};

}  // namespace agentsim
