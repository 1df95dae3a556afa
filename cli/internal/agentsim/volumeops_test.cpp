// A volume's life over the socket: each change answered and told by its
// event, in the order the desktop program relies on.
#include "agentsim/volumeops.h"

#include <gtest/gtest.h>

#include <regex>

#include <fstream>
#include <sstream>
#include <thread>

#include "agent/agent.h"
#include "agentsim/testing.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;
namespace {

using namespace std::chrono_literals;



// Asks the server each time, so the id is the one in use now. The name must be in the list: a
// missing one gives null, and reading null as a number throws.
std::int64_t idOf(RawClient& c, const std::string& name) {
  return byName(c.call("volumes.list")["result"], name)["id"].get<std::int64_t>();
}

// Finds an appliance by its container name, whether it runs or not. No match gives null, which is
// how the tests check that a volume has no appliance at all, as opposed to a stopped or retired
// one.
json appliance(RawClient& c, const std::string& container) {
  // The list is copied into a local first: looping directly over an element of the call's
  // temporary answer would leave the loop with a dangling reference.
  const json list = c.call("appliance.list")["result"];
  for (const auto& a : list) {
    if (a["container"] == container) return a;
  }
  return json();
}

// Follows one new volume through the answer, the event, the list and the retention call, which
// must agree with each other. The subscription has to come before the create, or the event would
// not reach this client.
TEST(CreateVolume, AddsItTellsItAndAnswersItsId) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "events.subscribe");
  const json made = ok(c, "volumes.create",
                       {{"name", "music"}, {"size_bytes", 20 * kGiB}, {"presentation_type", "nfs"},
                        {"retention_days", 14}, {"compression", "deflate"}, {"compression_level", 4},
                        {"writeback_profile", "files"}, {"storage_target_id", 1}});
  // Stops the test here if no id came back, since the retention lookup further down sends it on.
  ASSERT_TRUE(made["id"].is_number_integer());
  // Above every id in use, the deleted volume's included (it can come back).
  EXPECT_EQ(made["id"], 8);
  // The event carries the whole list of volumes rather than the one that changed, so the new one
  // is picked out by name.
  const json told = byName(lastEvent(c, "volumes.changed"), "music");
  ASSERT_TRUE(told.is_object()) << c.events.size();
  // A client may redraw from the event alone, so its record has to equal the one volumes.list
  // gives, field by field.
  EXPECT_EQ(told, byName(ok(c, "volumes.list"), "music"));
  EXPECT_EQ(told["size_bytes"], 20 * kGiB);
  EXPECT_EQ(told["compression"], "deflate");
  EXPECT_EQ(told["compression_level"], 4);
  EXPECT_EQ(told["storage_target_id"], 1);
  EXPECT_EQ(told["appliance"]["container"], "zorva-music");
  // The retention is not part of the volume record, so it takes a call of its own to see that the
  // 14 days were kept.
  EXPECT_EQ(ok(c, "volumes.retention", {{"volume_id", made["id"]}})["days"], 14);
  // Created, not started: nothing runs or is mounted for it yet.
  EXPECT_TRUE(appliance(c, "zorva-music").is_null());
  EXPECT_TRUE(byName(ok(c, "mount.state"), "music").is_null());
  // Its ports are its own.
  for (const auto& v : ok(c, "volumes.list")) {
    // Without this skip the volume would be compared with itself and its ports would always clash.
    if (v["name"] == "music") continue;
    EXPECT_NE(v["appliance"]["nfs_port"], told["appliance"]["nfs_port"]) << v["name"];
    EXPECT_NE(v["appliance"]["smb_port"], told["appliance"]["smb_port"]) << v["name"];
  }
}

