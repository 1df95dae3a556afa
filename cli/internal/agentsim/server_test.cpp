// The server over a real socket: framing, ids, bad lines, events, faults,
// concurrency, and the socket file's life.
#include "agentsim/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "agentsim/testing.h"
#include "edition/edition.h"
#include "testutil/scopedenv.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A small table of its own, so framing is judged apart from any family.
Methods echoMethods(std::atomic<int>* calls = nullptr) {
  Methods m;
  // The caller's counter is held by pointer, so it must outlive the server; null leaves the calls
  // uncounted. It is atomic because requests are answered on several tasks at once.
  m["echo"] = [calls](State&, const json& p) {
    if (calls) ++*calls;
    return Reply::ok(p);
  };
  // Replies with the length alone, so a large request can be tried without an equally large reply;
  // big does the reverse.
  m["size"] = [](State&, const json& p) { return Reply::ok(p.value("text", std::string()).size()); };
  m["big"] = [](State&, const json& p) { return Reply::ok(std::string(p.value("n", 0), 'x')); };
  // Publishes its own params, so a test picks the content and size of the event. The state's mutex
  // is held meanwhile, as the setters in settings.cpp do.
  m["poke"] = [](State& s, const json& p) {
    std::lock_guard g(s.mu);
    s.publish("thing.changed", p);
    return Reply::ok();
  };
  // Does nothing but succeed. A method sees the state and its params, not the connection, so the
  // server itself has to mark the connection as subscribed.
  m["events.subscribe"] = [](State&, const json&) { return Reply::ok(); };
  return m;
}

// No line gives null and a malformed line gives a discarded value instead of an exception. Neither
// is an object, so is_object() catches both.
json parse(const std::optional<std::string>& line) {
  if (!line) return json();
  return json::parse(*line, nullptr, false);
}

TEST(Server, EchoesEveryKindOfIdAsGiven) {
  Sim sim("user", {}, echoMethods());
  RawClient c(sim.socket);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows an id that went through
  // floating point. An explicit null still counts as an id and is answered, unlike a request with
  // no id at all.
  const std::vector<std::string> ids = {"1",      "\"7\"", "0",     "-3",      "2.5",         "9007199254740993",
                                        "\"\"", "null",  "[1,2]", "{\"a\":1}", "true"};
  // All in one write, the last with CR LF, so lines are split from one read.
  std::string batch;
  // Each id is written twice, as the id and as k in the params, so the echoed result tells which
  // request a reply belongs to.
  for (const auto& id : ids) batch += R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"echo","params":{"k":)" + id + "}}\n";
  batch.back() = '\r';
  batch += '\n';
  c.sendRaw(batch);

  // Replies may come in any order, since each request has its own task. Multisets compare them
  // without order and still notice a reply that came twice.
  std::multiset<std::string> want(ids.begin(), ids.end()), got;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    json r = parse(c.readLine());
    ASSERT_TRUE(r.is_object()) << "reply " << i;
    EXPECT_EQ(r["jsonrpc"], "2.0");
    // Each reply carries its own request's id; the params say which it was.
    EXPECT_EQ(r["id"], r["result"]["k"]);
    got.insert(r["id"].dump());
  }
  // Parsed and dumped again, so both sides are spelled by the same serializer before they are
  // compared.
  std::multiset<std::string> wantDumped;
  for (const auto& id : want) wantDumped.insert(json::parse(id).dump());
  EXPECT_EQ(got, wantDumped);
}

TEST(Server, ReadsARequestThatComesInPiecesAndOneOfSeveralMegabytes) {
  Sim sim("user", {}, echoMethods());
  RawClient c(sim.socket);
  const std::string req = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":"b"}})";
  for (char ch : req) c.sendRaw(std::string(1, ch));
  // The JSON object is complete by now, but only the newline ends a request, so silence is the
  // right result here.
  EXPECT_FALSE(c.readLine(100ms)) << "answered before the line was whole";
  c.sendRaw("\n");
  EXPECT_EQ(parse(c.readLine())["result"]["a"], "b");

  // 6 MiB is far more than one read is likely to bring, so the server has to gather the line over
  // many of them.
  const std::string text(6 * 1024 * 1024, 'q');
  json r = c.call("size", {{"text", text}});
  EXPECT_EQ(r["result"], text.size());
  // And writes one that big whole.
  r = c.call("big", {{"n", 5 * 1024 * 1024}});
  EXPECT_EQ(r["result"].get<std::string>().size(), 5u * 1024 * 1024);
}

