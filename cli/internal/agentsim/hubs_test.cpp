// The administrators' hub methods over the socket, on a stopped clock that
// the tests move on, so that builds and promotions end when they say.
#include "agentsim/hubs.h"

#include <gtest/gtest.h>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Runs against a simulator signed in as an administrator. With the clock frozen and a step of one
// second, progress depends only on steps(), not on how fast the test runs.
class HubsSim : public ::testing::Test {
 protected:
  HubsSim() : sim("admin"), c(sim.socket) {
    // The simulator already exists at this point, so its state is changed under the same lock that
    // the handlers take.
    std::lock_guard g(sim.state.mu);
    sim.state.frozen = true;
    sim.state.workStep = std::chrono::seconds(1);
  }
  // Moves the clock on by n steps of long work.
  void steps(int n) {
    std::lock_guard g(sim.state.mu);
    // One second equals one workStep as set above. Moving the clock changes no hub by itself; the
    // next admin call settles what has become due.
    sim.state.skew += std::chrono::seconds(n);
  }
  // Goes through the list method, so it also settles finished work before reading. An unknown name
  // gives a null value, which the tests use to show that a hub is gone.
  json hub(const std::string& name) { return byName(ok(c, "admin.hubs.list")["hubs"], name); }
  // Expects the call to fail, and returns an empty string if there is no message, so a wrong
  // success is recorded and the test goes on.
  std::string errorOf(const std::string& method, const json& params) {
    const json r = c.call(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << r.dump();
    return r.value("/error/message"_json_pointer, "");
  }

  // Must stay above c, because members are initialised in this order and c connects to sim.socket.
  Sim sim;
  RawClient c;
};

TEST_F(HubsSim, ListsHubsWithRolesDiskHealthAndLag) {
  const json l = ok(c, "admin.hubs.list");
  EXPECT_EQ(l["primary"], "hub-a");
  EXPECT_EQ(l["needs_bootstrap"], false);
  const json a = byName(l["hubs"], "hub-a"), b = byName(l["hubs"], "hub-b");
  EXPECT_EQ(a["role"], "primary");
  EXPECT_GT(a["disk_total_kb"].get<std::int64_t>(), a["disk_free_kb"].get<std::int64_t>());
  EXPECT_TRUE(a["disk_used_pct"].is_number());
  EXPECT_EQ(a["wg_peers"], 14);
  // Lag belongs to the standby fields, which hubRecord leaves out for a primary.
  EXPECT_FALSE(a.contains("lag_s"));
  EXPECT_EQ(b["role"], "secondary");
  EXPECT_EQ(b["lag_s"], 42);
  EXPECT_EQ(byName(ok(c, "admin.hubs.replication")["hubs"], "hub-b")["repl_pct"], 99.4);
  EXPECT_EQ(ok(c, "admin.hubs.promote_status")["state"], "");
}

// No parameters are sent, yet each call gets the administrator message: the caller is checked
// before the parameters are read.
TEST(HubsSimUser, RefusesWhoIsNoAdministrator) {
  Sim sim("user");
  RawClient c(sim.socket);
  for (const char* m : {"admin.hubs.list", "admin.hubs.promote", "admin.hubs.bootstrap"}) {
    EXPECT_EQ(c.call(m)["error"]["message"], "only administrators manage hubs") << m;
  }
}

TEST_F(HubsSim, StandbyBuildMovesThroughItsPhasesAndCanFail) {
  const std::string fp = ok(c, "admin.hubs.scan", {{"address", "hub-c.example.net"}})["fingerprint"];
  const json added = ok(c, "admin.hubs.add", {{"name", "hub-c"}, {"address", "hub-c.example.net"}, {"fingerprint", fp}});
  const std::int64_t id = added["id"];
  // Adding a hub does not start its build, so the onboarding state is still empty.
  EXPECT_EQ(hub("hub-c")["onboard_state"], "");
  ok(c, "admin.hubs.build.set", {{"site_id", id}});
  EXPECT_EQ(hub("hub-c")["onboard_state"], "running");
  json b = ok(c, "admin.hubs.build", {{"site_id", id}});
  EXPECT_EQ(b["state"], "running");
  // No time has passed, but the phase in progress counts, so the step is 1 and not 0.
  EXPECT_EQ(b["step"], 1);
  EXPECT_EQ(b["total"], 8);
  EXPECT_EQ(b["phase"], "preflight");
  EXPECT_NE(errorOf("admin.hubs.build.set", {{"site_id", id}}).find("is running"), std::string::npos);
  steps(3);
  b = ok(c, "admin.hubs.build", {{"site_id", id}});
  EXPECT_EQ(b["state"], "running");
  EXPECT_GT(b["step"].get<int>(), 1);
  EXPECT_NE(b["log"].get<std::string>().find("[1/8] preflight"), std::string::npos);
  // Eleven seconds in total, past the eight phases of a standby build.
  steps(8);
  EXPECT_EQ(ok(c, "admin.hubs.build", {{"site_id", id}})["state"], "ok");
  const json built = hub("hub-c");
  EXPECT_EQ(built["onboard_state"], "ok");
  EXPECT_EQ(built["last_health_ok"], true);
  EXPECT_TRUE(built["lag_s"].is_number());

  // The word "broken" in the address makes the build fail its preflight. The name still resolves,
  // so scan and add work as usual.
  const std::string fp2 = ok(c, "admin.hubs.scan", {{"address", "broken-1.example.net"}})["fingerprint"];
  const std::int64_t bad =
      ok(c, "admin.hubs.add", {{"name", "hub-d"}, {"address", "broken-1.example.net"}, {"fingerprint", fp2}})["id"];
  ok(c, "admin.hubs.build.set", {{"site_id", bad}});
  // The failure falls due after one step; the second shows that the state stays failed.
  steps(2);
  const json failed = hub("hub-d");
  EXPECT_EQ(failed["onboard_state"], "failed");
  EXPECT_NE(failed["onboard_detail"].get<std::string>().find("preflight"), std::string::npos);
  EXPECT_EQ(ok(c, "admin.hubs.build", {{"site_id", bad}})["state"], "failed");
}

TEST_F(HubsSim, PinsOnlyTheConfirmedHostKey) {
  const std::string fp = ok(c, "admin.hubs.scan", {{"address", "hub-c.example.net"}})["fingerprint"];
  EXPECT_EQ(fp.rfind("SHA256:", 0), 0u);
  EXPECT_EQ(fp, ok(c, "admin.hubs.scan", {{"address", "hub-c.example.net"}})["fingerprint"].get<std::string>());
  {
    std::lock_guard g(sim.state.mu);
    // Stands for a machine that shows another host key than the one the operator confirmed.
    sim.state.hubs.keyGeneration["hub-c.example.net"]++;
  }
  EXPECT_NE(errorOf("admin.hubs.add", {{"name", "hub-c"}, {"address", "hub-c.example.net"}, {"fingerprint", fp}})
                .find("not the confirmed"),
            std::string::npos);
  // The refused add left no hub behind, and the refused move below leaves the old address in
  // place.
  EXPECT_TRUE(hub("hub-c").is_null());
  EXPECT_NE(errorOf("admin.hubs.address", {{"site_id", 2}, {"address", "hub-c.example.net"}, {"fingerprint", fp}})
                .find("not the confirmed"),
            std::string::npos);
  EXPECT_EQ(hub("hub-b")["address"], "hub-b.example.net");
  const std::string now = ok(c, "admin.hubs.scan", {{"address", "hub-c.example.net"}})["fingerprint"];
  EXPECT_NE(now, fp);
  ok(c, "admin.hubs.address", {{"site_id", 2}, {"address", "hub-c.example.net"}, {"fingerprint", now}});
  EXPECT_EQ(hub("hub-b")["address"], "hub-c.example.net");

  // The semicolon fails the character check, which gives a parameter error; a well-formed name
  // that does not resolve gives an ordinary failure.
  EXPECT_EQ(c.call("admin.hubs.scan", {{"address", "x;id"}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(errorOf("admin.hubs.scan", {{"address", "gone.invalid"}}), "gone.invalid does not resolve");
  // The fingerprint is missing, and that is reported as a parameter error rather than a key
  // mismatch.
  EXPECT_EQ(c.call("admin.hubs.add", {{"name", "n"}, {"address", "hub-e.example.net"}})["error"]["code"],
            kInvalidParams);
}

TEST_F(HubsSim, PromotionRunsThenSwapsRoles) {
  // hub-a is the primary and hub-b is still listed, so it may not be retired.
  EXPECT_NE(errorOf("admin.hubs.retire", {{"site_id", 1}, {"force", 1}, {"wipe", 1}}).find("promote another"),
            std::string::npos);
  // hub-b lags by 42 s, well within the 102 accepted.
  ok(c, "admin.hubs.promote", {{"site_id", 2}, {"accept_lag_s", 102}});
  EXPECT_EQ(ok(c, "admin.hubs.promote_status")["state"], "running");
  EXPECT_EQ(ok(c, "admin.hubs.promote_status")["site"], "hub-b");
  EXPECT_EQ(errorOf("admin.hubs.promote", {{"site_id", 2}, {"accept_lag_s", 102}}), "a promotion is running");
  // The roles swap at the end of the promotion, not at its start.
  EXPECT_EQ(hub("hub-b")["role"], "secondary");
  // A promotion takes three steps, so four are enough to finish it.
  steps(4);
  const json st = ok(c, "admin.hubs.promote_status");
  EXPECT_EQ(st["state"], "ok");
  EXPECT_FALSE(st["finished"].get<std::string>().empty());
  EXPECT_EQ(hub("hub-b")["role"], "primary");
  EXPECT_EQ(hub("hub-a")["role"], "secondary");
  EXPECT_EQ(ok(c, "admin.hubs.list")["primary"], "hub-b");

  // A lag above the accepted one fails the promotion at its end.
  ok(c, "admin.hubs.promote", {{"site_id", 1}, {"accept_lag_s", 0}});
  // The swap left hub-a with a lag of 4 s, which is above 0. The promotion still runs its three
  // steps before it reports the failure.
  steps(4);
  const json failed = ok(c, "admin.hubs.promote_status");
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["detail"], "its lag is above the accepted lag");
  EXPECT_EQ(hub("hub-b")["role"], "primary");
}

TEST_F(HubsSim, FirstHubFromBareMachine) {
  // The order matters: the primary can be retired only once it is the last hub.
  ok(c, "admin.hubs.retire", {{"site_id", 2}, {"force", 1}, {"wipe", 1}});
  ok(c, "admin.hubs.retire", {{"site_id", 1}, {"force", 1}, {"wipe", 1}});
  EXPECT_EQ(ok(c, "admin.hubs.list")["needs_bootstrap"], true);
  json bs = ok(c, "admin.hubs.bootstrap");
  EXPECT_EQ(bs["needs_bootstrap"], true);
  EXPECT_TRUE(bs["builds"].empty());

  bs = ok(c, "admin.hubs.bootstrap", {{"address", "hub-x.example.net"}});
  EXPECT_EQ(bs["resolves"], true);
  EXPECT_NE(bs["prep_command"].get<std::string>().find("zorva-provision-hub-x.example.net"), std::string::npos);
  // A machine that is known but not started gives an empty object here, while the "builds" list
  // shows it as "not started".
  EXPECT_EQ(bs["build"], json::object());
  EXPECT_EQ(ok(c, "admin.hubs.bootstrap", {{"address", "late.invalid"}})["resolves"], false);
  // Both questions with an address recorded a machine, including the one whose name does not
  // resolve.
  EXPECT_EQ(ok(c, "admin.hubs.bootstrap")["builds"].size(), 2u);
  ok(c, "admin.hubs.bootstrap.delete", {{"address", "late.invalid"}});

  // The provisioning key exists by now, so the call gets as far as the fingerprint check and fails
  // there.
  EXPECT_EQ(c.call("admin.hubs.bootstrap.set", {{"address", "hub-x.example.net"}})["error"]["code"], kInvalidParams);
  const std::string fp = ok(c, "admin.hubs.scan", {{"address", "hub-x.example.net"}})["fingerprint"];
  const json set = ok(c, "admin.hubs.bootstrap.set", {{"address", "hub-x.example.net"}, {"name", "first"}, {"fingerprint", fp}});
  EXPECT_EQ(set["fingerprint"], fp);
  json b = ok(c, "admin.hubs.bootstrap.get", {{"address", "hub-x.example.net"}});
  EXPECT_EQ(b["state"], "running");
  EXPECT_EQ(b["total"], 5);
  // The five phases of a first hub are over, and the next call turns the machine into a hub.
  steps(6);
  b = ok(c, "admin.hubs.bootstrap.get", {{"address", "hub-x.example.net"}});
  EXPECT_EQ(b["state"], "ok");
  // The list was empty, so the new hub became the primary and took the name given to
  // bootstrap.set.
  EXPECT_EQ(b["hub"], (json{{"name", "first"}, {"role", "primary"}}));
  const json l = ok(c, "admin.hubs.list");
  EXPECT_EQ(l["primary"], "first");
  EXPECT_EQ(l["needs_bootstrap"], false);
  bs = ok(c, "admin.hubs.bootstrap", {{"address", "hub-x.example.net"}});
  // The provisioning key was revoked when the build succeeded, so there is no command left to run.
  EXPECT_EQ(bs["prep_command"], "");
  EXPECT_EQ(bs["needs_bootstrap"], false);
  EXPECT_NE(errorOf("admin.hubs.bootstrap.set", {{"address", "hub-x.example.net"}, {"fingerprint", fp}})
                .find("already serves"),
            std::string::npos);
}

TEST_F(HubsSim, OnboardKeyAndItsFailure) {
  const json k = ok(c, "admin.hubs.onboard_key");
  // The key line is also part of the command, so the operator who runs the command installs both
  // keys.
  EXPECT_NE(k["prep_command"].get<std::string>().find(k["api_key_line"].get<std::string>()), std::string::npos);
  {
    std::lock_guard g(sim.state.mu);
    sim.state.hubs.onboardKeyError = "/root/zorva-hub-onboard.sh: not found";
  }
  EXPECT_EQ(errorOf("admin.hubs.onboard_key", json::object()), "/root/zorva-hub-onboard.sh: not found");
}

TEST_F(HubsSim, ActionsChangeTheHub) {
  ok(c, "admin.hubs.enable", {{"site_id", 2}, {"enabled", false}});
  EXPECT_EQ(hub("hub-b")["enabled"], false);
  // The text "yes" is not taken for a boolean.
  EXPECT_EQ(c.call("admin.hubs.enable", {{"site_id", 2}, {"enabled", "yes"}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(errorOf("admin.hubs.enable", {{"site_id", 1}, {"enabled", false}}), "the primary cannot be disabled");
  EXPECT_EQ(errorOf("admin.hubs.poll", {{"site_id", 99}}), "no hub has the site id 99");
  {
    // No admin.hubs method holds a data pass, so the test sets that state directly. Index 1 is
    // hub-b, the second hub of the scenario.
    std::lock_guard g(sim.state.mu);
    sim.state.hubs.list[1].passFailing = true;
    sim.state.hubs.list[1].lastPassDetail = "refused by delete guard";
  }
  ok(c, "admin.hubs.accept_deletions", {{"site_id", 2}});
  EXPECT_EQ(hub("hub-b")["last_pass_result"], "accepted");
  EXPECT_EQ(hub("hub-b")["pass_failing"], false);
  // A standby may be retired while the primary serves, and it then disappears from the list.
  ok(c, "admin.hubs.retire", {{"site_id", 2}, {"force", 1}, {"wipe", 1}});
  EXPECT_TRUE(hub("hub-b").is_null());
}

}  // namespace
}  // namespace agentsim
