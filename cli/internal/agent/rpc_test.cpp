/*
 * Runs the connection against a scripted agent on a real Unix socket, with one agent per test
 * owned by the fixture. Call blocks, so a test that plays the agent itself starts the call on
 * another thread, reads the request line, answers by its id and then collects the result. Other
 * tests give the agent a handler to serve with and dial directly. The dial failures use sockets
 * made by hand, and the event queue is also tested alone.
 */
#include "agent/rpc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/testagent.h"

namespace agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A Call running on a thread of its own.
class Pending {
 public:
  // The closure holds its own reference to the connection and its own arguments, so the test may
  // drop its copies while the call runs. It also points back at this object, which is why copying
  // is deleted and the destructor joins.
  Pending(std::shared_ptr<RPC> rpc, std::string method, json params, std::chrono::nanoseconds timeout)
      : t_([this, rpc = std::move(rpc), method = std::move(method), params = std::move(params), timeout] {
          r_.emplace(rpc->Call(method, params, timeout));
        }) {}
  // A failed ASSERT returns from the test early and ends up here. Destroying a std::thread that is
  // still joinable would end the process, so this waits, at worst for as long as the call's
  // time-out.
  ~Pending() {
    if (t_.joinable()) t_.join();
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  Result<json> get() {
    // The join also orders the thread's write to r_ before the read below. Call get once only: a
    // second join would throw.
    t_.join();
    return std::move(*r_);
  }

 private:
  std::optional<Result<json>> r_;  // before t_: the thread writes it
  std::thread t_;
};

// Waits up to 5 s for pred.
template <class P>
bool eventually(P pred) {
  // Polls every 2 ms and tests pred at least once. Since pred runs while other threads work, it
  // should read only atomics or state that has its own lock.
  const auto end = Clock::now() + 5s;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RPCTest : public ::testing::Test {
 protected:
  std::shared_ptr<RPC> dial() {
    auto r = Dial(agent.path());
    // The ASSERT macros return nothing and so cannot be used in a function with a result. The
    // failure is recorded here, and each caller has to check the pointer.
    if (!r) {
      ADD_FAILURE() << r.error().text();
      return nullptr;
    }
    // A Unix connect completes as soon as it is in the listener's backlog, so one thread can dial
    // first and accept afterwards.
    EXPECT_TRUE(agent.accept());
    return *r;
  }

  TestAgent agent;
};

TEST_F(RPCTest, WritesOneRequestLinePerCall) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  struct Case {
    json params;
    bool sent;
  } cases[] = {{json(), false}, {json::object(), false}, {json{{"volume_id", 7}, {"name", "photos"}}, true}};
  int64_t id = 0;
  for (const auto& c : cases) {
    Pending call(rpc, "volumes.status", c.params, 5s);
    auto req = agent.readRequest();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)["jsonrpc"], "2.0");
    EXPECT_EQ((*req)["method"], "volumes.status");
    ASSERT_TRUE((*req)["id"].is_number_integer());
    // The calls run one after another on a fresh connection, so the expected id is simply how many
    // were made so far.
    EXPECT_EQ((*req)["id"], ++id) << "ids count from 1";
    EXPECT_EQ(req->contains("params"), c.sent) << *req;
    if (c.sent) {
      EXPECT_EQ((*req)["params"], c.params);
    }
    ASSERT_TRUE(agent.reply((*req)["id"], "ok"));
    auto r = call.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "ok");
  }
  // Params that are no object are refused before anything is written.
  auto bad = rpc->Call("x", json::array({1}), 5s);
  EXPECT_FALSE(bad);
  EXPECT_FALSE(agent.readLine(100ms));
}

