/*
 * Builds request lines for the agent and turns the lines it sends back into Response values.
 * Incoming text has its nesting counted before it is parsed, since later copies and dumps of a
 * json value recurse; then its members are type-checked and moved into the record. Errors are
 * chains of values that lookups walk from the outermost inwards. The remaining functions read
 * single json values without failing on an unexpected type, or format sizes and durations as text.
 * No state is kept between calls, so they may come in any order.
 */
#include "agent/agent.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "agent/utf8.h"
#include "edition/edition.h"

namespace agent {

using nlohmann::json;

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

// message_ is declared before rpc_ and so is initialised first: Message is copied while e is still
// whole, and only then is e moved away. Reordering those members in the class could leave the text
// empty.
Error::Error(RPCError e) : message_(e.Message), rpc_(std::make_shared<const RPCError>(std::move(e))) {}

// The combined text is finished before cause is moved into the chain. Wrapping "disk full" in the
// context "save" gives "save: disk full", with the first error still reachable through cause().
Error Error::wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error(std::move(text), std::move(cause));
}

Error Error::system(std::string_view what, int errnum) {
  std::error_code ec(errnum, std::system_category());
  std::string text(what);
  text += ": ";
  text += ec.message();
  Error e(std::move(text));
  e.sys_ = ec;
  return e;
}

const RPCError* asRPCError(const Error& err) {
  // Outermost first, so when two levels hold an agent error the one added last wins. The pointer
  // belongs to that level's shared record and is good only while some copy of the chain lives.
  for (const Error* e = &err; e; e = e->cause())
    if (e->rpc()) return e->rpc();
  return nullptr;
}

int64_t rpcCode(const Error& err) {
  const RPCError* e = asRPCError(err);
  return e ? e->Code : 0;
}

// A code of 0 tests false, so a level without a system error is passed over and the walk goes on
// to its cause.
std::error_code systemError(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->sys()) return e->sys();
  return {};
}

namespace {

// With its default handler dump throws on a string that is not valid UTF-8; replace keeps a bad
// byte from ending the call that way.
std::string dumpSafe(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

bool emptyValue(const json& v) { return v.is_null() || ((v.is_object() || v.is_array()) && v.empty()); }

// An integer member: absent or null reads 0; only integer tokens count.
bool intMember(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  // out is left untouched, so an absent member reads as whatever the caller initialised it to.
  if (it == obj.end() || it->is_null()) return true;
  // The parser stores non-negative integers as unsigned, and is_number_integer() below holds for
  // those too, so this check comes first: 9223372036854775808 is refused here instead of wrapping
  // to a negative number.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return false;
  if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return true;
  }
  return false;  // a fraction, or not a number
}

bool textMember(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Members are moved out of j: a result can be megabytes.
std::optional<Response> fromJSON(json&& j) {
  if (!j.is_object()) return std::nullopt;
  Response r;
  if (!textMember(j, "jsonrpc", r.JSONRPC) || !textMember(j, "event", r.Event)) return std::nullopt;
  // An explicit null counts as no error, so a reply with a result and "error": null is a success.
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    RPCError e;
    if (!intMember(*it, "code", e.Code) || !textMember(*it, "message", e.Message) ||
        !intMember(*it, "status", e.Status))
      return std::nullopt;
    if (auto d = it->find("data"); d != it->end()) e.Data = std::move(*d);
    r.Error = std::move(e);
  }
  if (auto it = j.find("id"); it != j.end()) r.ID = std::move(*it);
  if (auto it = j.find("result"); it != j.end()) r.Result = std::move(*it);
  return r;
}

bool hasHighBytes(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// 2^63 is exact as a double, while the largest int64_t is not and would round up to it. Range
// checks therefore compare with v < kTwo63.
constexpr double kTwo63 = 9223372036854775808.0;

// Shortest digits that read back as v, in printf's %g layout: plain for a
// decimal exponent from -4 to 5, else d.ddde±XX.
std::string shortestG(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = s.find('e');
  int exp = 0;
  const char* p = s.data() + e + 1;
  // from_chars does not accept a leading plus sign, though it does read a minus.
  if (*p == '+') ++p;
  std::from_chars(p, s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  // For 0.00025 the scientific form is 2.5e-04, so digits is "25" and exp is -4: "0.", three zeros
  // and "25". For 1234.5 exp is 3, so four digits go before the point.
  std::string out = s.front() == '-' ? "-" : "";
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const auto whole = static_cast<size_t>(exp) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out += digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
    }
  }
  return out;
}

std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::trunc(v) != v) return shortestG(v);
  // -2^63 fits int64_t and 2^63 does not, hence the uneven bounds; casting a value outside them
  // would be undefined.
  if (v >= -kTwo63 && v < kTwo63) return std::to_string(static_cast<int64_t>(v));
  // Whole but beyond 64 bits: still its exact digits.
  char buf[400];
  // The largest double has 309 digits before the point, so 400 bytes hold any finite value with
  // its sign.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

