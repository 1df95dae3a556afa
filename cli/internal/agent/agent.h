// The agent protocol as the desktop program sees it: the JSON-RPC records on
// the wire, the error values every operation returns, the socket path, and
// the readers through which every page reads the agent's answers by key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace agent {

// Codes the program acts on.
inline constexpr int kKeyNeeded = -32003;        // the volume's customer-held key is needed
inline constexpr int kTrustCA = -32004;          // the control plane's own CA must be trusted first
inline constexpr int kConnectionClosed = -32603;  // made by this client
inline constexpr const char* kConnectionClosedText = "the agent connection closed";
inline constexpr int kReplyTooDeep = -32700;     // made by this client

// The deepest nesting of arrays and objects read from the agent. Copying or
// printing a value recurses once per level, so deeper text is refused.
inline constexpr int kMaxDepth = 256;

// The error member of a reply. Its text is Message alone.
struct RPCError {
  int64_t Code = 0;
  std::string Message;
  int64_t Status = 0;     // carried, not acted on
  nlohmann::json Data;    // null when absent

  const std::string& text() const { return Message; }
};

// An error as a value. A wrapping error keeps the one it wraps reachable, so
// callers can still find an agent code or a system error under added context.
class Error {
 public:
  explicit Error(std::string message);
  // message is the whole text; cause stays reachable through cause().
  Error(std::string message, Error cause);
  explicit Error(RPCError e);
  // "context: <cause text>".
  static Error wrap(std::string_view context, Error cause);
  // "what: <strerror>", keeping the error number.
  static Error system(std::string_view what, int errnum);

  const std::string& text() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The agent error at this level of the chain, if it is one.
  const RPCError* rpc() const { return rpc_.get(); }
  std::error_code sys() const { return sys_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const RPCError> rpc_;
  std::error_code sys_;
};

// The first agent error in err's chain, or null.
const RPCError* asRPCError(const Error& err);
// Its code, or 0 when the chain holds no agent error.
int64_t rpcCode(const Error& err);
// The first system error in err's chain (empty when there is none).
std::error_code systemError(const Error& err);

// A value or the error that stopped it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Each throws std::bad_variant_access when used on the wrong side.
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}  // NOLINT
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_.value(); }

 private:
  std::optional<Error> err_;
};

// One request line.
struct Request {
  std::string JSONRPC = "2.0";
  nlohmann::json ID;      // left out when null
  std::string Method;
  nlohmann::json Params;  // a JSON object; left out when null or empty
};

// One reply or event line.
struct Response {
  std::string JSONRPC;
  nlohmann::json ID;
  nlohmann::json Result;
  std::optional<RPCError> Error;
  std::string Event;  // non-empty on event lines
};

// The request as one JSON text without the newline. Text that is not valid
// UTF-8 is sent with U+FFFD in place of the bad bytes.
std::string encodeRequest(const Request& req);
std::string encodeRequest(const nlohmann::json& id, std::string_view method, const nlohmann::json& params);
// A line (newline already taken off) as a Response; nullopt when it is not
// one JSON object of that shape. A line nested deeper than kMaxDepth is
// refused too; when it is a reply whose id reads, it comes back as that
// reply failing with kReplyTooDeep, so its call ends with a clear error.
std::optional<Response> decodeResponse(std::string_view line);
// One JSON text from the agent; discarded when it does not parse or nests
// deeper than kMaxDepth.
nlohmann::json parseJSON(std::string_view text);
// The JSON form of an error member, as an agent would send it.
nlohmann::json errorJSON(const RPCError& e);

// Where the agent listens: ZORVA_AGENT_SOCKET, else the runtime (or
// temporary) directory joined with the edition's directory and agent.sock.
std::string SocketPath();

// Readers of agent answers; none of them fails.
nlohmann::json asMap(const nlohmann::json& v);
nlohmann::json asMap(nlohmann::json&& v);
nlohmann::json asList(const nlohmann::json& v);
nlohmann::json asList(nlohmann::json&& v);
std::string str(const nlohmann::json& v);
int64_t num(const nlohmann::json& v);
std::string GiB(int64_t bytes);
inline constexpr int64_t kGiB = int64_t{1} << 30;
inline constexpr int64_t kTiB = int64_t{1} << 40;

// A record's truth value counts only when it is the JSON value true.
inline bool flag(const nlohmann::json& obj, const std::string& key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A record's member, or null when the record has none.
inline const nlohmann::json& field(const nlohmann::json& obj, const std::string& key) {
  static const nlohmann::json absent;
  if (!obj.is_object()) return absent;
  auto it = obj.find(key);
  return it == obj.end() ? absent : *it;
}

// A duration as hours, minutes and seconds with unit letters: 10s, 1m0s,
// 1h10m0s, 1.5s; below a second 500ms, 20µs, 7ns.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace agent