TEST(Server, AnswersBadLinesAndGoesOn) {
  struct Case {
    std::string line;
    json id;
    int code;
  };
  // A line that does not parse as a whole gets a null id, even where an id can be seen in it, as
  // in the third case. Valid JSON that is no object has no id either. Once the line is an object,
  // its id comes back whatever else is wrong.
  const std::vector<Case> cases = {
      {"hello", nullptr, kParseError},
      {"{", nullptr, kParseError},
      {R"({"id":1,"method":"echo"} trailing)", nullptr, kParseError},
      {"[1,2]", nullptr, kInvalidRequest},
      {"42", nullptr, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":5})", 5, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":6,"method":7})", 6, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":8,"method":"echo","params":[1]})", 8, kInvalidParams},
      {R"({"jsonrpc":"2.0","id":9,"method":"no.such"})", 9, kMethodNotFound},
  };
  // All cases share one connection, so each answer also shows that the bad line before it did not
  // end the connection.
  Sim sim("user", {}, echoMethods());
  RawClient c(sim.socket);
  for (const auto& k : cases) {
    c.send(k.line);
    json r = parse(c.readLine());
    ASSERT_TRUE(r.is_object()) << k.line;
    EXPECT_EQ(r["jsonrpc"], "2.0") << k.line;
    EXPECT_EQ(r["id"], k.id) << k.line;
    EXPECT_EQ(r["error"]["code"], k.code) << k.line;
    EXPECT_TRUE(r["error"]["message"].is_string()) << k.line;
    EXPECT_FALSE(r.contains("result")) << k.line;
  }
  c.send(R"({"jsonrpc":"2.0","id":10,"method":"no.such"})");
  EXPECT_EQ(parse(c.readLine())["error"]["message"], "method not found: no.such");
  // Blank lines are no requests; the connection still answers.
  c.sendRaw("\n  \n");
  EXPECT_EQ(c.call("echo", {{"x", 1}})["result"]["x"], 1);
}

TEST(Server, RunsNotificationsWithoutAnswering) {
  std::atomic<int> calls{0};
  Sim sim("user", {}, echoMethods(&calls));
  RawClient c(sim.socket);
  c.send(R"({"jsonrpc":"2.0","method":"echo","params":{"n":1}})");
  c.send(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"n":2}})");
  // The notification went out first, yet the first line to come back must belong to request 2.
  json r = parse(c.readLine());
  EXPECT_EQ(r["id"], 2);
  EXPECT_FALSE(c.readLine(200ms)) << "a notification was answered";
  // Checked after the 200 ms of silence, which also gives the notification's task time to run; the
  // reply to request 2 says nothing about that task.
  EXPECT_EQ(calls, 2);
}

TEST(Server, SendsEventsOnlyOnSubscribedConnections) {
  Sim sim("user", {}, echoMethods());
  RawClient subscribed(sim.socket), other(sim.socket);
  // The reply is awaited before anything is poked, so the event cannot be published ahead of the
  // subscription.
  EXPECT_EQ(subscribed.call("events.subscribe")["result"], json::object());

  // A change made from the connection that did not subscribe.
  EXPECT_FALSE(other.call("poke", {{"n", 1}}).contains("error"));
  const std::string line = subscribed.readLine().value_or("");
  // Compared as text, which also pins the order of the keys. An event carries no id and has its
  // payload under result.
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","event":"thing.changed","result":{"n":1}})");

  // The other connection gets the reply alone, never the event.
  EXPECT_TRUE(other.events.empty());
  // An event sent here by mistake would be read in place of the reply to "a", or turn up in the
  // 200 ms after it.
  other.send(R"({"jsonrpc":"2.0","id":"a","method":"echo"})");
  EXPECT_EQ(parse(other.readLine())["id"], "a");
  EXPECT_FALSE(other.readLine(200ms));
}

TEST(Server, AFailedSubscriptionStartsNoEvents) {
  Options o;
  // The fault answers in place of the method, so this shows that a connection is subscribed by a
  // successful reply and not by the mere request.
  o.failures["events.subscribe"] = {kFailed, "no events today"};
  Sim sim("user", o, echoMethods());
  RawClient c(sim.socket);
  json r = c.call("events.subscribe");
  EXPECT_EQ(r["error"]["message"], "no events today");
  // Poked from the same connection, so a wrongly started subscription would show either during
  // this call or in the silence after it.
  c.call("poke", {{"n", 1}});
  EXPECT_TRUE(c.events.empty());
  EXPECT_FALSE(c.readLine(200ms));
}

