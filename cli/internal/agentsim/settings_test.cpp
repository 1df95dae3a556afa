// Per-volume settings over the socket: each saved value reads back, a
// running appliance keeps what it started with until it restarts, and
// values that could reach a command are refused.
#include "agentsim/settings.h"

#include <gtest/gtest.h>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;


// Gives 0 for a name that the list does not hold, with no failure of its own, so the names used by
// the tests must exist in the scenario they start.
std::int64_t idOf(RawClient& c, const std::string& name) {
  const json list = c.call("volumes.list")["result"];
  for (const auto& v : list) {
    if (v["name"] == name) return v["id"];
  }
  return 0;
}

// Each case gets a Sim of its own, so no case can read a value that an earlier one saved. Only the
// expected keys are compared; the read may hold others.
TEST(Settings, RoundTripThroughTheirReads) {
  struct Case {
    const char* set;
    json params;
    const char* read;
    json expect;  // keys the read must hold afterwards
  };
  // Some reads give values that the call did not name: compression "off" is sent without a level
  // and reads back level 0, and the profile "database" reads back as 2, 1 and 60 seconds. The 45
  // days are read while still pending, because the hub takes a new value only a minute after it is
  // set.
  const Case cases[] = {
      {"volumes.compression.set", {{"compression", "deflate"}, {"level", 9}}, "volumes.compression",
       {{"compression", "deflate"}, {"level", 9}}},
      {"volumes.compression.set", {{"compression", "off"}}, "volumes.compression", {{"compression", "off"}, {"level", 0}}},
      {"volumes.writeback.set", {{"profile", "custom"}, {"quiet_seconds", 30}, {"idle_seconds", 5}, {"max_age_seconds", 1200}},
       "volumes.writeback", {{"quiet_seconds", 30}, {"idle_seconds", 5}, {"max_age_seconds", 1200}}},
      {"volumes.writeback.set", {{"profile", "database"}}, "volumes.writeback",
       {{"quiet_seconds", 2}, {"idle_seconds", 1}, {"max_age_seconds", 60}}},
      {"volumes.retention.set", {{"days", 45}}, "volumes.retention", {{"days", 45}, {"pending", true}}},
      {"volumes.reclaim.set", {{"enabled", false}}, "volumes.reclaim", {{"enabled", false}}},
  };
  for (const Case& k : cases) {
    Sim sim("user");
    RawClient c(sim.socket);
    json p = k.params;
    p["volume_id"] = idOf(c, "archive");
    ok(c, k.set, p);
    const json got = ok(c, k.read, {{"volume_id", p["volume_id"]}});
    for (const auto& [key, want] : k.expect.items()) EXPECT_EQ(got[key], want) << k.set << " " << key;
  }
}

// Follows two settings through one restart. Compression is saved as level 12 while the appliance
// runs with 3, so in_use stays at 3 and restart_needed is true; after the restart in_use is 12 and
// the flag is false. Reclaim goes from true to false in the same way.
TEST(Settings, ChangesReachARunningApplianceAtItsRestart) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "builds");  // runs here with zstd 3
  // Subscribing comes before the first change, so the event for that change has a subscriber.
  ok(c, "events.subscribe");
  ok(c, "volumes.compression.set", {{"volume_id", id}, {"compression", "zstd"}, {"level", 12}});
  ok(c, "volumes.reclaim.set", {{"volume_id", id}, {"enabled", false}});
  // If no event comes, told is null and the assertion below ends the test, where value() would
  // throw.
  const json told = c.waitEvent("volumes.changed").value_or(json());
  ASSERT_TRUE(told.is_object());
  json comp = ok(c, "volumes.compression", {{"volume_id", id}});
  EXPECT_EQ(comp["restart_needed"], true);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(comp["in_use"], (json{{"compression", "zstd"}, {"level", 3}}));
  EXPECT_EQ(ok(c, "volumes.reclaim", {{"volume_id", id}})["in_use"]["enabled"], true);

  // The container has to be the volume's own. This call names another one and must be refused
  // before the valid restart is tried.
  EXPECT_EQ(c.call("appliance.restart", {{"volume_id", id}, {"container", "zorva-photos"}, {"name", "builds"}})["error"]["code"],
            kInvalidParams);
  // The reads below expect the new values as soon as this call returns, so the restart has to be
  // complete by then.
  ok(c, "appliance.restart", {{"volume_id", id}, {"container", "zorva-builds"}, {"name", "builds"}});
  comp = ok(c, "volumes.compression", {{"volume_id", id}});
  EXPECT_EQ(comp["restart_needed"], false);
  EXPECT_EQ(comp["in_use"], (json{{"compression", "zstd"}, {"level", 12}}));
  EXPECT_EQ(ok(c, "volumes.reclaim", {{"volume_id", id}})["in_use"]["enabled"], false);
}

