// Volume records and statuses, and how the mounts and appliances agree with
// them.
#include "agentsim/volumes.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;

// Matches a time in UTC to the whole second, such as 2025-01-31T08:05:09Z. The tests use it with
// regex_match, so a fraction, a numeric offset or an empty string fails.
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

json statusOf(RawClient& c, std::int64_t id) { return c.call("volumes.status", {{"volume_id", id}})["result"]; }

// Checks presence only: extra keys pass, and so does a key whose value is null. The ASSERT leaves
// this helper but not the calling test, so the caller goes on to its next check after a value that
// is no object.
void expectKeys(const json& obj, const std::vector<std::string>& keys, const std::string& where) {
  ASSERT_TRUE(obj.is_object()) << where;
  for (const auto& k : keys) EXPECT_TRUE(obj.contains(k)) << where << " lacks " << k;
}

// The id set and the kind counts start empty for each scenario, so ids must be unique within one
// account but may recur in the next.
TEST(VolumeRecords, CarryEveryKeyWithIntegerIdsAndSizes) {
  for (const char* scenario : {"user", "admin", "unreachable", "many"}) {
    Sim sim(scenario);
    RawClient c(sim.socket);
    const json list = c.call("volumes.list")["result"];
    ASSERT_TRUE(list.is_array()) << scenario;
    std::set<std::int64_t> ids;
    std::map<std::string, int> kinds;
    for (const auto& v : list) {
      // The fallback "?" keeps the label usable when the record lacks the very name that the key
      // check below is about to ask for.
      const std::string where = std::string(scenario) + " " + v.value("name", "?");
      expectKeys(v,
                 {"id", "name", "presentation_type", "size_bytes", "encryption", "key_volume", "compression",
                  "compression_level", "writeback_profile", "storage_target_id", "resize", "appliance"},
                 where);
      EXPECT_TRUE(v["id"].is_number_integer()) << where;
      EXPECT_TRUE(v["size_bytes"].is_number_integer()) << where;
      EXPECT_GT(v["size_bytes"].get<std::int64_t>(), 0) << where;
      // insert reports false in second when the id is already in the set, which is how a duplicate
      // shows.
      EXPECT_TRUE(ids.insert(v["id"].get<std::int64_t>()).second) << "two volumes share the id of " << where;
      expectKeys(v["appliance"], {"container", "nfs_port", "smb_port"}, where);
      ++kinds[v["presentation_type"]];
    }
    // Indexing the map with a kind that never came up adds it with a count of 0, so a missing kind
    // fails as 0 >= 2.
    for (const char* kind : {"smb", "nfs", "iscsi"}) EXPECT_GE(kinds[kind], 2) << scenario << " " << kind;
  }
}

TEST(VolumeStatus, HasEverySubRecordForEveryVolume) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json vols = c.call("volumes.list")["result"];
  for (const auto& v : vols) {
    const std::string name = v["name"];
    const json s = statusOf(c, v["id"]);
    expectKeys(s, {"appliance", "offsite", "resize", "write_stop", "usage", "sync", "composition",
                   "upload_compression", "dedup"},
               name);
    expectKeys(s["appliance"], {"online", "connected", "host_os", "pending_bytes", "cache_bytes"}, name);
    expectKeys(s["write_stop"], {"message", "state"}, name);
    expectKeys(s["usage"], {"used_bytes", "source"}, name);
    expectKeys(s["sync"]["writeback"],
               {"backlog_blocks", "backlog_bytes", "oldest_unuploaded_seconds", "catch_up_seconds", "state",
                "quiet_seconds", "last_consistent_at"},
               name);
    // get throws on anything but a string, so these two lines check the type as well as the
    // format.
    EXPECT_TRUE(std::regex_match(s["sync"]["writeback"]["last_consistent_at"].get<std::string>(), kTime)) << name;
    EXPECT_TRUE(std::regex_match(s["sync"]["offsite"]["LAST_WRITE"].get<std::string>(), kTime)) << name;
    expectKeys(s["composition"], {"occupied_bytes", "counted_bytes", "data_bytes", "history_bytes"}, name);
    EXPECT_TRUE(s["offsite"]["percent"].is_number()) << name;
    // These two records must be objects but may be empty. Their keys are required only once there
    // is something in them, hence the separate checks below.
    for (const char* sub : {"upload_compression", "dedup"}) {
      EXPECT_TRUE(s[sub].is_object()) << name << " " << sub;
    }
    if (!s["upload_compression"].empty()) {
      expectKeys(s["upload_compression"], {"ratio", "saved_pct", "logical_bytes", "stored_bytes"}, name);
    }
    if (!s["dedup"].empty()) {
      expectKeys(s["dedup"], {"overall_ratio", "dedup_ratio", "compression_ratio", "logical_bytes", "physical_bytes"},
                 name);
    }
  }
}

