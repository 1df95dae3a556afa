/*
 * Checks the helpers that read agent JSON as text, numbers and flags, the error chain, the line
 * codec for requests and responses, and the choice of the socket path. Many tests are a table of
 * rows run through one loop that puts the input into the failure message, so a new case is one
 * more row. The nesting tests build their input from kMaxDepth and move with it, apart from one
 * expected message that spells out 256. The tests open no socket; the path test sets environment
 * variables around each row.
 */
#include "agent/agent.h"

#include <gtest/gtest.h>

#include "testutil/scopedenv.h"
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "edition/edition.h"

namespace agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using testutil::ScopedEnv;

TEST(Str, ReadsWireValuesAsText) {
  // The rows pin where the text form changes: 123456.5 stays plain while 1234567.5 takes an
  // exponent, and 0.0001 stays plain while 0.00001 becomes 1e-05. A whole float loses its
  // fraction, so 3.0 reads as 3, and -0.0 loses its sign too.
  struct Case {
    const char* wire;
    const char* want;
  } cases[] = {
      {"null", ""},
      {"3.0", "3"},
      {"-0.0", "0"},
      {"2.5", "2.5"},
      {"-2.5", "-2.5"},
      {"0.1", "0.1"},
      {"123456.5", "123456.5"},
      {"1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e-10", "1.5e-10"},
      {"0.3333333333333333", "0.3333333333333333"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      // Whole but past 64 bits: the exact digits, not a wrapped integer.
      {"1e21", "1000000000000000000000"},
      {"\"x\"", "x"},
      {"\"\"", ""},
      {"true", "true"},
      {"false", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(json::parse(c.wire)), c.want) << c.wire;
  // A lookup that misses hands str the null default, so an absent member must print as empty text,
  // the same as a null one.
  json obj = {{"present", 1}};
  EXPECT_EQ(str(obj.value("absent", json())), "");
}

TEST(Num, CutsTowardZeroAndReadsTheRestAsZero) {
  // Values outside 64 bits stop at the nearest limit instead of wrapping: 1e30 and
  // 18446744073709551615 give the maximum, -1e30 the minimum.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Fractions are cut, not rounded, so -7.9 gives -7 and not -8. Text, booleans, null and
  // containers give 0, which a caller cannot tell from a real zero.
  struct Case {
    const char* wire;
    int64_t want;
  } cases[] = {
      {"7.9", 7},
      {"-7.9", -7},
      {"42", 42},
      {"-42", -42},
      {"9007199254740993", 9007199254740993},  // not rounded through a double
      {"18446744073709551615", kMax},
      {"1e30", kMax},
      {"-1e30", kMin},
      {"\"7\"", 0},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
      {"{\"a\":1}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(num(json::parse(c.wire)), c.want) << c.wire;
}

TEST(GiB, BinaryUnitsWithOneDecimalWhenNeeded) {
  // One GiB is 1073741824 bytes, so 524288000 is about 0.488 and one decimal rounds it to 0.5. A
  // whole count of GiB has no decimal, but a single byte is not whole and shows as 0.0. From 1 <<
  // 40 on the unit is TiB, and there the decimal stays even for a whole 1.0.
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 GiB"},
      {1073741824, "1 GiB"},
      {1610612736, "1.5 GiB"},
      {524288000, "0.5 GiB"},
      {1, "0.0 GiB"},
      {1023LL * 1073741824 + 536870912, "1023.5 GiB"},
      {1LL << 40, "1.0 TiB"},
      {(1LL << 40) + (1LL << 39), "1.5 TiB"},
      {-1073741824, "-1 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(GiB(c.bytes), c.want) << c.bytes;
}

TEST(AsMapAsList, GiveTheValueOnlyWhenItHasTheKind) {
  const json obj = {{"a", 1}};
  const json arr = {1, 2};
  EXPECT_EQ(asMap(obj), obj);
  EXPECT_EQ(asList(arr), arr);
  // The array belongs in this list because it is the wrong kind for asMap; the object takes its
  // place in the list for asList. Either way the caller gets an empty container of the kind it
  // asked for and can loop over it without a null check.
  for (const json& other : {json(), json(5), json("x"), arr}) {
    EXPECT_TRUE(asMap(other).is_object()) << other;
    EXPECT_TRUE(asMap(other).empty()) << other;
  }
  for (const json& other : {json(), json(5), json("x"), obj}) {
    EXPECT_TRUE(asList(other).is_array()) << other;
    EXPECT_TRUE(asList(other).empty()) << other;
  }
}

TEST(FieldFlag, ReadOnlyWhatTheRecordHolds) {
  const json rec = {{"on", true}, {"off", false}, {"one", 1}, {"yes", "true"}, {"nil", nullptr}, {"obj", {{"k", 2}}}};
  struct Case {
    json obj;
    const char* key;
    json field;
    bool flag;
  };
  // The two readers differ on purpose: field must hand back whatever is stored, while flag is true
  // for nothing but a JSON true. A record that is itself an array, a boolean or null reads as
  // having no members.
  const Case cases[] = {
      {rec, "on", true, true},
      {rec, "off", false, false},
      {rec, "one", 1, false},        // a number is no truth value
      {rec, "yes", "true", false},   // nor is the text "true"
      {rec, "nil", nullptr, false},
      {rec, "obj", {{"k", 2}}, false},
      {rec, "missing", nullptr, false},
      {json::array({true}), "0", nullptr, false},  // only objects have members
      {json(true), "on", nullptr, false},
      {json(), "on", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field(c.obj, c.key), c.field) << c.obj << " " << c.key;
    EXPECT_EQ(flag(c.obj, c.key), c.flag) << c.obj << " " << c.key;
  }
  // An absent member reads as one shared null, never as an inserted one.
  EXPECT_EQ(&field(rec, "missing"), &field(json(), "other"));
  EXPECT_EQ(rec.size(), 6u);
}

TEST(DurationText, HoursMinutesSecondsWithUnitLetters) {
  // Hours are the largest unit, so 90061 s is 25h1m1s: 25 * 3600 = 90000, then 60 and 1. Once a
  // larger unit shows, the smaller ones follow even at zero, as in 1m0s. Under a second the unit
  // drops to ms, µs or ns and keeps its fraction. The micro sign expected is U+00B5, not the Greek
  // letter that looks like it.
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {10s, "10s"},
      {60s, "1m0s"},
      {70min, "1h10m0s"},
      {6h, "6h0m0s"},
      {90061s, "25h1m1s"},
      {1500ms, "1.5s"},
      {123500ms, "2m3.5s"},
      {500ms, "500ms"},
      {1500us, "1.5ms"},
      {20us, "20\u00b5s"},
      {7ns, "7ns"},
      {0s, "0s"},
      {-5s, "-5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.want) << c.d.count();
}

TEST(Error, AgentCodeStaysReachableUnderContext) {
  RPCError key{kKeyNeeded, "the volume's key is needed", 409, json{{"volume", "photos"}}};
  const Error base(key);
  EXPECT_EQ(base.text(), "the volume's key is needed");

  // The agent's error now sits two layers down. Wrapping changes only the text, so the code,
  // status and data must still be found from the outermost error.
  const Error wrapped = Error::wrap("sudo", base);
  const Error outer("mount: " + wrapped.text(), wrapped);
  EXPECT_EQ(wrapped.text(), "sudo: the volume's key is needed");
  EXPECT_EQ(outer.text(), "mount: sudo: the volume's key is needed");
  EXPECT_EQ(rpcCode(outer), kKeyNeeded);
  ASSERT_NE(asRPCError(outer), nullptr);
  EXPECT_EQ(asRPCError(outer)->Status, 409);
  EXPECT_EQ(asRPCError(outer)->Data, (json{{"volume", "photos"}}));

  // With no agent error in the chain the pointer is null and the code 0, so callers have to test
  // the pointer before they read Status or Data.
  const Error plain = Error::wrap("context", Error("no agent involved"));
  EXPECT_EQ(asRPCError(plain), nullptr);
  EXPECT_EQ(rpcCode(plain), 0);

  // The errno stays comparable through the wrapping. Its message differs between platforms, so the
  // expected text is built from the system category instead of being spelled out.
  const Error sys = Error::wrap("dial", Error::system("connect", ENOENT));
  EXPECT_EQ(systemError(sys), std::errc::no_such_file_or_directory);
  EXPECT_EQ(sys.text(), "dial: connect: " + std::error_code(ENOENT, std::system_category()).message());
}

TEST(DecodeResponse, AcceptsRepliesAndEvents) {
  auto r = decodeResponse(R"({"jsonrpc":"2.0","id":3,"result":{"a":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(num(r->ID), 3);
  EXPECT_EQ(r->Result, (json{{"a", 1}}));
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->Event, "");

  // This line has no jsonrpc member and is still accepted; only one of the wrong type is refused,
  // as the rejection table shows.
  r = decodeResponse(R"({"id":4,"error":{"code":-32004,"message":"trust it","status":495,"data":{"fingerprint":"ab"}}})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(r->Error->Code, kTrustCA);
  EXPECT_EQ(r->Error->Message, "trust it");
  EXPECT_EQ(r->Error->Status, 495);
  EXPECT_EQ(r->Error->Data, (json{{"fingerprint", "ab"}}));

  // An event has no id. Its non-empty Event is what makes RPC::handleLine queue it instead of
  // looking for a waiting call.
  r = decodeResponse(R"({"event":"vm.changed","result":{"status":"Running"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Event, "vm.changed");
  EXPECT_EQ(r->Result, (json{{"status", "Running"}}));

  // Null counts as absent, so a null error must not fail the call and a null event must not turn a
  // reply into an event. Unknown members are ignored.
  r = decodeResponse(R"({"id":null,"result":null,"error":null,"event":null,"jsonrpc":null,"extra":[1]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Error);
  EXPECT_EQ(r->Event, "");

  // A line ended with CR LF still reads.
  r = decodeResponse("{\"id\":5,\"result\":1}\r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Result, 1);

  // A stray byte that is not UTF-8 costs that character, not the reply.
  r = decodeResponse("{\"id\":6,\"result\":\"caf\xe9\"}");
  ASSERT_TRUE(r);
  // The lone byte E9 comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(r->Result, "caf\xEF\xBF\xBD");
}

TEST(DecodeResponse, RejectsWhatIsNotOneResponseObject) {
  // The rows cover broken text, JSON that is no object, two objects on one line and members of the
  // wrong type. An error code must be a whole number: both the text -32003 and the number -32003.5
  // cost the entire line.
  const char* lines[] = {
      "{",
      "plain text",
      "",
      "null",
      "5",
      "[{\"id\":1,\"result\":1}]",
      "{\"id\":1,\"result\":1} {\"id\":2,\"result\":2}",
      "{\"event\":7}",
      "{\"jsonrpc\":2,\"id\":1}",
      "{\"id\":1,\"error\":\"boom\"}",
      "{\"id\":1,\"error\":{\"code\":\"-32003\",\"message\":\"x\"}}",
      "{\"id\":1,\"error\":{\"code\":-32003.5,\"message\":\"x\"}}",
      "{\"id\":1,\"error\":{\"code\":1,\"message\":7}}",
  };
  for (const char* l : lines) EXPECT_FALSE(decodeResponse(l)) << l;
}

// n arrays, one inside the other, around inner.
std::string nested(int n, std::string_view inner = "1") {
  return std::string(static_cast<size_t>(n), '[') + std::string(inner) + std::string(static_cast<size_t>(n), ']');
}

TEST(DecodeResponse, RefusesNestingBeyondTheLimit) {
  const std::string deep = nested(100000);
  // The braces of the response are one level themselves, so kMaxDepth - 1 arrays inside them just
  // reach the limit and pass, while the kMaxDepth arrays of the second row are one too many.
  const std::string edge = nested(kMaxDepth - 1);  // inside the line's own object
  // A line that is too deep still decodes when a usable id stands at its top level, before or
  // after the deep value, so that call can be failed at once. Events and lines whose id is
  // missing, null, deep or buried in arrays are refused, as there is no call to tell. The last row
  // has an id but never closes its brackets, so it is malformed rather than deep.
  struct Case {
    std::string line;
    bool decoded;
    bool tooDeep;  // decoded as its call failing for the depth
  } cases[] = {
      {R"({"id":1,"result":)" + edge + "}", true, false},
      {R"({"id":1,"result":)" + nested(kMaxDepth) + "}", true, true},
      {R"({"id":1,"result":)" + deep + "}", true, true},
      {R"({"result":)" + deep + R"(,"jsonrpc":"2.0","id":2})", true, true},
      {R"({"id":3,"error":{"code":1,"message":"x","data":)" + deep + "}}", true, true},
      {"{\"id\":4,\"result\":\"caf\xe9\",\"more\":" + deep + "}", true, true},
      // Brackets inside strings do not count.
      {R"({"id":5,"result":")" + std::string(100000, '[') + R"(\"["})", true, false},
      {R"({"jsonrpc":"2.0","event":"vm.changed","result":)" + deep + "}", false, false},
      {R"({"result":)" + deep + "}", false, false},
      {R"({"id":null,"result":)" + deep + "}", false, false},
      {R"({"id":)" + deep + "}", false, false},
      {nested(100000, R"({"id":6})"), false, false},
      {R"({"id":7,"result":)" + std::string(100000, '['), false, false},
  };
  for (const auto& c : cases) {
    const std::string shown = c.line.substr(0, 60);
    auto r = decodeResponse(c.line);
    ASSERT_EQ(r.has_value(), c.decoded) << shown;
    if (!r) continue;
    ASSERT_EQ(r->Error.has_value(), c.tooDeep) << shown;
    if (c.tooDeep) {
      // The ids in these rows are above 0 and num reads null as 0, so this shows that the id was
      // recovered from the line.
      EXPECT_GT(num(r->ID), 0) << shown;
      EXPECT_EQ(r->Error->Code, kReplyTooDeep) << shown;
      EXPECT_EQ(r->Error->Message, "the agent's reply nests deeper than 256 levels");
      EXPECT_TRUE(r->Result.is_null()) << shown;
    }
  }
}

TEST(ParseJSON, RefusesNestingBeyondTheLimit) {
  // The limit itself is allowed: kMaxDepth arrays parse and one more does not. Failure shows as a
  // discarded value, not as an exception, and braces inside a string add no depth.
  const struct {
    std::string text;
    bool parsed;
  } cases[] = {
      {nested(kMaxDepth), true},
      {nested(kMaxDepth + 1), false},
      {nested(100000), false},
      {R"({"a":")" + std::string(1000, '{') + R"("})", true},
      {"{", false},
  };
  for (const auto& c : cases) {
    const json j = parseJSON(c.text);
    EXPECT_EQ(!j.is_discarded(), c.parsed) << c.text.substr(0, 60);
    // A value that is kept copies and prints without running out of stack.
    if (!j.is_discarded()) {
      // Printing both values compares them whole, so the depth check must not have changed what
      // was parsed.
      EXPECT_EQ(json(j).dump(), json::parse(c.text).dump());
    }
  }
}

TEST(EncodeRequest, LeavesOutEmptyParams) {
  struct Case {
    json params;
    bool sent;
  } cases[] = {
      {json(), false},
      {json::object(), false},
      {json{{"volume_id", 7}}, true},
  };
  for (const auto& c : cases) {
    // Reading the line back keeps the test free of member order and spacing.
    const json line = json::parse(encodeRequest(json(12), "volumes.status", c.params));
    EXPECT_EQ(line["jsonrpc"], "2.0");
    EXPECT_EQ(line["id"], 12);
    EXPECT_EQ(line["method"], "volumes.status");
    EXPECT_EQ(line.contains("params"), c.sent) << c.params;
    if (c.sent) {
      EXPECT_EQ(line["params"], c.params);
    }
  }
  // A request whose ID was never set must leave the member out instead of writing a null.
  Request bare;
  bare.Method = "auth.status";
  EXPECT_FALSE(json::parse(encodeRequest(bare)).contains("id"));
}

TEST(EncodeRequest, BadUTF8IsReplacedNotThrown) {
  std::string line;
  // The JSON library throws by default when it prints text that is not UTF-8, so one bad byte in a
  // name would otherwise turn a call into an exception.
  ASSERT_NO_THROW(line = encodeRequest(json(1), "x", json{{"name", "caf\xe9"}}));
  EXPECT_EQ(json::parse(line)["params"]["name"], "caf\xEF\xBF\xBD");
}

TEST(SocketPath, FollowsTheEnvironment) {
  const std::string dir = edition::SelfHosted() ? "lumvane-selfhosted" : "lumvane";
  const std::string uid = std::to_string(getuid());
  // The first non-empty variable wins: the socket path, then the runtime directory, then TMPDIR,
  // with /tmp as the last resort. The socket path is taken as written, even relative or with
  // doubled slashes, while derived paths are tidied: /run//user/./1000/../9 becomes /run/user/9.
  // Below a temporary directory the user id is part of the name, which keeps users apart there.
  struct Case {
    const char* socket;
    const char* runtime;
    const char* tmp;
    std::string want;
  } cases[] = {
      {"rel/agent.sock", "/run/user/1", "/var/tmp", "rel/agent.sock"},
      {"/x//y/", nullptr, nullptr, "/x//y/"},
      {"", "/run/user/1000/", "/var/tmp", "/run/user/1000/" + dir + "/agent.sock"},
      {nullptr, "/run//user/./1000/../9", nullptr, "/run/user/9/" + dir + "/agent.sock"},
      {nullptr, "", "/var/tmp/", "/var/tmp/lumvane-" + uid + "/" + dir + "/agent.sock"},
      {nullptr, nullptr, "", "/tmp/lumvane-" + uid + "/" + dir + "/agent.sock"},
      {nullptr, nullptr, nullptr, "/tmp/lumvane-" + uid + "/" + dir + "/agent.sock"},
  };
  for (const auto& c : cases) {
    ScopedEnv s("ZORVA_AGENT_SOCKET", c.socket), r("XDG_RUNTIME_DIR", c.runtime), t("TMPDIR", c.tmp);
    EXPECT_EQ(SocketPath(), c.want) << (c.socket ? c.socket : "-") << " " << (c.runtime ? c.runtime : "-") << " "
                                    << (c.tmp ? c.tmp : "-");
  }
}

}  // namespace
}  // namespace agent