// Stops the clock at the Sim's start, so a slow run cannot use up the hub's minute between the set
// and the read that expects pending.
TEST(Settings, RetentionIsPendingUntilTheHubTakesIt) {
  Sim sim("user");
  {
    // The server's handlers work on the same state, so the test takes mu before it touches a
    // field.
    std::lock_guard g(sim.state.mu);
    sim.state.frozen = true;
  }
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "photos");
  EXPECT_EQ(ok(c, "volumes.retention", {{"volume_id", id}})["pending"], false);
  ok(c, "volumes.retention.set", {{"volume_id", id}, {"days", 7}});
  EXPECT_EQ(ok(c, "volumes.retention", {{"volume_id", id}})["pending"], true);
  {
    std::lock_guard g(sim.state.mu);
    // The frozen clock now reads started plus two minutes. The value was set at started, so its
    // one minute has passed and pending ends.
    sim.state.skew = 2min;
  }
  EXPECT_EQ(ok(c, "volumes.retention", {{"volume_id", id}})["pending"], false);
}

// Covers unknown names, numbers just past a limit, missing members and wrong types. Deflate level
// 10 is refused where the round trip above accepts 9, a custom profile needs all three times, and
// an iSCSI change has to name at least one setting. The last two portals carry shell text, which
// must not get into the commands shown to the user.
TEST(Settings, RefuseValuesOutOfRange) {
  const std::pair<const char*, json> cases[] = {
      {"volumes.compression.set", {{"compression", "lz4"}, {"level", 1}}},
      {"volumes.compression.set", {{"compression", "deflate"}, {"level", 10}}},
      {"volumes.compression.set", {{"compression", "zstd"}}},
      {"volumes.writeback.set", {{"profile", "fast"}}},
      {"volumes.writeback.set", {{"profile", "custom"}, {"quiet_seconds", 0}, {"idle_seconds", 5}, {"max_age_seconds", 600}}},
      {"volumes.writeback.set", {{"profile", "custom"}, {"quiet_seconds", 30}, {"idle_seconds", 5}}},
      {"volumes.retention.set", {{"days", 61}}},
      {"volumes.reclaim.set", {{"enabled", "yes"}}},
      {"volumes.iscsi.set", json::object()},
      {"volumes.iscsi.set", {{"portal", "10.0.0.5; rm -rf ~"}}},
      {"volumes.iscsi.set", {{"portal", "$(id)"}}},
  };
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "vmstore");
  // All cases share one volume, since a refused call must leave nothing behind.
  for (const auto& [method, params] : cases) {
    json p = params;
    p["volume_id"] = id;
    EXPECT_EQ(c.call(method, p)["error"]["code"], kInvalidParams) << method << " " << p.dump();
  }
  // Two portals were refused above; this read shows that neither was saved in spite of the error.
  EXPECT_EQ(ok(c, "volumes.iscsi", {{"volume_id", id}})["portal_is_set"], false);
}

// The commands carry a placeholder in place of the secret, so they can be shown or copied without
// giving it away. Only volumes.iscsi.local reads the secret of a volume that the scenario made.
TEST(Iscsi, GivesTheSecretFromTheLogAndKeepsItOutOfTheCommands) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "vmstore");
  const json card = ok(c, "volumes.iscsi", {{"volume_id", id}});
  EXPECT_EQ(card["chap"], true);
  EXPECT_EQ(card["chap_password"], "") << "a scenario volume's secret is only in its appliance's log";
  EXPECT_EQ(card["portal_is_set"], false);
  const std::string secret = ok(c, "volumes.iscsi.local", {{"volume_id", id}})["chap_password"];
  EXPECT_GE(secret.size(), 12u);
  for (const char* os : {"linux", "windows"}) {
    // Dumping the commands to one text lets a single search cover all of them, whatever their
    // layout.
    const std::string lines = card["commands"][os].dump();
    EXPECT_NE(lines.find("<CHAP secret>"), std::string::npos) << os;
    EXPECT_EQ(lines.find(secret), std::string::npos) << os;
    EXPECT_NE(lines.find(card["target"].get<std::string>()), std::string::npos) << os;
  }

  // Spaces around the address are dropped before it is saved, so the read below gives it without
  // them.
  ok(c, "volumes.iscsi.set", {{"volume_id", id}, {"portal", " 192.168.1.20 "}});
  json now = ok(c, "volumes.iscsi", {{"volume_id", id}});
  EXPECT_EQ(now["portal"], "192.168.1.20");
  EXPECT_EQ(now["portal_is_set"], true);
  ok(c, "volumes.iscsi.set", {{"volume_id", id}, {"chap", false}});
  now = ok(c, "volumes.iscsi", {{"volume_id", id}});
  EXPECT_EQ(now["chap"], false);
  // Without CHAP there is no secret to fill in, so the placeholder must be gone from the commands
  // of both systems.
  EXPECT_EQ(now["commands"].dump().find("<CHAP secret>"), std::string::npos);
  ok(c, "volumes.iscsi.set", {{"volume_id", id}, {"portal", ""}});
  EXPECT_EQ(ok(c, "volumes.iscsi", {{"volume_id", id}})["portal_is_set"], false);

  // A new secret is issued when CHAP comes back, and the agent holds it.
  ok(c, "volumes.iscsi.set", {{"volume_id", id}, {"chap", true}});
  // The plain read is enough this time, because the agent made this secret itself. It must differ
  // from the one found in the log.
  const std::string issued = ok(c, "volumes.iscsi", {{"volume_id", id}})["chap_password"];
  EXPECT_FALSE(issued.empty());
  EXPECT_NE(issued, secret);
}