TEST_F(RPCTest, RepliesInTheOtherOrderReachTheirCalls) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  // The two threads race, so either call may get id 1 and either line may come first. That is why
  // the ids are compared as a set and each answer echoes the method of the request it belongs to.
  Pending a(rpc, "first", nullptr, 5s);
  Pending b(rpc, "second", nullptr, 5s);
  auto r1 = agent.readRequest();
  auto r2 = agent.readRequest();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(std::set<int64_t>({num((*r1)["id"]), num((*r2)["id"])}), std::set<int64_t>({1, 2}));
  // Answer the later line first; each result names the method it answers.
  ASSERT_TRUE(agent.reply((*r2)["id"], (*r2)["method"]));
  ASSERT_TRUE(agent.reply((*r1)["id"], (*r1)["method"]));
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, "first");
  EXPECT_EQ(*rb, "second");
}

TEST_F(RPCTest, AReplyAfterItsTimeOutIsDropped) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  // Runs on the test's own thread: nobody reads the request in the meantime, and it waits in the
  // socket's buffer until the time-out has passed.
  auto r = rpc->Call("volumes.slow", nullptr, 150ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "volumes.slow: no answer from the agent after 150ms");
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  // The call has removed its entry by now, so this reply finds no slot. The next call has another
  // id and must not be given it.
  ASSERT_TRUE(agent.reply((*req)["id"], "late"));

  Pending next(rpc, "volumes.next", nullptr, 5s);
  auto req2 = agent.readRequest();
  ASSERT_TRUE(req2);
  ASSERT_TRUE(agent.reply((*req2)["id"], "fresh"));
  auto r2 = next.get();
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(*r2, "fresh");
}

TEST_F(RPCTest, AnAgentErrorKeepsItsCodeStatusAndData) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  Pending call(rpc, "volumes.mount", json{{"volume_id", 3}}, 5s);
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  ASSERT_TRUE(agent.replyError((*req)["id"], RPCError{kKeyNeeded, "the key is needed", 423, json{{"volume", "v3"}}}));
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the key is needed");
  // The record has crossed the socket as JSON and been moved into an Error by Call; one more layer
  // on top must not hide it.
  const Error wrapped = Error::wrap("sudo", r.error());
  EXPECT_EQ(rpcCode(wrapped), kKeyNeeded);
  ASSERT_NE(asRPCError(wrapped), nullptr);
  EXPECT_EQ(asRPCError(wrapped)->Status, 423);
  EXPECT_EQ(asRPCError(wrapped)->Data, (json{{"volume", "v3"}}));
}

TEST_F(RPCTest, MalformedLinesAreSkipped) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  Pending call(rpc, "m", nullptr, 5s);
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  const std::string id = (*req)["id"].dump();
  // Only the last line is a proper answer. The id given as text must not match because num reads
  // text as 0, and the others are no single response object. Each wrong result has its own
  // wording, so a line that slips through is named by the failure.
  const std::string lines[] = {
      "{",
      "plain text",
      "",
      "{\"id\":\"" + id + "\",\"result\":\"an id given as text\"}",
      "{\"id\":" + id + ",\"error\":\"not an error object\"}",
      "[{\"id\":" + id + ",\"result\":\"inside an array\"}]",
      "{\"id\":" + id + ",\"result\":\"right\"}",
  };
  for (const auto& l : lines) ASSERT_TRUE(agent.writeLine(l));
  auto r = call.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "right");
}

// A 200 KB line nested 100,000 deep neither reaches a caller nor stops the
// reader: an event is skipped, a reply fails its call.
TEST_F(RPCTest, DeepNestingIsRefusedAndTheConnectionGoesOn) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ASSERT_TRUE(agent.writeLine(R"({"jsonrpc":"2.0","event":"vm.changed","result":)" + deep + "}"));
  // The reader takes lines in order, so if this event is the first one popped, the deep one before
  // it was skipped and reading went on.
  ASSERT_TRUE(agent.writeLine(TestAgent::eventLine("after.deep", json{{"n", 1}})));
  auto ev = rpc->Events().pop(20s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Event, "after.deep");

  Pending call(rpc, "mount.state", nullptr, 20s);
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  // Here the line has an id at its top level, so the reader can fail this one call at once instead
  // of leaving it to its 20 s time-out.
  ASSERT_TRUE(agent.writeLine(R"({"jsonrpc":"2.0","id":)" + (*req)["id"].dump() + R"(,"result":)" + deep + "}"));
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(rpcCode(r.error()), kReplyTooDeep);
  EXPECT_EQ(r.error().text(), "the agent's reply nests deeper than 256 levels");

  Pending next(rpc, "m", nullptr, 20s);
  req = agent.readRequest();
  ASSERT_TRUE(req);
  ASSERT_TRUE(agent.reply((*req)["id"], "fine"));
  auto r2 = next.get();
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(*r2, "fine");
}