// Samples the photos volume at skews of 0, 10, ... 230 seconds with frozen set, which makes 24
// readings that don't depend on how fast the test runs.
TEST(VolumeStatus, UploadsBurstDrainAndRepeatWithTheClock) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json photos = byName(c.call("volumes.list")["result"], "photos");
  ASSERT_TRUE(photos.is_object());
  std::set<std::string> states;
  std::vector<std::int64_t> pending;
  for (int t = 0; t < 240; t += 10) {
    {
      // The guard lives in its own block so that the mutex is free again before the status call.
      // Holding it across the call could block a handler that needs the same state.
      std::lock_guard g(sim.state.mu);
      sim.state.frozen = true;
      sim.state.skew = std::chrono::seconds(t);
    }
    const json s = statusOf(c, photos["id"]);
    const std::int64_t p = s["appliance"]["pending_bytes"];
    pending.push_back(p);
    states.insert(s["sync"]["writeback"]["state"].get<std::string>());
    // The appliance record and the writeback record report one backlog under two names, so they
    // have to match at every sample.
    EXPECT_EQ(s["sync"]["writeback"]["backlog_bytes"], p);
    // The percentage must agree with the backlog: below 100 while bytes wait, exactly 100 once
    // none do. A running backlog also needs a positive time to catch up.
    if (p > 0) {
      EXPECT_LT(s["offsite"]["percent"].get<double>(), 100.0) << t;
      EXPECT_GT(s["sync"]["writeback"]["catch_up_seconds"].get<double>(), 0.0) << t;
    } else {
      EXPECT_EQ(s["offsite"]["percent"].get<double>(), 100.0) << t;
    }
  }
  // Over one cycle the backlog both grows and drains.
  bool grew = false, drained = false;
  // Compares neighbouring samples, starting at 1 so that i - 1 stays in range. One rise and one
  // fall anywhere are enough; the samples need not follow a fixed shape.
  for (std::size_t i = 1; i < pending.size(); ++i) {
    grew |= pending[i] > pending[i - 1];
    drained |= pending[i] < pending[i - 1];
  }
  EXPECT_TRUE(grew && drained);
  // On failure the message lists the states that did turn up over the samples.
  EXPECT_TRUE(states.count("busy") && states.count("uploading")) << json(states).dump();
  {
    // A skew of 240 must give the same backlog as a skew of 0, which holds when the cycle length
    // divides 240 seconds. frozen is still set from the loop, so only the skew changes.
    std::lock_guard g(sim.state.mu);
    sim.state.skew = std::chrono::seconds(240);
  }
  EXPECT_EQ(statusOf(c, photos["id"])["appliance"]["pending_bytes"], pending[0]);
}

// The clock is frozen before the list is fetched. Otherwise the resize could step on between the
// list and the status call, and the two records compared below would differ.
TEST(VolumeStatus, TellsTheStateOfEachKindOfVolume) {
  Sim sim("user");
  RawClient c(sim.socket);
  {
    std::lock_guard g(sim.state.mu);
    sim.state.frozen = true;
  }
  const json list = c.call("volumes.list")["result"];
  // Looks ids up in the one list fetched above, so the later calls rely on a volume keeping its id
  // while the clock moves.
  auto status = [&](const char* name) { return statusOf(c, byName(list, name)["id"]); };

  const json projects = status("projects");
  EXPECT_EQ(projects["appliance"]["online"], true);
  EXPECT_EQ(projects["appliance"]["pending_bytes"], 0);
  EXPECT_EQ(projects["offsite"]["percent"], 100.0);

  const json archive = status("archive");
  EXPECT_EQ(archive["appliance"]["online"], false);
  EXPECT_EQ(archive["appliance"]["connected"], false);

  const json ledger = status("ledger");
  EXPECT_EQ(ledger["appliance"]["host_os"], "macos");
  EXPECT_EQ(ledger["appliance"]["online"], true);

  const json vmstore = status("vmstore");
  EXPECT_EQ(vmstore["usage"]["source"], "blocks");
  const json resize = vmstore["resize"];
  EXPECT_EQ(resize["total"], 5);
  const std::int64_t index = resize["index"];
  // The index counts from 1, so the last of the five steps is 5 and 0 is never valid.
  EXPECT_TRUE(index >= 1 && index <= 5) << index;
  EXPECT_FALSE(resize["text"].get<std::string>().empty());
  // The list record and the status must carry the same progress, field for field.
  EXPECT_EQ(byName(list, "vmstore")["resize"], resize);
  {
    std::lock_guard g(sim.state.mu);
    sim.state.skew = std::chrono::seconds(20);
  }
  // Twenty seconds later the resize is one step on and wraps after the last: index 3 gives 3 % 5 +
  // 1 = 4, and index 5 gives 5 % 5 + 1 = 1.
  EXPECT_EQ(status("vmstore")["resize"]["index"], index % 5 + 1);
  // No resize reads as an empty object, not null; json compares the two as different.
  EXPECT_EQ(projects["resize"], json::object());
}