namespace {

std::string encode(std::string_view version, const json& id, std::string_view method, const json& params) {
  // Written by hand so the params are not copied into a request object first.
  std::string out = "{\"jsonrpc\":";
  out += dumpSafe(version);
  if (!id.is_null()) {
    out += ",\"id\":";
    out += dumpSafe(id);
  }
  out += ",\"method\":";
  out += dumpSafe(method);
  if (!emptyValue(params)) {
    out += ",\"params\":";
    out += dumpSafe(params);
  }
  out += '}';
  return out;
}

}  // namespace

std::string encodeRequest(const Request& req) { return encode(req.JSONRPC, req.ID, req.Method, req.Params); }

std::string encodeRequest(const json& id, std::string_view method, const json& params) {
  return encode("2.0", id, method, params);
}

namespace {

// Whether text nests arrays and objects deeper than kMaxDepth, read without
// recursion and without building anything. Text that is not JSON may count
// oddly; the parser refuses it anyway.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      // Brackets inside a string are text, not nesting. Without tracking strings and escapes, a
      // message such as "[[[" would count as three levels.
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // 256 open levels pass; the 257th ends the scan at once.
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

json parseText(std::string_view text, const json::parser_callback_t& cb = nullptr) {
  json j = json::parse(text, cb, false);
  // The second parse is tried only when the first fails and the text has bytes outside ASCII,
  // since pure ASCII cannot have failed over its encoding. Valid lines thus never pay for the
  // repair.
  if (j.is_discarded() && hasHighBytes(text)) j = json::parse(validUtf8(text), cb, false);
  return j;
}

// A line nested too deep, read for its top-level members only (the parser
// itself does not recurse; what it would build below is dropped unbuilt).
std::optional<Response> refuseDeep(std::string_view line) {
  // The outermost container starts at depth 0 and is kept. Any object or array starting inside it
  // is rejected, so the value built here stays one level deep however deep the text goes.
  json top = parseText(line, [](int depth, json::parse_event_t ev, json&) {
    return depth == 0 || (ev != json::parse_event_t::object_start && ev != json::parse_event_t::array_start);
  });
  if (!top.is_object()) return std::nullopt;
  // Dropped members stay behind as discarded values.
  if (auto ev = top.find("event"); ev != top.end() && !ev->is_null()) return std::nullopt;
  auto id = top.find("id");
  // Without an id no waiting call could be matched to the failure, so the line is dropped as a
  // whole.
  if (id == top.end() || id->is_null() || id->is_discarded()) return std::nullopt;
  Response r;
  r.ID = std::move(*id);
  r.Error = RPCError{kReplyTooDeep,
                     "the agent's reply nests deeper than " + std::to_string(kMaxDepth) + " levels", 0, nullptr};
  return r;
}

}  // namespace

json parseJSON(std::string_view text) { return tooDeep(text) ? json(json::value_t::discarded) : parseText(text); }