TEST_F(RPCTest, LinesOfAnyLengthAndSplitAnywhere) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  // Several MiB in one line, followed in the same bytes by an event line.
  std::string big;
  big.reserve(6 << 20);
  // Counting upwards makes the text differ along its length, so a piece that is lost, repeated or
  // swapped shows in the comparison. At 6 MiB the line is over six times kReadBuffer and has to be
  // put together from several reads.
  for (int i = 0; big.size() < (6u << 20); ++i) big += std::to_string(i) + ",";
  {
    Pending call(rpc, "big", nullptr, 60s);
    auto req = agent.readRequest();
    ASSERT_TRUE(req);
    // Both lines go out in one write, so the event can share a read with the end of the reply.
    // Whatever follows a newline in the buffer must be handled too.
    ASSERT_TRUE(agent.writeRaw(TestAgent::replyLine((*req)["id"], json{{"blob", big}}) + "\n" +
                               TestAgent::eventLine("after.big", json{{"n", 1}}) + "\n"));
    auto r = call.get();
    ASSERT_TRUE(r) << r.error().text();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of 6 MiB on failure.
    EXPECT_TRUE((*r)["blob"] == big) << "the reply came back changed";
    auto ev = rpc->Events().pop(20s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Event, "after.big");
  }
  // A short line that arrives in two pieces.
  Pending call(rpc, "split", nullptr, 5s);
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  const std::string line = TestAgent::replyLine((*req)["id"], "joined");
  // The first nine characters hold no newline. The pause gives the reader time to take them alone,
  // so that the rest has to be joined to what it kept.
  ASSERT_TRUE(agent.writeRaw(line.substr(0, 9)));
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(agent.writeRaw(line.substr(9) + "\n"));
  auto r = call.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "joined");
}

TEST_F(RPCTest, EventsBeyondSixtyFourAreDroppedAndRepliesStillArrive) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  std::string burst;
  // One event more than kEventCapacity, with nobody taking from the queue, so the 65th is the one
  // that finds it full.
  for (int i = 1; i <= 65; ++i) burst += TestAgent::eventLine("ev" + std::to_string(i), json{{"i", i}}) + "\n";
  ASSERT_TRUE(agent.writeRaw(burst));
  {
    // The reply follows the events on the stream, so once it is in, all 65 were read.
    Pending call(rpc, "after", nullptr, 5s);
    auto req = agent.readRequest();
    ASSERT_TRUE(req);
    ASSERT_TRUE(agent.reply((*req)["id"], true));
    auto r = call.get();
    ASSERT_TRUE(r) << r.error().text();
  }
  EXPECT_EQ(rpc->Events().size(), 64u);
  // The order shows which end gives way: the oldest 64 are kept and the newest is dropped.
  for (int i = 1; i <= 64; ++i) {
    auto ev = rpc->Events().tryPop();
    ASSERT_TRUE(ev) << i;
    EXPECT_EQ(ev->Event, "ev" + std::to_string(i));
    EXPECT_EQ(ev->Result, (json{{"i", i}}));
  }
  EXPECT_FALSE(rpc->Events().tryPop()) << "the 65th event was kept";

  // Room again once the queue was taken from.
  ASSERT_TRUE(agent.event("ev66", nullptr));
  auto ev = rpc->Events().pop(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Event, "ev66");
}