// Where the appliance runs elsewhere, changing CHAP and reading the local secret both fail, but
// the plain read still works.
TEST(Iscsi, ChangesCHAPOnlyWhereTheApplianceRuns) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t ledger = idOf(c, "ledger");  // served by a Mac
  EXPECT_EQ(c.call("volumes.iscsi.set", {{"volume_id", ledger}, {"chap", false}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.iscsi.local", {{"volume_id", ledger}})["error"]["code"], kFailed);
  EXPECT_EQ(ok(c, "volumes.iscsi", {{"volume_id", ledger}})["chap"], true);
  // A volume that is not an iSCSI one has no target to describe, so even the plain read fails.
  EXPECT_EQ(c.call("volumes.iscsi", {{"volume_id", idOf(c, "photos")}})["error"]["code"], kFailed);
  // archive's appliance is here but stopped.
  EXPECT_EQ(c.call("volumes.iscsi.set", {{"volume_id", idOf(c, "archive")}, {"chap", false}})["error"]["code"], kFailed);

  // Made with CHAP off: set before its first start, which the desktop
  // program does while the appliance starts.
  const std::int64_t fresh = ok(c, "volumes.create", {{"name", "lab"}, {"size_bytes", std::int64_t{8} << 30},
                                                      {"presentation_type", "iscsi"}, {"retention_days", 30}})["id"];
  EXPECT_FALSE(ok(c, "volumes.iscsi", {{"volume_id", fresh}})["chap_password"].get<std::string>().empty())
      << "made here, so the agent holds its secret";
  ok(c, "volumes.iscsi.set", {{"volume_id", fresh}, {"chap", false}});
  EXPECT_EQ(ok(c, "volumes.iscsi", {{"volume_id", fresh}})["chap"], false);
}

// Reclaim on demand is refused for an iSCSI volume and for a stopped appliance, though the
// settings read still answers for the iSCSI one.
TEST(Reclaim, RunsOnFileSharesServedHere) {
  Sim sim("user");
  RawClient c(sim.socket);
  EXPECT_EQ(c.call("volumes.reclaim.now", {{"volume_id", idOf(c, "vmstore")}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.reclaim.now", {{"volume_id", idOf(c, "archive")}})["error"]["code"], kFailed);
  const std::int64_t id = idOf(c, "photos");
  // Before the first run there is nothing to report, which the read tells with an empty object,
  // not null.
  EXPECT_EQ(ok(c, "volumes.reclaim", {{"volume_id", id}})["last_reclaim"], json::object());
  EXPECT_EQ(ok(c, "volumes.reclaim", {{"volume_id", idOf(c, "vmstore")}})["kind"], "iscsi");
  const std::int64_t before = ok(c, "volumes.status", {{"volume_id", id}})["usage"]["used_bytes"];
  ok(c, "volumes.reclaim.now", {{"volume_id", id}});
  const json last = ok(c, "volumes.reclaim", {{"volume_id", id}})["last_reclaim"];
  // last is const, and the const operator[] of nlohmann::json must not be given a missing key, so
  // the test ends here if the run left no record.
  ASSERT_TRUE(last.contains("bytes"));
  EXPECT_GT(last["bytes"].get<std::int64_t>(), 0);
  EXPECT_FALSE(last["at"].get<std::string>().empty());
  // The used bytes must fall by exactly the amount reported, which needs photos to take no writes
  // between the two status reads.
  EXPECT_EQ(ok(c, "volumes.status", {{"volume_id", id}})["usage"]["used_bytes"], before - last["bytes"].get<std::int64_t>());
}

}  // namespace
}  // namespace agentsim