std::optional<Response> decodeResponse(std::string_view line) {
  if (tooDeep(line)) return refuseDeep(line);
  json j = parseText(line);
  if (j.is_discarded()) return std::nullopt;
  return fromJSON(std::move(j));
}

json errorJSON(const RPCError& e) {
  json j = {{"code", e.Code}, {"message", e.Message}};
  // 0 is also what fromJSON leaves for an absent status, so the member is written only when it
  // says something.
  if (e.Status != 0) j["status"] = e.Status;
  if (!e.Data.is_null()) j["data"] = e.Data;
  return j;
}

std::string SocketPath() {
  if (const char* s = std::getenv("ZORVA_AGENT_SOCKET"); s && *s) return s;
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    base = x;
  } else {
    const char* t = std::getenv("TMPDIR");
    // The user id in the name keeps users who share one temporary directory apart. A variable that
    // is set but empty is treated as unset, here and above.
    base = std::filesystem::path(t && *t ? t : "/tmp") / ("lumvane-" + std::to_string(getuid()));
  }
  return (base / edition::AgentSocketDir() / "agent.sock").lexically_normal().string();
}

json asMap(const json& v) { return v.is_object() ? v : json::object(); }
json asMap(json&& v) { return v.is_object() ? std::move(v) : json::object(); }
json asList(const json& v) { return v.is_array() ? v : json::array(); }
json asList(json&& v) { return v.is_array() ? std::move(v) : json::array(); }

std::string str(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "";
    case json::value_t::string:
      // Returned as it is; dumping it would add quotes and escapes.
      return v.get_ref<const std::string&>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float:
      return floatText(v.get<double>());
    default:
      return dumpSafe(v);
  }
}

int64_t num(const json& v) {
  // is_number_integer() also holds for unsigned values, so those go first.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Out of range the conversion is undefined; saturate instead.
    if (std::isnan(d)) return 0;
    // The largest int64_t is used from exactly 2^63 up, and a fraction is cut towards zero below:
    // 2.9 reads 2 and -2.9 reads -2.
    if (d >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (d < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return 0;
}

std::string GiB(int64_t bytes) {
  const double g = static_cast<double>(bytes) / 1073741824.0;
  char buf[64];
  // 1536 GiB prints as "1.5 TiB", 2 GiB as "2 GiB" without a decimal, and 2.5 GiB as "2.5 GiB".
  if (g >= 1024) {
    std::snprintf(buf, sizeof buf, "%.1f TiB", g / 1024);
  } else if (std::trunc(g) == g) {
    std::snprintf(buf, sizeof buf, "%lld GiB", static_cast<long long>(g));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GiB", g);
  }
  return buf;
}

namespace {

// The fraction of v / 10^prec as ".ddd" without trailing zeros (empty when
// it is zero); v keeps the whole part.
std::string fraction(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto d = static_cast<char>('0' + v % 10);
    // Digits come out lowest first, so zeros are skipped until the first other digit and kept from
    // then on. With v = 1050000 and prec = 6, four zeros are skipped, digits becomes "05", the
    // result is ".05" and v ends as 1.
    print = print || d != '0';
    if (print) digits.insert(digits.begin(), d);
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negated as unsigned because the most negative count has no positive int64_t counterpart.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = neg ? "-" : "";
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    int prec;
    const char* unit;
    if (u < 1'000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    const std::string frac = fraction(u, prec);
    return out + std::to_string(u) + frac + unit;
  }
  // fraction also divides u down to whole seconds, so it must run before the split below. 4200 s
  // gives h = 1, m = 10, s = 0 and "1h10m0s".
  const std::string frac = fraction(u, 9);
  const uint64_t s = u % 60, m = (u / 60) % 60, h = u / 3600;
  if (h > 0) out += std::to_string(h) + "h";
  // Once hours are shown, minutes are too, even at zero: 3605 s reads "1h0m5s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(s) + frac + "s";
}

}  // namespace agent