TEST_F(RPCTest, SubscribeAsksOnceWithoutParams) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  std::optional<Result<void>> sub;
  // Subscribe blocks until the agent answers, so it needs a thread while the test plays the agent.
  // The result is read only after the join.
  std::thread t([&] { sub.emplace(rpc->Subscribe()); });
  auto req = agent.readRequest();
  ASSERT_TRUE(req);
  EXPECT_EQ((*req)["method"], "events.subscribe");
  EXPECT_FALSE(req->contains("params"));
  ASSERT_TRUE(agent.replyError((*req)["id"], RPCError{-32000, "events are off", 0, nullptr}));
  t.join();
  ASSERT_FALSE(sub->ok());
  EXPECT_EQ(sub->error().text(), "events are off");

  // A refusal leaves no mark on the connection: the second attempt sends a request of its own and
  // can succeed.
  sub.reset();
  std::thread t2([&] { sub.emplace(rpc->Subscribe()); });
  req = agent.readRequest();
  ASSERT_TRUE(req);
  ASSERT_TRUE(agent.reply((*req)["id"], json::object()));
  t2.join();
  EXPECT_TRUE(sub->ok());
}

TEST_F(RPCTest, ClosingWithThreeCallsWaitingFailsThemThenTellsOnDownOnce) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  std::atomic<int> returned{0}, downs{0};
  std::atomic<bool> downSawAllThree{false};
  // A plain string is enough. The reader thread writes it before it raises downs, and the test
  // reads it only after it has seen the counter at 1.
  std::string downText;
  rpc->OnDown = [&](const Error& err) {
    downText = err.text();
    // The calls must already have their answer: they return while we wait.
    downSawAllThree = eventually([&] { return returned.load() == 3; });
    ++downs;
  };
  // Sized before the threads start, so each writes to its own element and the vector is not
  // resized under them.
  std::vector<std::optional<Result<json>>> results(3);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&, i] {
      results[i].emplace(rpc->Call("wait." + std::to_string(i), nullptr, 30s));
      ++returned;
    });
  // Call files its slot before it writes, so three request lines read mean three calls are
  // waiting. Hanging up sooner could catch one that had not started.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent.readRequest()) << i;
  agent.hangUp();
  for (auto& t : callers) t.join();
  for (auto& r : results) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().text(), "the agent connection closed");
    EXPECT_EQ(rpcCode(r->error()), kConnectionClosed);
  }
  // The callers return while the handler is still waiting for them, so the counter may lag behind
  // the joins and has to be polled.
  ASSERT_TRUE(eventually([&] { return downs.load() == 1; }));
  EXPECT_TRUE(downSawAllThree);
  EXPECT_FALSE(downText.empty());
  EXPECT_TRUE(rpc->Events().closed()) << "a consumer blocked on the events would never wake";
  // Leaves time for a wrong second run of the handler to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(downs.load(), 1);
}

TEST_F(RPCTest, AWriteToAClosedAgentFailsWithoutSignal) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  agent.hangUp();
  // The reader closes the queue as it ends, so a closed queue is the sign that the hang-up was
  // noticed.
  ASSERT_TRUE(eventually([&] { return rpc->Events().closed(); }));
  const auto start = Clock::now();
  auto r = rpc->Call("x", nullptr, 5s);
  ASSERT_FALSE(r);
  // Only close() marks the connection as closed, so after a drop by the agent the call still tries
  // to write. That write must come back as EPIPE; a SIGPIPE would end the whole test program.
  EXPECT_EQ(systemError(r.error()), std::errc::broken_pipe) << r.error().text();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(RPCTest, OnDownSetAfterTheDropStillHearsOfIt) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  agent.hangUp();
  ASSERT_TRUE(eventually([&] { return rpc->Events().closed(); }));
  int downs = 0;
  rpc->OnDown = [&](const Error&) { ++downs; };
  EXPECT_EQ(downs, 1);
}

