// The engine over the socket: set-up with its progress, and the safe stop.
#include "agentsim/vm.h"

#include <gtest/gtest.h>

#include <thread>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;

// Before set-up the status is an empty string, not a missing key, so all ten keys are asked for in
// each scenario.
TEST(VmRecord, SaysWhetherTheEngineExistsAndRuns) {
  const std::vector<std::string> keys = {"status", "exists", "held",   "stop_says", "memory",
                                         "cpus",   "disk",   "docker", "limactl",   "warning"};
  struct Case {
    const char* scenario;
    bool exists;
    const char* status;
  };
  for (const Case& k : {Case{"signed-out", false, ""}, Case{"user", true, "Running"}, Case{"admin", true, "Running"},
                        Case{"unreachable", true, "Running"}, Case{"many", true, "Running"}}) {
    // A new Sim per case gives each scenario its own directory, state and server.
    Sim sim(k.scenario);
    RawClient c(sim.socket);
    json vm = c.call("vm.status")["result"];
    for (const auto& key : keys) EXPECT_TRUE(vm.contains(key)) << k.scenario << " lacks " << key;
    EXPECT_EQ(vm["exists"], k.exists) << k.scenario;
    EXPECT_EQ(vm["status"], k.status) << k.scenario;
  }
}

TEST(VmPrepare, SetsTheEngineUpWithProgressThenTellsTheNewRecord) {
  Sim sim("signed-out");
  RawClient c(sim.socket);
  c.call("events.subscribe");
  json r = c.call("vm.prepare");
  ASSERT_TRUE(r.contains("result")) << r.dump();

  // Everything it sent came before its answer, in order.
  std::vector<std::string> names;
  // call stops reading at its reply, so whatever is in c.events by now was sent before the answer.
  for (const auto& e : c.events) names.push_back(e["event"]);
  // An engine that does not exist yet goes through four steps, one progress event for each, and
  // the single vm.changed closes the set-up.
  EXPECT_EQ(names, (std::vector<std::string>{"vm.progress", "vm.progress", "vm.progress", "vm.progress", "vm.changed"}));
  // The last event is vm.changed, which carries no message. Writing the bound as i + 1 also holds
  // for an empty list, where size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < c.events.size(); ++i) {
    EXPECT_FALSE(c.events[i]["result"]["message"].get<std::string>().empty());
  }
  const json changed = c.events.back()["result"];
  EXPECT_EQ(changed["exists"], true);
  EXPECT_EQ(changed["status"], "Running");
  // The event and the status reply are built by the same function, so they must agree in full.
  EXPECT_EQ(c.call("vm.status")["result"], changed);

  // Set up already: nothing to do, nothing told.
  c.events.clear();
  EXPECT_TRUE(c.call("vm.prepare").contains("result"));
  EXPECT_TRUE(c.events.empty());
}

TEST(VmPrepare, RefusesASecondSetUpWhileOneRuns) {
  Sim sim("signed-out");
  {
    std::lock_guard g(sim.state.mu);
    // Four steps of 300 ms keep the engine busy for about 1.2 s, time enough for the second
    // request. The server already runs, hence the lock.
    sim.state.workStep = 300ms;
  }
  RawClient first(sim.socket), second(sim.socket);
  json firstReply;
  std::thread t([&] { firstReply = first.call("vm.prepare"); });
  // Waits until the first request has claimed the engine; otherwise the second could arrive first
  // and be the one that succeeds.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard g(sim.state.mu);
    return sim.state.engine.busy;
  }));
  json r = second.call("vm.prepare");
  EXPECT_EQ(r["error"]["code"], kFailed);
  // The thread writes firstReply, so it has to be joined before that is read.
  t.join();
  EXPECT_TRUE(firstReply.contains("result")) << firstReply.dump();
  EXPECT_EQ(second.call("vm.status")["result"]["exists"], true);
}

TEST(StopSafely, UnmountsStopsTheAppliancesThenTheEngine) {
  Sim sim("user");
  RawClient c(sim.socket);
  c.call("events.subscribe");
  // Something must be mounted at the start, or the stop would send no mount.changed and the order
  // below could not be tested.
  ASSERT_FALSE(c.call("mount.state")["result"].empty());
  json r = c.call("engine.stop_safely");
  ASSERT_TRUE(r.contains("result")) << r.dump();

  std::vector<std::string> names;
  for (const auto& e : c.events) {
    // Progress events are left out, so the list shows the order of the two changes whatever the
    // number of steps.
    if (e["event"] != "vm.progress") names.push_back(e["event"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"mount.changed", "vm.changed"}));
  // Both events were already gathered by call, so waitEvent takes them from the list without
  // reading the socket.
  auto mounts = c.waitEvent("mount.changed");
  ASSERT_TRUE(mounts);
  // With nothing mounted the payload must be an empty array; null would not compare equal.
  EXPECT_EQ((*mounts)["result"], json::array());
  auto vm = c.waitEvent("vm.changed");
  ASSERT_TRUE(vm);
  EXPECT_EQ((*vm)["result"]["status"], "Stopped");
  EXPECT_EQ((*vm)["result"]["exists"], true);

  EXPECT_EQ(c.call("mount.state")["result"], json::array());
  const json apps = c.call("appliance.list")["result"];
  for (const auto& a : apps) {
    EXPECT_TRUE(a["status"].get<std::string>().starts_with("Exited")) << a.dump();
  }
  // Nothing waits to upload after a safe stop.
  const json vols = c.call("volumes.list")["result"];
  for (const auto& v : vols) {
    json st = c.call("volumes.status", {{"volume_id", v["id"]}})["result"];
    EXPECT_EQ(st["appliance"]["pending_bytes"], 0) << v["name"];
  }
  // The engine still exists, so the second stop is refused for its status and not as an engine
  // that is not set up.
  EXPECT_EQ(c.call("engine.stop_safely")["error"]["message"], "the engine is not running");

  // vm.prepare starts it again.
  EXPECT_TRUE(c.call("vm.prepare").contains("result"));
  EXPECT_EQ(c.call("vm.status")["result"]["status"], "Running");
}

TEST(StopSafely, RefusesWhileHeldOrWithoutEngine) {
  {
    Sim sim("unreachable");
    RawClient c(sim.socket);
    // The expected message is read from the engine's own record, so the test does not depend on
    // its wording.
    const std::string held = c.call("vm.status")["result"]["held"];
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(c.call("engine.stop_safely")["error"]["message"], held);
    // The refusal comes before anything is changed, so the mounts must still be there.
    EXPECT_FALSE(c.call("mount.state")["result"].empty()) << "a held engine unmounted";
  }
  // Here the engine does not exist, a case the stop tests before it looks at the status or at
  // held.
  Sim sim("signed-out");
  RawClient c(sim.socket);
  EXPECT_EQ(c.call("engine.stop_safely")["error"]["message"], "the engine is not set up");
}

}  // namespace
}  // namespace agentsim