// Each case changes one field of a request that is otherwise good, so the refusal can only come
// from that field. The code tells two kinds apart: kInvalidParams for a value that is wrong in
// itself, kFailed for one that clashes with what exists, such as a taken name or an unknown
// storage target.
TEST(CreateVolume, RefusesWhatCannotBeMade) {
  const json good = {{"name", "fine"}, {"size_bytes", 10 * kGiB}, {"presentation_type", "smb"}, {"retention_days", 30}};
  struct Case {
    const char* key;
    json value;
    int code;
  };
  const Case cases[] = {
      {"name", "", kInvalidParams},
      {"name", "../etc", kInvalidParams},
      {"name", "a b", kInvalidParams},
      {"name", "x;reboot", kInvalidParams},
      {"name", "-dash", kInvalidParams},
      {"name", "projects", kFailed},  // taken
      {"size_bytes", 10 * kGiB + 1, kInvalidParams},
      {"size_bytes", 0, kInvalidParams},
      {"size_bytes", 65537 * kGiB, kInvalidParams},
      {"presentation_type", "ftp", kInvalidParams},
      {"retention_days", 6, kInvalidParams},
      {"retention_days", 61, kInvalidParams},
      {"compression_level", 20, kInvalidParams},  // zstd goes to 19
      {"storage_target_id", 99, kFailed},
      {"encryption", "rot13", kInvalidParams},
      {"writeback_profile", "custom", kInvalidParams},  // only the settings line sets it
  };
  Sim sim("user");
  RawClient c(sim.socket);
  const std::size_t before = ok(c, "volumes.list").size();
  for (const Case& k : cases) {
    // A fresh copy for each case keeps one bad value from leaking into the next.
    json p = good;
    p[k.key] = k.value;
    const json r = c.call("volumes.create", p);
    ASSERT_TRUE(r.contains("error")) << p.dump();
    EXPECT_EQ(r["error"]["code"], k.code) << p.dump();
  }
  // This needs two fields changed, so it stands outside the table: the highest level depends on
  // the method. Level 10 is within zstd's range, which ends at 19, yet too high for deflate.
  json deflate = good;
  deflate["compression"] = "deflate";
  deflate["compression_level"] = 10;
  EXPECT_EQ(c.call("volumes.create", deflate)["error"]["code"], kInvalidParams);
  // The same count as before shows that no refused request left a volume behind.
  EXPECT_EQ(ok(c, "volumes.list").size(), before);
}

// Walks the order a client has to keep: create, deploy, attach, detach. Attaching before the
// deploy is refused, and detaching leaves the appliance running.
TEST(DeployAndAttach, RunTheApplianceThenMountAndDetachUnmounts) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "events.subscribe");
  const std::int64_t id = ok(c, "volumes.create",
                             {{"name", "music"}, {"size_bytes", 20 * kGiB}, {"presentation_type", "nfs"},
                              {"retention_days", 30}})["id"];
  const json early = c.call("mount.attach", {{"volume_id", id}});
  ASSERT_TRUE(early.contains("error"));
  EXPECT_NE(early["error"]["message"].get<std::string>().find("does not run on this computer"), std::string::npos);

  // Drops the events of the create, so whatever lastEvent finds from here on was caused by the
  // deploy or by what follows it.
  c.events.clear();
  ok(c, "appliance.deploy", {{"volume_id", id}});
  EXPECT_FALSE(lastEvent(c, "appliance.progress").is_null());
  EXPECT_TRUE(appliance(c, "zorva-music")["status"].get<std::string>().starts_with("Up"));
  const json st = ok(c, "volumes.status", {{"volume_id", id}});
  EXPECT_EQ(st["appliance"]["online"], true);
  EXPECT_EQ(st["appliance"]["host_os"], "linux");

  // Options are checked before anything could use them.
  EXPECT_EQ(c.call("mount.attach", {{"volume_id", id}, {"sec", "sys,uid=0"}})["error"]["code"], kInvalidParams);
  // The events were cleared before the deploy, so finding none shows that neither the deploy nor
  // the refused attach told of a mount.
  EXPECT_TRUE(lastEvent(c, "mount.changed").is_null());

  ok(c, "mount.attach", {{"volume_id", id}, {"vers", "4.1"}, {"sec", "sys"}});
  EXPECT_EQ(byName(lastEvent(c, "mount.changed"), "music")["mountpoint"], "/mnt/zorva/music");
  // The event holds the full mount state, so a client that missed earlier ones is right again
  // after the latest.
  EXPECT_EQ(lastEvent(c, "mount.changed"), ok(c, "mount.state"));

  // The id and the name must belong together: photos is a real volume, but not the one this id
  // stands for.
  EXPECT_EQ(c.call("mount.detach", {{"volume_id", id}, {"name", "photos"}})["error"]["code"], kInvalidParams);
  ok(c, "mount.detach", {{"volume_id", id}, {"name", "music"}});
  EXPECT_TRUE(byName(lastEvent(c, "mount.changed"), "music").is_null());
  EXPECT_FALSE(byName(lastEvent(c, "mount.changed"), "projects").is_null()) << "the others stay mounted";
  // The appliance stays up after an unmount.
  EXPECT_TRUE(appliance(c, "zorva-music")["status"].get<std::string>().starts_with("Up"));
}

