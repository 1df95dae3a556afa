// Collapsing history over the socket: the word, the background work and
// what it leaves.
#include "agentsim/history.h"

#include <gtest/gtest.h>

#include <thread>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;


TEST(Collapse, NeedsTheWordRunsInTheBackgroundAndDropsTheHistory) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json id = 3;  // builds, with 90 GiB of history
  EXPECT_EQ(ok(c, "history.progress", {{"volume_id", id}}), json::object()) << "nothing ran yet";
  json pre = ok(c, "history.collapse_preview", {{"volume_id", id}, {"live", 0}});
  EXPECT_EQ(pre["can_collapse"], true);
  EXPECT_EQ(pre["blockers"], json::array());
  EXPECT_EQ(pre["last_collapse"], json::object());
  const std::string word = pre["confirm"];
  ASSERT_FALSE(word.empty());

  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}, {"confirm", word + "x"}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}})["error"]["code"], kFailed);
  EXPECT_EQ(ok(c, "history.collapse_preview", {{"volume_id", id}})["last_collapse"], json::object());

  {
    std::lock_guard g(sim.state.mu);
    sim.state.workStep = 100ms;
  }
  const json reply = ok(c, "history.collapse", {{"volume_id", id}, {"confirm", word}});
  EXPECT_EQ(reply["volume"], "builds");
  EXPECT_FALSE(reply["message"].get<std::string>().empty());
  const json running = ok(c, "history.progress", {{"volume_id", id}});
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["active"], true);
  EXPECT_GT(running["to_examine"].get<std::int64_t>(), 0);
  EXPECT_LE(running["examined"].get<std::int64_t>(), running["to_examine"].get<std::int64_t>());
  pre = ok(c, "history.collapse_preview", {{"volume_id", id}});
  EXPECT_EQ(pre["can_collapse"], false);
  EXPECT_EQ(pre["blockers"].size(), 1u);
  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}, {"confirm", word}})["error"]["code"], kFailed);

  json done;
  for (int i = 0; i < 200; ++i) {
    done = ok(c, "history.progress", {{"volume_id", id}});
    if (done["active"] == false) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(done["state"], "finished");
  EXPECT_EQ(done["examined"], done["to_examine"]);
  EXPECT_EQ(ok(c, "volumes.status", {{"volume_id", id}})["composition"]["history_bytes"], 0);
  pre = ok(c, "history.collapse_preview", {{"volume_id", id}});
  EXPECT_EQ(pre["can_collapse"], true);
  EXPECT_EQ(pre["last_collapse"]["by"], "sam@example.com");
  EXPECT_FALSE(pre["last_collapse"]["before"].get<std::string>().empty());
}

TEST(Collapse, WaitsForAResize) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json pre = ok(c, "history.collapse_preview", {{"volume_id", 5}});  // vmstore grows
  EXPECT_EQ(pre["can_collapse"], false);
  ASSERT_EQ(pre["blockers"].size(), 1u);
  EXPECT_FALSE(pre["blockers"][0]["message"].get<std::string>().empty());
}

}  // namespace
}  // namespace agentsim