TEST_F(RPCTest, CloseEndsWaitingCallsAndLaterOnes) {
  auto rpc = dial();
  ASSERT_TRUE(rpc);
  std::atomic<int> downs{0};
  rpc->OnDown = [&](const Error&) { ++downs; };
  Pending waiting(rpc, "wait", nullptr, 30s);
  // Once the request has arrived the call is sure to be waiting, so close() has something to fail.
  ASSERT_TRUE(agent.readRequest());
  // The shutdown ends the reader's recv. The reader then fails the waiting call and runs OnDown,
  // and close() joins it, which is why the counter can be checked below without polling.
  rpc->close();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(rpcCode(r.error()), kConnectionClosed);
  EXPECT_EQ(downs.load(), 1) << "close returns after the reader finished";
  auto later = rpc->Call("later", nullptr, 5s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "not connected");
  // The second close finds no thread left to join, and the handler has already had its one turn.
  rpc->close();
  EXPECT_EQ(downs.load(), 1);
}

TEST_F(RPCTest, DestroyingNeverHangsNorCrashes) {
  {
    // Connected and idle: the reader sits in a read.
    auto rpc = dial();
    ASSERT_TRUE(rpc);
    const auto start = Clock::now();
    // This is the last reference, so the destructor runs here. It must wake the reader before
    // joining it, or the test would hang on an idle connection.
    rpc.reset();
    EXPECT_LT(Clock::now() - start, 2s);
  }
  {
    // The last reference goes inside OnDown, on the reader thread.
    auto holder = std::make_shared<std::shared_ptr<RPC>>(dial());
    ASSERT_TRUE(*holder);
    std::atomic<bool> gone{false};
    (*holder)->OnDown = [holder, &gone](const Error&) {
      // The destructor now runs on the reader thread, where close() detaches instead of joining.
      // The line after it still reaches gone, because fire runs a copy of the handler and not the
      // member just destroyed.
      holder->reset();
      gone = true;
    };
    holder.reset();  // only the handler's copy remains
    agent.hangUp();
    EXPECT_TRUE(eventually([&] { return gone.load(); }));
  }
}

TEST_F(RPCTest, ManyThreadsCallingAtOnceEachGetTheirOwnReply) {
  agent.serve([](const std::string&, const json& params) { return TestAgent::answer(params); });
  auto dialed = Dial(agent.path());
  ASSERT_TRUE(dialed) << dialed.error().text();
  auto rpc = *dialed;
  constexpr int kThreads = 16, kCalls = 40;
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // No two calls send the same pair, so a reply handed to the wrong caller cannot pass
        // unnoticed.
        const json params = {{"thread", t}, {"call", i}};
        auto r = rpc->Call("echo", params, 10s);
        if (!r)
          ++failed;
        else if (*r != params)
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // 16 threads with 40 calls each make 640 requests. With 640 different ids from 1 to 640, none
  // was repeated and none skipped.
  std::set<int64_t> ids;
  for (const auto& req : agent.requests()) ids.insert(num(req["id"]));
  EXPECT_EQ(ids.size(), size_t{kThreads * kCalls}) << "an id was used twice";
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kThreads * kCalls);
}

TEST_F(RPCTest, AServedAgentAnswersEachConnectionByMethod) {
  // A method not listed here gets no answer at all, which is how the test below brings about a
  // time-out on a healthy connection.
  agent.serve([](const std::string& method, const json&) {
    if (method == "volumes.list") return TestAgent::answer(json::array({json{{"name", "photos"}}}));
    if (method == "volumes.mount") return TestAgent::fail(RPCError{kKeyNeeded, "key needed", 0, nullptr});
    if (method == "events.subscribe") return TestAgent::answer(json::object());
    return TestAgent::noAnswer();
  });
  auto first = Dial(agent.path());
  auto second = Dial(agent.path());  // as "Try again" dials anew
  ASSERT_TRUE(first && second);
  auto list = (*first)->Call("volumes.list", nullptr, 5s);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(str((*list)[0]["name"]), "photos");
  auto mount = (*second)->Call("volumes.mount", json{{"volume_id", 1}}, 5s);
  ASSERT_FALSE(mount);
  EXPECT_EQ(rpcCode(mount.error()), kKeyNeeded);
  EXPECT_FALSE((*first)->Call("volumes.unknown", nullptr, 100ms));

  ASSERT_TRUE((*second)->Subscribe().ok());
  EXPECT_EQ(agent.connections(), 2u);
  agent.broadcast("mount.changed", json::array());
  auto ev = (*second)->Events().pop(5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Event, "mount.changed");
  // The list, the mount, the unknown method and the subscription, counted over both connections;
  // the one left unanswered counts too.
  EXPECT_EQ(agent.requests().size(), 4u);
}