TEST(Server, AnswersFaultsInsteadOfTheMethod) {
  struct Case {
    std::string method;
    Fault fault;
    json params;
    std::string message;
  };
  // An empty message leaves the wording to faultMessage: a code it knows has a text of its own,
  // while -32042 gets the general one with the method and the code. The last case expects its
  // fault and not kMethodNotFound, so faults go ahead of the method lookup.
  const std::vector<Case> cases = {
      {"volumes.status", {kKeyNeeded, ""}, {{"volume_id", 1}}, "the customer-held key of this volume is needed"},
      {"vm.status", {kFailed, "engine not answering"}, nullptr, "engine not answering"},
      {"no.such.method", {-32042, ""}, nullptr, "no.such.method failed (simulated fault -32042)"},
  };
  Options o;
  for (const auto& k : cases) o.failures[k.method] = k.fault;
  o.failures["auth.enroll"] = {kTrustCA, ""};
  Sim sim("signed-out", o);
  RawClient c(sim.socket);
  for (const auto& k : cases) {
    json r = c.call(k.method, k.params);
    EXPECT_EQ(r["error"]["code"], k.fault.code) << k.method;
    EXPECT_EQ(r["error"]["message"], k.message) << k.method;
    EXPECT_FALSE(r["error"].contains("data")) << k.method;
  }
  // -32004 carries the challenge of the control plane asked for.
  json r = c.call("auth.enroll", {{"code", "c1"}, {"api", "cp.example.org"}});
  EXPECT_EQ(r["error"]["code"], kTrustCA);
  EXPECT_EQ(r["error"]["data"]["api"], "https://cp.example.org");
  EXPECT_EQ(r["error"]["data"]["fingerprint"].get<std::string>().size(), 64u);
  // Methods without a fault still answer.
  EXPECT_EQ(c.call("auth.status")["result"]["signed_in"], false);
}

TEST(Server, AnswersADelayedMethodLateWithoutHoldingUpOthers) {
  Options o;
  o.delays["slow"] = 600ms;
  Methods m = echoMethods();
  // A copy of echo, so the delay is the one difference between the two methods.
  m["slow"] = m["echo"];
  Sim sim("user", o, m);
  RawClient c(sim.socket);
  const auto t0 = Steady::now();
  c.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
  c.send(R"({"jsonrpc":"2.0","id":2,"method":"echo"})");
  EXPECT_EQ(parse(c.readLine())["id"], 2);
  // 400 ms leaves room for a loaded machine and is still well short of the 600 ms that waiting
  // behind the slow method would take.
  EXPECT_LT(Steady::now() - t0, 400ms);
  EXPECT_EQ(parse(c.readLine(2s))["id"], 1);
  // t0 was taken before the request was sent, so the full delay must lie after it and the lower
  // bound needs no slack.
  EXPECT_GE(Steady::now() - t0, 600ms);
}

TEST(Server, DropsEachConnectionAfterItsRequests) {
  Options o;
  o.dropAfter = 3;
  Sim sim("user", o, echoMethods());
  // Two rounds against one server show that the count belongs to the connection: a shared one
  // would already stand at 3 when the second round begins.
  for (int round = 0; round < 2; ++round) {
    RawClient c(sim.socket);
    // The third goes out in the same write as a fourth, which is never read.
    c.call("echo");
    c.call("echo");
    c.sendRaw(R"({"jsonrpc":"2.0","id":3,"method":"echo"})"
              "\n"
              R"({"jsonrpc":"2.0","id":4,"method":"echo"})"
              "\n");
    // The third request reaches the limit but is still answered; the connection closes after that
    // reply.
    EXPECT_EQ(parse(c.readLine())["id"], 3) << "round " << round;
    EXPECT_TRUE(c.closedWithin(2s)) << "round " << round;
  }
}

TEST(Server, LogsEveryRequestLineInOrder) {
  TempDir logDir;
  Options o;
  o.logPath = logDir.path + "/requests.log";
  {
    // The Sim lives in this inner block so that the server is gone before the log is read.
    Sim sim("user", o, echoMethods());
    RawClient c(sim.socket);
    c.call("echo", {{"n", 1}});
    c.send("not json");
    // Waits for the error reply before the next request goes out. With one request under way at a
    // time, the order expected in the log is fixed.
    c.readLine();
    c.call("no.such");
  }
  std::ifstream in(o.logPath);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(json::parse(lines[0])["method"], "echo");
  EXPECT_EQ(lines[1], "not json");
  EXPECT_EQ(json::parse(lines[2])["method"], "no.such");
}

