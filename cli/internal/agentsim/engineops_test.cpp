// Starting the engine, moving its folder, appliance logs and the image
// update, over the socket.
#include "agentsim/engineops.h"

#include <gtest/gtest.h>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;

// The client subscribes before it starts the engine, so that the vm.changed event cannot be sent
// before anyone listens for it.
TEST(VmStart, StartsAStoppedEngine) {
  Sim sim("user");
  {
    // The inner block frees mu before the first call. Handlers lock the same mutex, so a call made
    // while the test holds it would wait for good.
    std::lock_guard g(sim.state.mu);
    sim.state.engine.status = "Stopped";
  }
  RawClient c(sim.socket);
  c.call("events.subscribe");
  ok(c, "vm.start");
  const auto changed = c.waitEvent("vm.changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["result"]["status"], "Running");
  EXPECT_EQ(ok(c, "vm.status")["status"], "Running");
  // Without an engine set up there is nothing to start, and the call must fail rather than report
  // Running.
  Sim none("no-engine");
  RawClient n(none.socket);
  EXPECT_EQ(n.call("vm.start")["error"]["code"], kFailed) << "not set up";
}

TEST(MoveDir, MovesInStepsAndTheHardwareRecordShowsTheNewFolder) {
  Sim sim("user");
  RawClient c(sim.socket);
  c.call("events.subscribe");
  // Read before the move, because the fourth progress message names the old folder and hw.status
  // has forgotten it by then.
  const std::string from = ok(c, "hw.status")["disk"]["path"];
  // The trailing slash is dropped from the path, both in the reply and in the hardware record.
  EXPECT_EQ(ok(c, "vm.move_dir", {{"path", "/mnt/big/engine/"}, {"stop", true}})["path"], "/mnt/big/engine");
  EXPECT_EQ(ok(c, "hw.status")["disk"]["path"], "/mnt/big/engine");
  std::vector<std::string> told;
  for (const auto& e : c.events) {
    if (e["event"] == "vm.progress") told.push_back(e["result"]["message"]);
  }
  ASSERT_EQ(told.size(), 5u);
  EXPECT_EQ(told.front(), "Stopping the engine safely…");
  EXPECT_EQ(told[3], "Removing the engine's files from " + from + "…");
  EXPECT_EQ(ok(c, "vm.status")["status"], "Running") << "started again";
}

TEST(MoveDir, Refusals) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::string from = ok(c, "hw.status")["disk"]["path"];
  // Malformed paths (relative, empty, not a string) give kInvalidParams. Well-formed ones that
  // cannot be used give kFailed: the present folder, a folder inside it, one under /proc, or a
  // move without leave to stop the running engine.
  const struct {
    json params;
    int code;
  } cases[] = {
      {{{"path", "relative/dir"}, {"stop", true}}, kInvalidParams},
      {{{"path", ""}, {"stop", true}}, kInvalidParams},
      {{{"path", 5}, {"stop", true}}, kInvalidParams},
      {{{"path", from}, {"stop", true}}, kFailed},
      {{{"path", from + "/inner"}, {"stop", true}}, kFailed},
      {{{"path", "/proc/engine"}, {"stop", true}}, kFailed},
      {{{"path", "/mnt/big"}}, kFailed},  // a running engine must be allowed to stop
  };
  for (const auto& k : cases) EXPECT_EQ(c.call("vm.move_dir", k.params)["error"]["code"], k.code) << k.params.dump();
  // None of the refused moves may have changed the recorded folder.
  EXPECT_EQ(ok(c, "hw.status")["disk"]["path"], from);
}

TEST(MoveDir, OneAtATime) {
  Sim sim("user");
  {
    std::lock_guard g(sim.state.mu);
    // Slow work steps keep the first move going long enough for the second to run into it.
    sim.state.workStep = 300ms;
  }
  RawClient a(sim.socket), b(sim.socket);
  // Sent without waiting for the reply; a call would return only when the move was over, with
  // nothing left to collide with.
  a.send(R"({"jsonrpc":"2.0","id":1,"method":"vm.move_dir","params":{"path":"/mnt/a","stop":true}})");
  // Waits until the first move has marked the engine busy. Otherwise the request from b could
  // arrive first and be the one accepted.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(sim.state.mu);
    return sim.state.engine.busy;
  }));
  EXPECT_EQ(b.call("vm.move_dir", {{"path", "/mnt/b"}, {"stop", true}})["error"]["code"], kFailed);
}

TEST(ApplianceLogs, TheLastLinesOfAnApplianceHere) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json all = ok(c, "appliance.logs", {{"container", "zorva-projects"}, {"lines", 80}});
  ASSERT_TRUE(all["lines"].is_array());
  EXPECT_GT(all["lines"].size(), 3u);
  const json two = ok(c, "appliance.logs", {{"container", "zorva-projects"}, {"lines", 2}});
  ASSERT_EQ(two["lines"].size(), 2u);
  // The shorter answer must be the tail of the log, so its last line is the last line of the
  // longer answer.
  EXPECT_EQ(two["lines"][1], all["lines"].back());
  // An unknown container is a failure of the request, while a missing one is a fault in the
  // parameters.
  EXPECT_EQ(c.call("appliance.logs", {{"container", "zorva-nobody"}, {"lines", 80}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("appliance.logs", {{"lines", 80}})["error"]["code"], kInvalidParams);
}

TEST(ApplianceImage, OlderOnesAreUpdatedOneByOne) {
  Sim sim("user");
  RawClient c(sim.socket);
  c.call("events.subscribe");
  EXPECT_EQ(ok(c, "appliance.image.check"), (json{{"behind", 2}, {"error", ""}}));
  // The number updated equals the number found behind, and the next check must then find none.
  EXPECT_EQ(ok(c, "appliance.update", nullptr)["updated"], 2);
  EXPECT_EQ(ok(c, "appliance.image.check")["behind"], 0);
  EXPECT_TRUE(c.waitEvent("appliance.changed"));
  Sim none("no-engine");
  RawClient n(none.socket);
  // A missing engine does not fail the check; the call succeeds and gives the reason in its error
  // field.
  EXPECT_FALSE(ok(n, "appliance.image.check")["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace agentsim
