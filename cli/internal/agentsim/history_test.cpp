// Collapsing history over the socket: the word, the background work and
// what it leaves.
#include "agentsim/history.h"

#include <gtest/gtest.h>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;


// Takes one volume from no collapse at all, through refused and running ones, to a finished one.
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

  // A wrong word and a missing one are refused alike, as a failure and not as bad parameters.
  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}, {"confirm", word + "x"}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}})["error"]["code"], kFailed);
  // The refused attempts must leave no trace in the record of the last collapse.
  EXPECT_EQ(ok(c, "history.collapse_preview", {{"volume_id", id}})["last_collapse"], json::object());

  {
    std::lock_guard g(sim.state.mu);
    // Makes the collapse last 500 ms, five work steps, so that the checks below still find it
    // running.
    sim.state.workStep = 100ms;
  }
  const json reply = ok(c, "history.collapse", {{"volume_id", id}, {"confirm", word}});
  EXPECT_EQ(reply["volume"], "builds");
  EXPECT_FALSE(reply["message"].get<std::string>().empty());
  const json running = ok(c, "history.progress", {{"volume_id", id}});
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["active"], true);
  EXPECT_GT(running["to_examine"].get<std::int64_t>(), 0);
  // The count may already be above zero by now, but it must not pass the total.
  EXPECT_LE(running["examined"].get<std::int64_t>(), running["to_examine"].get<std::int64_t>());
  pre = ok(c, "history.collapse_preview", {{"volume_id", id}});
  EXPECT_EQ(pre["can_collapse"], false);
  EXPECT_EQ(pre["blockers"].size(), 1u);
  // The right word does not help while a collapse is running.
  EXPECT_EQ(c.call("history.collapse", {{"volume_id", id}, {"confirm", word}})["error"]["code"], kFailed);

  json done;
  // No event is awaited here: each progress call settles the collapse once its time is up. The
  // last answer stays in done for the checks below.
  EXPECT_TRUE(eventually([&] {
    done = ok(c, "history.progress", {{"volume_id", id}});
    return done["active"] == false;
  }));
  EXPECT_EQ(done["state"], "finished");
  EXPECT_EQ(done["examined"], done["to_examine"]);
  // The history is gone from the volume's own status too, not just from the progress report.
  EXPECT_EQ(ok(c, "volumes.status", {{"volume_id", id}})["composition"]["history_bytes"], 0);
  pre = ok(c, "history.collapse_preview", {{"volume_id", id}});
  // A finished collapse no longer blocks the next one.
  EXPECT_EQ(pre["can_collapse"], true);
  EXPECT_EQ(pre["last_collapse"]["by"], "sam@example.com");
  EXPECT_FALSE(pre["last_collapse"]["before"].get<std::string>().empty());
}

TEST(Collapse, WaitsForAResize) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json pre = ok(c, "history.collapse_preview", {{"volume_id", 5}});  // vmstore grows
  EXPECT_EQ(pre["can_collapse"], false);
  // The resize is the only blocker, as no collapse was started on this volume.
  ASSERT_EQ(pre["blockers"].size(), 1u);
  EXPECT_FALSE(pre["blockers"][0]["message"].get<std::string>().empty());
}

TEST(Policy, SavedTextComesBackAndBadTextIsRefused) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json id = 3;
  EXPECT_EQ(ok(c, "history.show", {{"volume_id", id}}), (json{{"output", "720,24,7,4,6,1"}}));
  ok(c, "history.set", {{"volume_id", id}, {"policy", "60,12,3,1,1,0"}});
  EXPECT_EQ(ok(c, "history.show", {{"volume_id", id}})["output"], "60,12,3,1,1,0");
  EXPECT_EQ(ok(c, "history.show", {{"volume_id", 1}})["output"], "720,24,7,4,6,1") << "each volume has its own";
  // Spaces around the numbers are accepted, and the saved text comes back without them.
  ok(c, "history.set", {{"volume_id", id}, {"policy", " 2880, 72,30,12,12,3 "}});
  EXPECT_EQ(ok(c, "history.show", {{"volume_id", id}})["output"], "2880,72,30,12,12,3");

  // In turn: empty text, five tiers, seven tiers, an empty tier, a negative one, a letter, a
  // fraction and a number above the limit.
  for (const char* bad : {"", "1,2,3,4,5", "1,2,3,4,5,6,7", "1,,3,4,5,6", "-1,2,3,4,5,6", "a,2,3,4,5,6",
                          "1.5,2,3,4,5,6", "1,2,3,4,5,99999999"}) {
    const json r = c.call("history.set", {{"volume_id", id}, {"policy", bad}});
    EXPECT_EQ(r["error"]["code"], kInvalidParams) << bad << " " << r.dump();
    // The message must name the policy, so that the user can tell which parameter was refused.
    EXPECT_NE(r["error"]["message"].get<std::string>().find("policy"), std::string::npos) << bad;
  }
  // Leaving the policy out is refused like a malformed one, not taken as a wish to clear it.
  EXPECT_EQ(c.call("history.set", {{"volume_id", id}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(ok(c, "history.show", {{"volume_id", id}})["output"], "2880,72,30,12,12,3") << "refusals keep the saved one";
  // An unknown volume is a failure, not a fault in the parameters.
  EXPECT_EQ(c.call("history.show", {{"volume_id", 99}})["error"]["code"], kFailed);
}

}  // namespace
}  // namespace agentsim