// The same call has two outcomes: archive's stopped appliance is started, while ledger, served by
// another computer, is refused with a message naming that computer's kind.
TEST(DeployAndAttach, StartsAStoppedApplianceButNotOneServedElsewhere) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "appliance.deploy", {{"volume_id", idOf(c, "archive")}});
  EXPECT_TRUE(appliance(c, "zorva-archive")["status"].get<std::string>().starts_with("Up"));
  // ledger runs on a Mac: starting it here as well would serve it twice.
  const json r = c.call("appliance.deploy", {{"volume_id", idOf(c, "ledger")}});
  ASSERT_TRUE(r.contains("error"));
  EXPECT_NE(r["error"]["message"].get<std::string>().find("a Mac"), std::string::npos) << r.dump();
  // The refusal must leave the container on this computer as it was, still marked retired.
  EXPECT_EQ(appliance(c, "zorva-ledger")["retired"], true);
}

// Watches one resize from two sides: the client that asked collects the events, and a second one
// looks in while the work is under way.
TEST(Resize, StepsThroughItsProgressThenFinishesWithTheNewSize) {
  Sim sim("user");
  {
    // The lock is held for this block only: a handler that needs the same mutex would otherwise
    // wait for the test.
    std::lock_guard g(sim.state.mu);
    // Five steps of this length leave the second client time to see the resize before it ends.
    sim.state.workStep = 150ms;
  }
  // Two connections are needed because the first is busy waiting for its answer during the whole
  // resize.
  RawClient c(sim.socket), other(sim.socket);
  ok(c, "events.subscribe");
  const std::int64_t id = idOf(c, "projects");
  json answer;
  // Until the join, this thread owns c and answer, so the checks in between go through other.
  std::thread grow([&] { answer = c.call("volumes.resize", {{"volume_id", id}, {"size_bytes", 600 * kGiB}}); });

  // While it runs the record and the status carry it, and what cannot run
  // alongside says so.
  json running;
  // The resize field is an empty object while nothing is under way, so a filled one means the work
  // has started.
  eventually([&] {
    running = byName(other.call("volumes.list")["result"], "projects")["resize"];
    return !running.empty();
  });
  // Polling may also end by running out of time, so the result is checked before its fields are
  // read.
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(running["total"], 5);
  EXPECT_FALSE(running["text"].get<std::string>().empty());
  EXPECT_EQ(other.call("volumes.status", {{"volume_id", id}})["result"]["resize"]["total"], 5);
  EXPECT_NE(other.call("volumes.resize", {{"volume_id", id}, {"size_bytes", 700 * kGiB}})["error"]["message"]
                .get<std::string>()
                .find("already running"),
            std::string::npos);
  grow.join();
  ASSERT_TRUE(answer.contains("result")) << answer.dump();

  // The events that came in during the call are still in c.events in the order they arrived, which
  // lets the steps be checked after the fact.
  std::vector<std::int64_t> steps;
  json last;
  for (const auto& e : c.events) {
    if (e["event"] != "volumes.changed") continue;
    last = byName(e["result"], "projects");
    if (!last["resize"].empty()) steps.push_back(last["resize"]["index"]);
  }
  // An exact match means one event for each step: a skipped, repeated or swapped step fails here.
  EXPECT_EQ(steps, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // The last event must show the resize gone and the new size together, or a client would be left
  // with a stale progress bar.
  EXPECT_TRUE(last["resize"].empty());
  EXPECT_EQ(last["size_bytes"], 600 * kGiB);
  EXPECT_EQ(byName(ok(c, "volumes.list"), "projects")["size_bytes"], 600 * kGiB);
  // It was mounted, so it is again.
  EXPECT_EQ(byName(ok(c, "mount.state"), "projects")["mountpoint"], "/mnt/zorva/projects");
}

// Equal and smaller sizes fail against the volume's present 300 GiB and give kFailed. A size of
// 301 GiB and 5 bytes is no whole number of GiB, wrong for whichever volume, and gives
// kInvalidParams.
TEST(Resize, OnlyGrowsByWholeGiB) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "photos");  // 300 GiB
  EXPECT_EQ(c.call("volumes.resize", {{"volume_id", id}, {"size_bytes", 300 * kGiB}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.resize", {{"volume_id", id}, {"size_bytes", 200 * kGiB}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.resize", {{"volume_id", id}, {"size_bytes", 301 * kGiB + 5}})["error"]["code"],
            kInvalidParams);
  EXPECT_EQ(byName(ok(c, "volumes.list"), "photos")["size_bytes"], 300 * kGiB);
  // vmstore's scenario resize is still under way.
  const json r = c.call("mount.attach", {{"volume_id", idOf(c, "vmstore")}});
  EXPECT_NE(r["error"]["message"].get<std::string>().find("is being resized"), std::string::npos) << r.dump();
}