TEST(Server, KeepsLinesWholeWhenRepliesAndEventsMeetOnOneConnection) {
  Sim sim("user", {}, echoMethods());
  RawClient c(sim.socket);
  c.call("events.subscribe");
  RawClient poker(sim.socket);
  constexpr int kCalls = 60;
  // Events of 70000 bytes are pushed from a second connection while replies of 90000 bytes are
  // written to the first. Both are longer than 64 KiB, so a line may well need several writes, and
  // two unguarded writers would mix their pieces.
  std::thread pokes([&] {
    for (int i = 0; i < kCalls; ++i) poker.call("poke", {{"pad", std::string(70000, 'p')}});
  });
  std::string batch;
  for (int i = 1; i <= kCalls; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"big","params":{"n":90000}})" + "\n";
  }
  c.sendRaw(batch);
  std::set<int> ids;
  int events = 0;
  // Replies and events come in no fixed order, so reading goes on until all 60 of both kinds are
  // in. Ids go into a set, so a repeated reply does not count twice.
  while (ids.size() < static_cast<std::size_t>(kCalls) || events < kCalls) {
    auto line = c.readLine(10s);
    ASSERT_TRUE(line) << ids.size() << " replies and " << events << " events";
    json msg = json::parse(*line, nullptr, false);
    // Pieces of two lines run together would not parse, and parse then gives a discarded value,
    // which is no object.
    ASSERT_TRUE(msg.is_object()) << "a line came out mixed: " << line->substr(0, 80);
    if (msg.contains("event")) {
      EXPECT_EQ(msg["result"]["pad"].get<std::string>().size(), 70000u);
      ++events;
    } else {
      EXPECT_EQ(msg["result"].get<std::string>().size(), 90000u);
      ids.insert(msg["id"].get<int>());
    }
  }
  pokes.join();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

TEST(Server, ServesManyConnectionsAtOnce) {
  Sim sim("user");
  constexpr int kClients = 12;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      RawClient c(sim.socket);
      for (int k = 0; k < 20; ++k) {
        // Ids run from 1 to 6 and each thread starts at its own offset: thread 11 in round 19 asks
        // for 1 + 30 % 6 = 1. Different volumes are thus read at the same moment.
        json r = c.call("volumes.status", {{"volume_id", 1 + (i + k) % 6}});
        if (r["result"]["appliance"].is_object()) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // One total, 12 * 20 = 240, stands for all threads; a reply without an appliance leaves it
  // short.
  EXPECT_EQ(good, kClients * 20);
}

TEST(Server, StopsPromptlyWithAnswersStillWaiting) {
  TempDir logDir;
  Options o;
  o.delays["echo"] = std::chrono::hours(1);
  o.logPath = logDir.path + "/requests.log";
  auto sim = std::make_unique<Sim>("signed-out", o, standardMethods());
  // Set before any client connects, so no task is reading it yet.
  sim->state.workStep = std::chrono::hours(1);
  RawClient c(sim->socket);
  c.send(R"({"jsonrpc":"2.0","id":1,"method":"echo"})");
  c.send(R"({"jsonrpc":"2.0","id":2,"method":"vm.prepare"})");
  // Both taken in: the echo waits out its delay, the set-up its first step.
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(o.logPath);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    std::lock_guard g(sim->state.mu);
    return lines == 2 && sim->state.engine.busy;
  }));
  const auto t0 = Steady::now();
  const std::string socket = sim->socket;
  // Both waits last an hour, so stop() has to cut short the server's own delay as well as the
  // state's pause. Missing either one would hang the test here.
  sim->server->stop();
  EXPECT_LT(Steady::now() - t0, 2s);
  struct stat st {};
  EXPECT_NE(::lstat(socket.c_str(), &st), 0) << "the socket file stayed";
  EXPECT_TRUE(c.closedWithin(1s));
}

// The socket file: where it may go, what happens to what lies there.
class SocketFile : public ::testing::Test {
 protected:
  TempDir dir;
  // A Server keeps a reference to its State. As a fixture member this one outlives the servers
  // that the test bodies declare.
  State state;
  std::string path(const std::string& rel) const { return dir.path + "/" + rel; }
};

