// A stand-in agent for tests, on a real Unix socket in a fresh temporary
// directory. Either scripted from the test (accept, read a line, write
// lines on command) or served (a handler answers every request of every
// connection on threads of its own); one agent is used one way only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/rpc.h"

namespace agent {

class TestAgent {
 public:
  // Generous: sanitizer builds on a loaded machine are slow, and a wait that
  // succeeds ends at once.
  static constexpr std::chrono::milliseconds kWait{20000};

  // A handler's answer: a result, an agent error, or no line at all.
  struct Answer {
    nlohmann::json result;
    std::optional<RPCError> error;
    bool silent = false;
  };
  static Answer answer(nlohmann::json result) { return Answer{std::move(result), std::nullopt, false}; }
  static Answer fail(RPCError err) { return Answer{nullptr, std::move(err), false}; }
  static Answer noAnswer() { return Answer{nullptr, std::nullopt, true}; }
  using Handler = std::function<Answer(const std::string& method, const nlohmann::json& params)>;

  // Listens at once; throws std::runtime_error when it cannot.
  TestAgent();
  ~TestAgent();
  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  // Scripted. Each returns false or nullopt on time-out or a closed peer.
  bool accept(std::chrono::milliseconds timeout = kWait);
  // One line without its newline.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kWait);
  // One line read as JSON (nullopt also when it is not JSON).
  std::optional<nlohmann::json> readRequest(std::chrono::milliseconds timeout = kWait);
  bool writeLine(std::string_view line);  // adds the newline
  bool writeRaw(std::string_view bytes);  // exactly these bytes
  bool reply(const nlohmann::json& id, const nlohmann::json& result);
  bool replyError(const nlohmann::json& id, const RPCError& err);
  bool event(std::string_view name, const nlohmann::json& payload);
  // Closes the accepted connection; the client reads its end.
  void hangUp();

  // Served.
  void serve(Handler handler);
  // Sends an event on every served connection.
  void broadcast(std::string_view name, const nlohmann::json& payload);
  // Sends this line as it is (the newline added) on every served connection.
  void broadcastLine(std::string_view line);
  // Every request served so far as received, in order of arrival.
  std::vector<nlohmann::json> requests() const;
  size_t connections() const;
  // Stops serving and closes the served connections.
  void stop();

  // Lines as the agent writes them.
  static std::string replyLine(const nlohmann::json& id, const nlohmann::json& result);
  static std::string errorLine(const nlohmann::json& id, const RPCError& err);
  static std::string eventLine(std::string_view name, const nlohmann::json& payload);

 private:
  struct Conn;
  void acceptLoop();
  void serveConn(std::shared_ptr<Conn> c);

  std::string dir_;
  std::string path_;
  int listenFd_ = -1;
  std::shared_ptr<Conn> current_;  // scripted connection

  Handler handler_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards served_, seen_
  std::vector<std::shared_ptr<Conn>> served_;
  std::vector<nlohmann::json> seen_;
  std::vector<std::thread> threads_;  // touched by the acceptor and by stop() after joining it
  std::thread acceptor_;
};

// A served agent that gives every request the answer set last (an empty
// object at first), and a connection to it: for the calls of one unit.
class ReplyingAgent {
 public:
  // Throws std::runtime_error when it cannot listen or dial.
  ReplyingAgent();
  ~ReplyingAgent();
  ReplyingAgent(const ReplyingAgent&) = delete;
  ReplyingAgent& operator=(const ReplyingAgent&) = delete;

  void answer(nlohmann::json result);
  void fail(int64_t code, const std::string& message);
  // The params of every request so far; a request of another method fails
  // the test that calls this with its name.
  std::vector<nlohmann::json> calls(std::string_view method) const;

  std::shared_ptr<RPC> rpc;

 private:
  TestAgent agent_;
  mutable std::mutex mu_;
  TestAgent::Answer reply_ = TestAgent::answer(nlohmann::json::object());
};

}  // namespace agent