// Two refusals come first, for a volume that is being resized and for one whose appliance is
// stopped, then the case that works.
TEST(FreeSpace, RestartsTheApplianceButWaitsForAResize) {
  Sim sim("user");
  {
    std::lock_guard g(sim.state.mu);
    sim.state.frozen = true;
  }
  RawClient c(sim.socket);
  EXPECT_NE(c.call("volumes.free_space", {{"volume_id", idOf(c, "vmstore")}})["error"]["message"]
                .get<std::string>()
                .find("resize"),
            std::string::npos);
  EXPECT_EQ(c.call("volumes.free_space", {{"volume_id", idOf(c, "archive")}})["error"]["code"], kFailed);
  const std::int64_t id = idOf(c, "photos");
  // The long uptime is pinned down first, so that the short one after the call proves a restart.
  EXPECT_EQ(appliance(c, "zorva-photos")["status"], "Up 27 hours");
  ok(c, "events.subscribe");
  ok(c, "volumes.free_space", {{"volume_id", id}});
  EXPECT_FALSE(lastEvent(c, "appliance.progress").is_null());
  EXPECT_EQ(appliance(c, "zorva-photos")["status"], "Up 1 second");
  // What it still held went up before the restart.
  EXPECT_EQ(ok(c, "volumes.status", {{"volume_id", id}})["appliance"]["pending_bytes"], 0);
}