TEST_F(SocketFile, MakesMissingDirectoriesPrivateAndTheSocketOwnerOnly) {
  const std::string p = path("a/b/agent.sock");
  Server s(state, standardMethods());
  s.listen(p);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Group and others get no bit at all; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  s.stop();
  EXPECT_NE(::lstat(p.c_str(), &st), 0);
}

TEST_F(SocketFile, ReplacesAStaleSocketButNoLiveOneAndNoOtherFile) {
  // Stale: bound, then its owner went away.
  const std::string stale = path("stale.sock");
  {
    // Bound but never listening. Closing the descriptor leaves the socket file behind with nobody
    // to accept on it, which is what makes it stale.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  Server first(state, standardMethods());
  ASSERT_NO_THROW(first.listen(stale));
  RawClient c(stale);
  EXPECT_TRUE(c.call("agent.version")["result"]["version"].is_string());

  State other;
  Server second(other, standardMethods());
  // Same path as before, but now a server answers on it, so listen must throw rather than replace
  // the file.
  EXPECT_THROW(second.listen(stale), std::runtime_error);
  // The first still answers.
  EXPECT_TRUE(c.call("agent.version").contains("result"));

  const std::string file = path("plain");
  std::ofstream(file) << "keep me";
  Server third(other, standardMethods());
  // A try block instead of EXPECT_THROW, because the reason in the message is checked too.
  try {
    third.listen(file);
    ADD_FAILURE() << "listened over a plain file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a socket"), std::string::npos) << e.what();
  }
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST_F(SocketFile, RefusesADirectoryOthersCanTamperWith) {
  ::mkdir(path("open").c_str(), 0700);
  ::chmod(path("open").c_str(), 0777);
  Server s(state, standardMethods());
  // The directory belongs to the user running the test; its mode alone is the ground for refusal.
  // It was set by chmod because mkdir's mode is cut by the umask.
  EXPECT_THROW(s.listen(path("open/agent.sock")), std::runtime_error);

  // A sticky directory such as /tmp may lie above the socket's, not hold it.
  ::mkdir(path("sticky").c_str(), 0700);
  ::chmod(path("sticky").c_str(), 01777);
  EXPECT_THROW(s.listen(path("sticky/agent.sock")), std::runtime_error);
  // mine does not exist yet, so listen makes it, private, below the sticky directory. The same
  // Server is used again after two refusals, so a failed listen must leave it able to try once
  // more.
  EXPECT_NO_THROW(s.listen(path("sticky/mine/agent.sock")));
  s.stop();

  // The skip leaves the test at this point; the checks above have already run for every user.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  ::mkdir(path("theirs").c_str(), 0700);
  ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
  Server t(state, standardMethods());
  EXPECT_THROW(t.listen(path("theirs/agent.sock")), std::runtime_error);
}

// The desktop program's rule for the path, with the environment set per case.
TEST(DefaultSocketPath, FollowsTheDesktopProgramsRule) {
  struct Case {
    const char* socket;
    const char* runtime;
    const char* tmp;
    std::string want;
  };
  const std::string uid = std::to_string(::getuid());
  const std::string dirName = edition::AgentSocketDir();
  // Null and empty both fall through to the next source: the second case has an empty socket
  // variable, the last an empty runtime directory. A given socket path is taken as it is, even a
  // relative one, while doubled and trailing slashes in a directory are dropped. The uid is added
  // under TMPDIR or /tmp but not under XDG_RUNTIME_DIR.
  const std::vector<Case> cases = {
      {"rel/agent.sock", "/run/user/1", nullptr, "rel/agent.sock"},
      {"", "/run/user/1000/", nullptr, "/run/user/1000/" + dirName + "/agent.sock"},
      {nullptr, "/run//user/1000", "/var/tmp", "/run/user/1000/" + dirName + "/agent.sock"},
      {nullptr, nullptr, nullptr, "/tmp/lumvane-" + uid + "/" + dirName + "/agent.sock"},
      {nullptr, "", "/var/tmp//", "/var/tmp/lumvane-" + uid + "/" + dirName + "/agent.sock"},
  };
  for (const auto& k : cases) {
    // The three variables are set for one round of the loop and given back at its end, so no case
    // sees the values of another.
    testutil::ScopedEnv s("ZORVA_AGENT_SOCKET", k.socket), r("XDG_RUNTIME_DIR", k.runtime), t("TMPDIR", k.tmp);
    EXPECT_EQ(defaultSocketPath(), k.want);
  }
}

}  // namespace
}  // namespace agentsim