// The error names the path and keeps the cause.
void expectDialError(const std::string& path, std::errc cause) {
  auto r = Dial(path);
  ASSERT_FALSE(r);
  const std::string prefix = "the Lumvane agent is not running (" + path + "): ";
  EXPECT_EQ(r.error().text().substr(0, prefix.size()), prefix) << r.error().text();
  EXPECT_GT(r.error().text().size(), prefix.size());
  EXPECT_EQ(systemError(r.error()), cause) << r.error().text();
}

// Gives a bound socket, or -1 when bind or listen fails. The path has to fit sun_path, and the
// caller closes the descriptor.
int unixSocket(const std::string& path, bool listening, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
  if (listening && ::listen(fd, backlog) != 0) return -1;
  return fd;
}

TEST_F(RPCTest, DialFailuresNameThePath) {
  expectDialError(agent.dir() + "/missing/agent.sock", std::errc::no_such_file_or_directory);
  // A socket file nobody listens on.
  const std::string dead = agent.dir() + "/dead.sock";
  // Closing a bound socket leaves its file on disk, so the dial finds the path and is refused,
  // which is a different error from the missing folder above.
  const int fd = unixSocket(dead, false, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  expectDialError(dead, std::errc::connection_refused);
}

TEST_F(RPCTest, DialGivesUpAfterTwoSeconds) {
  // An agent that never accepts, with its backlog full.
  const std::string busy = agent.dir() + "/busy.sock";
  const int lfd = unixSocket(busy, true, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, busy.data(), busy.size());
  std::vector<int> queued;
  // Connects without blocking until the backlog is full and one attempt fails with EAGAIN. A
  // blocking dial has to wait at that point.
  for (int i = 0; i < 16; ++i) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    queued.push_back(c);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) break;
  }
  // Holds the error of the connect that ended the loop, so it must be checked before any other
  // system call.
  ASSERT_EQ(errno, EAGAIN) << "the backlog never filled";
  const auto start = Clock::now();
  // Inside connect the wait also ends in EAGAIN; the caller must see it as a time-out.
  expectDialError(busy, std::errc::timed_out);
  const auto took = Clock::now() - start;
  // The lower bound lies 100 ms below the 2 s of kDialTimeout. It proves that the dial really
  // waited, and the upper bound that it waited only once.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
  for (int c : queued) ::close(c);
  ::close(lfd);
}

TEST(EventQueue, WaitsClosesAndDrains) {
  EventQueue q(2);
  const auto start = Clock::now();
  // The queue is open but empty, so nullopt may come only once the 50 ms are over.
  EXPECT_FALSE(q.pop(50ms));
  EXPECT_GE(Clock::now() - start, 50ms);

  Response r;
  r.Event = "kept";
  // Pushes a copy, so r can be offered again after the close.
  ASSERT_TRUE(q.tryPush(r));
  std::optional<Response> got, after;
  std::thread consumer([&] {
    got = q.pop();
    after = q.pop();  // blocks until close
  });
  // Gives the consumer time to reach its second pop. If it is slower the outcome is the same,
  // since an event that is already queued can still be taken after the close.
  std::this_thread::sleep_for(30ms);
  q.close();
  consumer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Event, "kept");
  EXPECT_FALSE(after);
  EXPECT_FALSE(q.tryPush(r)) << "pushed into a closed queue";
}

}  // namespace
}  // namespace agent