// Takes one volume through delete, a clash of names, restore and, with another volume, the final
// purge. Ids decide throughout, since two deleted volumes may share a name.
TEST(DeletedVolumes, DeleteListRestoreAndDestroy) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "events.subscribe");
  const std::int64_t id = idOf(c, "builds");
  ok(c, "volumes.remove", {{"volume_id", id}});
  EXPECT_TRUE(byName(lastEvent(c, "volumes.changed"), "builds").is_null());
  EXPECT_TRUE(byName(lastEvent(c, "mount.changed"), "builds").is_null());
  EXPECT_TRUE(appliance(c, "zorva-builds").is_null());
  // Once deleted, the id no longer answers as a live volume, though the deleted list still carries
  // it.
  EXPECT_EQ(c.call("volumes.status", {{"volume_id", id}})["error"]["code"], kFailed);

  const json deleted = ok(c, "volumes.deleted.list")["volumes"];
  ASSERT_EQ(deleted.size(), 2u);  // old-scans was deleted before
  const json rec = byName(deleted, "builds");
  EXPECT_EQ(rec["id"], id);
  EXPECT_EQ(rec["size_bytes"], 200 * kGiB);
  EXPECT_FALSE(rec["deleted_at"].get<std::string>().empty());
  // The day has no leading zero and the month is three letters: "destroyed after 5 Mar 2031"
  // passes, "destroyed after 05 Mar 2031" does not.
  EXPECT_TRUE(std::regex_match(rec["destroy_after"].get<std::string>(),
                               std::regex(R"(destroyed after [1-9]\d? [A-Z][a-z]{2} \d{4})")))
      << rec["destroy_after"];

  // A new volume took the name meanwhile: restoring would give two.
  ok(c, "volumes.create", {{"name", "builds"}, {"size_bytes", kGiB}, {"presentation_type", "smb"}, {"retention_days", 7}});
  EXPECT_EQ(c.call("volumes.deleted.restore", {{"volume_id", id}})["error"]["code"], kFailed);
  // Deleting the newer volume frees the name again. There are now two deleted volumes called
  // builds, told apart by id alone.
  ok(c, "volumes.remove", {{"volume_id", idOf(c, "builds")}});

  c.events.clear();
  ok(c, "volumes.deleted.restore", {{"volume_id", id}});
  const json back = byName(lastEvent(c, "volumes.changed"), "builds");
  // The id shows that the older builds came back and not the newer one.
  EXPECT_EQ(back["id"], id);
  EXPECT_TRUE(byName(ok(c, "mount.state"), "builds").is_null()) << "it comes back unmounted";
  EXPECT_TRUE(byName(ok(c, "volumes.deleted.list")["volumes"], "builds").is_object()) << "the newer builds stays deleted";

  const std::int64_t scans = byName(ok(c, "volumes.deleted.list")["volumes"], "old-scans")["id"];
  ok(c, "volumes.deleted.purge", {{"volume_id", scans}});
  EXPECT_TRUE(byName(ok(c, "volumes.deleted.list")["volumes"], "old-scans").is_null());
  // After a purge the id is unknown to both calls, so a second purge fails just as a restore does.
  EXPECT_EQ(c.call("volumes.deleted.purge", {{"volume_id", scans}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("volumes.deleted.restore", {{"volume_id", scans}})["error"]["code"], kFailed);
}

// Without the key, calls that need it answer kKeyNeeded and name the volume in the error's data,
// so a client knows which key to ask for. Once key.put has passed, the move goes through.
TEST(CustomerKey, NeedsTheKeyUntilKeyPutThenMovesHere) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t id = idOf(c, "ledger");
  for (const char* method : {"appliance.move", "volumes.resize"}) {
    const json r = c.call(method, {{"volume_id", id}, {"size_bytes", 40 * kGiB}});
    ASSERT_TRUE(r.contains("error")) << method;
    EXPECT_EQ(r["error"]["code"], kKeyNeeded) << method;
    EXPECT_EQ(r["error"]["data"]["key_volume"], "ledger");
  }
  // A key of blanks alone is refused as a bad value, while a good key for photos is refused
  // because of the volume it is for.
  EXPECT_EQ(c.call("key.put", {{"volume_id", id}, {"key", "  "}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(c.call("key.put", {{"volume_id", idOf(c, "photos")}, {"key", "k"}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("appliance.move", {{"volume_id", id}})["error"]["code"], kKeyNeeded) << "a refused key.put stores nothing";

  // The line break at the end mimics a key read from a file or pasted, and must not get in the
  // way.
  ok(c, "key.put", {{"volume_id", id}, {"key", "ZK1-ledger-3f9a\n"}});
  ok(c, "events.subscribe");
  ok(c, "appliance.move", {{"volume_id", id}});
  const json app = appliance(c, "zorva-ledger");
  EXPECT_EQ(app["retired"], false);
  EXPECT_TRUE(app["status"].get<std::string>().starts_with("Up"));
  EXPECT_EQ(ok(c, "volumes.status", {{"volume_id", id}})["appliance"]["host_os"], "linux");
  ok(c, "mount.attach", {{"volume_id", id}, {"fstype", "xfs"}});
  EXPECT_TRUE(byName(ok(c, "mount.state"), "ledger")["mountpoint"].get<std::string>().starts_with("/dev/"));
}

TEST(CustomerKey, IsNeverWrittenToTheRequestLog) {
  // Declared ahead of the simulator so that the directory is still there when the log is read.
  TempDir logDir;
  Options o;
  o.logPath = logDir.path + "/requests.log";
  {
    // The inner block ends the simulator before the log is opened, so the test does not read it
    // while requests are still being served.
    Sim sim("user", o);
    RawClient c(sim.socket);
    ok(c, "key.put", {{"volume_id", idOf(c, "ledger")}, {"key", "ZK1-secret-77c2"}});
  }
  std::ifstream in(o.logPath);
  std::stringstream all;
  all << in.rdbuf();
  // Finding the method's name proves the request was logged. Without it, an empty log would pass
  // the next check too.
  EXPECT_NE(all.str().find("key.put"), std::string::npos);
  EXPECT_EQ(all.str().find("ZK1-secret-77c2"), std::string::npos) << all.str();
}

// Only a container that belongs to no volume may be removed. A volume's own container and an
// unknown one are both refused with kFailed.
TEST(Orphans, AreListedAndRemovedButAVolumesApplianceIsNot) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json orphans = ok(c, "appliance.orphans");
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0]["container"], "zorva-render-old");
  EXPECT_FALSE(orphans[0]["ports"].get<std::string>().empty());

  EXPECT_EQ(c.call("appliance.remove", {{"container", "zorva-projects"}})["error"]["code"], kFailed);
  EXPECT_EQ(c.call("appliance.remove", {{"container", "zorva-nothing"}})["error"]["code"], kFailed);
  // Checks that the refusal came before any removal, not after it.
  EXPECT_FALSE(appliance(c, "zorva-projects").is_null());
  ok(c, "appliance.remove", {{"container", "zorva-render-old"}});
  EXPECT_TRUE(ok(c, "appliance.orphans").empty());
}

}  // namespace
}  // namespace agentsim