// Separates two refusals: a well-formed id that matches no volume is kFailed, while a missing id,
// a string or a number with a real fraction is kInvalidParams.
TEST(VolumeStatus, RefusesWhatNamesNoVolume) {
  Sim sim("user");
  RawClient c(sim.socket);
  struct Case {
    json params;
    int code;
  };
  for (const Case& k : {Case{{{"volume_id", 999}}, kFailed}, Case{json::object(), kInvalidParams},
                        Case{{{"volume_id", "1"}}, kInvalidParams}, Case{{{"volume_id", 1.5}}, kInvalidParams}}) {
    EXPECT_EQ(c.call("volumes.status", k.params)["error"]["code"], k.code) << k.params.dump();
  }
  // A whole number written with a fraction part is still that number.
  EXPECT_TRUE(c.call("volumes.status", {{"volume_id", 1.0}}).contains("result"));
}

// Without an account the volume calls fail, but mounts and appliances answer with an empty list,
// so a caller of those two must not take success to mean signed in.
TEST(VolumeStatus, NeedsASignIn) {
  Sim sim("signed-out");
  RawClient c(sim.socket);
  EXPECT_EQ(c.call("volumes.list")["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.status", {{"volume_id", 1}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("mount.state")["result"], json::array());
  EXPECT_EQ(c.call("appliance.list")["result"], json::array());
}

// Mounts and appliances are views of the volumes, so they never disagree.
TEST(MountsAndAppliances, AgreeWithTheVolumes) {
  for (const char* scenario : {"user", "unreachable", "many"}) {
    Sim sim(scenario);
    RawClient c(sim.socket);
    const json vols = c.call("volumes.list")["result"];
    std::map<std::string, json> byContainer;
    std::set<std::string> names;
    for (const auto& v : vols) {
      // Keyed by container because appliance records name their container, not their volume.
      byContainer[v["appliance"]["container"]] = v;
      names.insert(v["name"]);
    }
    const json mounts = c.call("mount.state")["result"];
    EXPECT_FALSE(mounts.empty()) << scenario;
    for (const auto& m : mounts) {
      EXPECT_TRUE(names.count(m["name"])) << scenario << " mounts " << m.dump();
      const json v = byName(vols, m["name"]);
      const std::string point = m["mountpoint"];
      // An iSCSI volume shows up as a block device, so its mount point is a device path. The other
      // kinds are folders named after the volume.
      if (v["presentation_type"] == "iscsi") {
        EXPECT_TRUE(point.starts_with("/dev/")) << point;
      } else {
        EXPECT_EQ(point, "/mnt/zorva/" + m["name"].get<std::string>());
      }
    }
    const json apps = c.call("appliance.list")["result"];
    EXPECT_FALSE(apps.empty()) << scenario;
    for (const auto& a : apps) {
      ASSERT_TRUE(byContainer.count(a["container"])) << scenario << " " << a.dump();
      const std::string st = a["status"];
      // Accepts forms such as "Up 3 hours" and "Exited (0) 2 days ago". The count must be digits
      // with a single word after it, and an exit code other than 0 fails.
      EXPECT_TRUE(std::regex_match(st, std::regex(R"((Up \d+ \w+|Exited \(0\) \d+ \w+ ago))"))) << st;
      EXPECT_TRUE(a["retired"].is_boolean());
      const std::string since = a["offline_since"];
      // Out of touch only while the control plane is, and then every running one.
      if (std::string(scenario) == "unreachable" && st.starts_with("Up")) {
        EXPECT_TRUE(std::regex_match(since, kTime)) << a.dump();
      } else {
        EXPECT_EQ(since, "") << scenario << " " << a.dump();
      }
    }
    // Every mounted volume's appliance runs here.
    for (const auto& m : mounts) {
      const std::string container = byName(vols, m["name"])["appliance"]["container"];
      bool up = false;
      // The && binds before |=, so one appliance that has this container and is up settles it, and
      // later rows cannot undo it.
      for (const auto& a : apps) up |= a["container"] == container && a["status"].get<std::string>().starts_with("Up");
      EXPECT_TRUE(up) << scenario << " " << m.dump();
    }
  }
}

}  // namespace
}  // namespace agentsim
