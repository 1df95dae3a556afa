// A volume's past over the socket: listing its restore points, views of a
// second, copies that become volumes, marks, and the policy that thins it.
#include "agentsim/points.h"

#include <gtest/gtest.h>

#include <set>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kBuilds = 3;  // an NFS volume with no views or copies

// Stops the sim's clock, so that what a test moves on is all that passes.
Clock::time_point freeze(Sim& sim) {
  // The handlers lock the same mutex, so a test takes it for each touch of State and lets it go
  // before the next request.
  std::lock_guard g(sim.state.mu);
  sim.state.frozen = true;
  return sim.state.now();
}

Clock::time_point simNow(Sim& sim) {
  std::lock_guard g(sim.state.mu);
  return sim.state.now();
}

void skew(Sim& sim, std::chrono::seconds by) {
  std::lock_guard g(sim.state.mu);
  sim.state.skew += by;
}

// A text that is no time fails the test here and becomes the epoch, so the caller can go on
// comparing without reading an empty optional.
Clock::time_point timeOf(const json& text) {
  const auto t = parseRfc3339(text.get<std::string>());
  EXPECT_TRUE(t) << text;
  return t.value_or(Clock::time_point{});
}

// Makes a call that has to be refused and gives the error's code. The message must not be empty
// either, so each use also checks that the refusal says something.
std::int64_t code(RawClient& c, const std::string& method, const json& params) {
  const json r = c.call(method, params);
  EXPECT_TRUE(r.contains("error")) << method << " " << params.dump() << " → " << r.dump();
  EXPECT_FALSE(r["error"].value("message", "").empty()) << r.dump();
  return r["error"].value("code", 0);
}

// The points once the first listing is over (the clock must be frozen).
json points(RawClient& c, Sim& sim, std::int64_t id, const std::string& since) {
  json r = ok(c, "restore_points.list", {{"volume_id", id}, {"cached", true}, {"since", since}});
  if (r.value("listing", false)) {
    // One second has to cover the three work steps of a first listing, so workStep must be at most
    // a third of a second. The clock stays moved: a test that took now before its first call here
    // is a second behind the sim afterwards.
    skew(sim, 1s);
    r = ok(c, "restore_points.list", {{"volume_id", id}, {"cached", true}, {"since", since}});
  }
  EXPECT_TRUE(r["recovery_points"].is_array()) << r.dump();
  return r["recovery_points"];
}

// Protected seconds share the kind policy with kept points and differ in the kept flag, so a
// caller passes false to get them and the default leaves them out.
std::vector<json> ofKind(const json& list, const std::string& kind, bool kept = true) {
  std::vector<json> out;
  for (const auto& p : list) {
    if (p["kind"] == kind && p["kept"] == kept) out.push_back(p);
  }
  return out;
}

TEST(Rfc3339, ReadsTheFormsTheProgramSendsAndNothingLoose) {
  const auto base = parseRfc3339("2026-10-11T09:30:00Z");
  ASSERT_TRUE(base);
  EXPECT_EQ(rfc3339(*base), "2026-10-11T09:30:00Z");
  // The fraction is dropped, not rounded, and an offset is taken off to reach UTC: 11:30 at +02:00
  // and 08:00 at -01:30 are both 09:30Z.
  EXPECT_EQ(parseRfc3339("2026-10-11T09:30:00.75Z"), base);
  EXPECT_EQ(parseRfc3339("2026-10-11T11:30:00+02:00"), base);
  EXPECT_EQ(parseRfc3339("2026-10-11T08:00:00-01:30"), base);
  // timeParam hands a request's text to this parser, so what it let through would be taken for a
  // real second. The list has wrong separators, missing parts, dates and hours off the calendar,
  // and stray characters at either end.
  for (const char* bad : {"", "2026-10-11", "2026-10-11 09:30:00Z", "2026-10-11T09:30:00", "2026-10-11T09:30Z",
                          "2026-04-31T09:30:00Z", "2026-13-01T00:00:00Z", "2026-10-11T24:00:00Z",
                          "2026-10-11T09:30:00.Z", "2026-10-11T09:30:00+0200", " 2026-10-11T09:30:00Z",
                          "2026-10-11T09:30:00Zx"}) {
    EXPECT_FALSE(parseRfc3339(bad)) << bad;
  }
}

TEST(RestorePoints, FirstListingWaitsThenGivesEveryKindWithinTheWindow) {
  Sim sim("user");
  RawClient c(sim.socket);
  // With the clock frozen, the wait for the first listing cannot run out between two requests, and
  // two listings can be compared record for record.
  freeze(sim);
  const json params = {{"volume_id", kBuilds}, {"cached", true}, {"since", "all"}};
  const json first = ok(c, "restore_points.list", params);
  EXPECT_EQ(first["listing"], true);
  EXPECT_EQ(first["note"], "Listing the restore points of builds…");
  EXPECT_EQ(ok(c, "restore_points.list", params)["listing"], true) << "still listing while no time passed";
  // The window is checked before the listing state, so a bad one is refused even while the volume
  // is still being listed.
  EXPECT_EQ(code(c, "restore_points.list", {{"volume_id", kBuilds}, {"since", "1y"}}), kInvalidParams);
  skew(sim, 1s);
  const auto now = simNow(sim);
  const json all = ok(c, "restore_points.list", params)["recovery_points"];
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(ok(c, "restore_points.list", params)["recovery_points"], all) << "listed once, answered at once";
  // Another volume has its own first listing.
  EXPECT_EQ(ok(c, "restore_points.list", {{"volume_id", 1}, {"since", "24h"}})["listing"], true);

  // The bound holds because the points thin out: a single hour of unthinned per-second points
  // would be 3600 records.
  EXPECT_LE(all.size(), 400u);
  for (const auto& p : all) {
    const std::string kind = p["kind"];
    EXPECT_TRUE(kind == "user" || kind == "system" || kind == "policy") << p;
    EXPECT_LE(timeOf(p["timestamp"]), now) << p;
  }

  // Daily checkpoints, each kept for the retention days.
  const auto system = ofKind(all, "system");
  // Today's checkpoint exists from 02:00 UTC on, so 30 days of retention give 29 records when the
  // test runs before that hour and 30 after.
  EXPECT_GE(system.size(), 29u);
  EXPECT_LE(system.size(), 30u);
  for (const auto& p : system) EXPECT_EQ(timeOf(p["kept_until"]) - timeOf(p["timestamp"]), 24h * 30) << p;

  // The marks, one of them kept for good.
  const auto user = ofKind(all, "user");
  ASSERT_EQ(user.size(), 3u);
  std::set<std::string> labels;
  int forGood = 0;
  for (const auto& p : user) {
    labels.insert(p["label"].get<std::string>());
    forGood += p["kept_until"] == "";
  }
  EXPECT_EQ(labels, (std::set<std::string>{"", "before the upgrade", "quarter close"}));
  EXPECT_EQ(forGood, 1);

  // Protected seconds: older than the per-second tier, younger than the lock.
  const auto held = ofKind(all, "policy", false);
  ASSERT_FALSE(held.empty());
  for (const auto& p : held) {
    // The youngest protected second lies 1 day 5:17:23 before the sim's start, well past 12 hours,
    // and the oldest a little over 4 days, within this volume's lock of 7.
    EXPECT_GT(now - timeOf(p["timestamp"]), 12h) << p;
    EXPECT_GT(timeOf(p["protected_until"]), now) << p;
  }

  // Policy points reach from this second back over the tiers.
  const auto policy = ofKind(all, "policy");
  ASSERT_GT(policy.size(), 100u);
  Clock::time_point newest{}, oldest = now;
  for (const auto& p : policy) {
    newest = std::max(newest, timeOf(p["timestamp"]));
    oldest = std::min(oldest, timeOf(p["timestamp"]));
  }
  EXPECT_LT(now - newest, 1s);
  EXPECT_GT(now - oldest, 24h * 28);

  // Each window holds what the wider ones hold of it, and nothing older.
  std::size_t wider = all.size();
  using Window = std::pair<const char*, std::chrono::hours>;
  // The windows run from widest to narrowest, so wider holds the count of the one before and each
  // must come out strictly smaller.
  for (const auto& [since, span] : {Window{"30d", 24h * 30}, Window{"7d", 24h * 7}, Window{"24h", 24h}}) {
    const json some = ok(c, "restore_points.list", {{"volume_id", kBuilds}, {"cached", true}, {"since", since}})
                          ["recovery_points"];
    EXPECT_LT(some.size(), wider) << since;
    wider = some.size();
    for (const auto& p : some) {
      EXPECT_GE(timeOf(p["timestamp"]), now - span) << since << " " << p;
      // Whole records are compared. That works because the walk over the policy starts from now in
      // each window, so the window cuts the list without shifting its points.
      EXPECT_NE(std::find(all.begin(), all.end(), p), all.end()) << since << " " << p;
    }
  }
  EXPECT_TRUE(ofKind(points(c, sim, kBuilds, "24h"), "user").empty());
  EXPECT_EQ(ofKind(points(c, sim, kBuilds, "7d"), "user").size(), 1u);
}

TEST(Views, OpenMountReleaseForgetAndPrune) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "events.subscribe");
  const auto now = freeze(sim);
  const json id = kBuilds;
  EXPECT_EQ(ok(c, "volumes.views", {{"volume_id", id}}), (json{{"views", json::array()}}));

  const std::string hourAgo = rfc3339(now - 1h);
  const json opened = ok(c, "views.open", {{"volume_id", id}, {"name", "tt-1"}, {"timestamp", hourAgo}});
  EXPECT_EQ(opened, (json{{"name", "tt-1"}, {"open", true}, {"point_in_time", hourAgo}}));
  EXPECT_EQ(ok(c, "volumes.views", {{"volume_id", id}})["views"], json::array({opened}));
  EXPECT_EQ(code(c, "views.open", {{"volume_id", id}, {"name", "tt-1"}, {"timestamp", hourAgo}}), kFailed)
      << "that name is open";

  // Mounted under the volume's name, right after the volume itself.
  ok(c, "mount.attach", {{"volume_id", id}, {"view", "tt-1"}});
  const json mountTold = lastEvent(c, "mount.changed");
  const json mounted = ok(c, "mount.state");
  EXPECT_EQ(mountTold, mounted);
  const json entry = byName(mounted, "builds-view-tt-1");
  EXPECT_EQ(entry["mountpoint"], "/mnt/zorva/builds-view-tt-1");
  // Written as i + 1 < size() because size() is unsigned: size() - 1 on an empty list would wrap
  // to a huge number, and mounted[i + 1] needs the neighbour to exist.
  for (std::size_t i = 0; i + 1 < mounted.size(); ++i) {
    if (mounted[i]["name"] == "builds") {
      EXPECT_EQ(mounted[i + 1], entry);
    }
  }
  EXPECT_EQ(byName(mounted, "builds")["mountpoint"], "/mnt/zorva/builds") << "the volume stays mounted";

  // Released: unmounted and told, closed, no longer mountable.
  c.events.clear();
  EXPECT_EQ(ok(c, "views.close", {{"volume_id", id}, {"name", "tt-1"}})["open"], false);
  // The events gathered so far were cleared just before, so this list comes from the release and
  // not from the earlier attach.
  EXPECT_TRUE(byName(lastEvent(c, "mount.changed"), "builds-view-tt-1").is_null());
  EXPECT_TRUE(byName(ok(c, "mount.state"), "builds-view-tt-1").is_null());
  EXPECT_TRUE(byName(ok(c, "mount.state"), "builds").is_object());
  EXPECT_EQ(code(c, "mount.attach", {{"volume_id", id}, {"view", "tt-1"}}), kFailed);
  EXPECT_EQ(code(c, "mount.attach", {{"volume_id", id}, {"view", "nope"}}), kFailed);

  // Opened again at another second.
  const std::string dayAgo = rfc3339(now - 24h);
  EXPECT_EQ(ok(c, "views.open", {{"volume_id", id}, {"name", "tt-1"}, {"timestamp", dayAgo}})["point_in_time"], dayAgo);
  EXPECT_EQ(code(c, "views.forget", {{"volume_id", id}, {"name", "tt-1"}}), kFailed) << "an open view stays";

  // Seconds that cannot be opened.
  const json future = {{"volume_id", id}, {"name", "tt-2"}, {"timestamp", rfc3339(now + 1h)}};
  // A readable time outside the volume's history gives kFailed, an hour ahead as well as a year
  // back, while text that is no time, or a name that is not plain, gives kInvalidParams.
  EXPECT_EQ(code(c, "views.open", future), kFailed);
  const json ancient = {{"volume_id", id}, {"name", "tt-2"}, {"timestamp", rfc3339(now - 24h * 365)}};
  EXPECT_EQ(code(c, "views.open", ancient), kFailed);
  EXPECT_EQ(code(c, "views.open", {{"volume_id", id}, {"name", "tt-2"}, {"timestamp", "yesterday"}}), kInvalidParams);
  // A view's name becomes part of its mountpoint, and a plain name has no dots or slashes.
  EXPECT_EQ(code(c, "views.open", {{"volume_id", id}, {"name", "../x"}, {"timestamp", hourAgo}}), kInvalidParams);

  // Forget one, then prune the closed ones, leaving the open.
  ok(c, "views.close", {{"volume_id", id}, {"name", "tt-1"}});
  ok(c, "views.forget", {{"volume_id", id}, {"name", "tt-1"}});
  EXPECT_EQ(code(c, "views.forget", {{"volume_id", id}, {"name", "tt-1"}}), kFailed);
  for (const char* name : {"a", "b", "c"}) ok(c, "views.open", {{"volume_id", id}, {"name", name}, {"timestamp", hourAgo}});
  ok(c, "views.close", {{"volume_id", id}, {"name", "a"}});
  ok(c, "views.close", {{"volume_id", id}, {"name", "b"}});
  EXPECT_EQ(ok(c, "views.prune", {{"volume_id", id}})["forgotten"], 2);
  const json left = ok(c, "volumes.views", {{"volume_id", id}})["views"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "c");

  // A mounted view goes with its volume.
  ok(c, "mount.attach", {{"volume_id", id}, {"view", "c"}});
  // Makes sure the view is mounted first; without this the check after the removal would pass even
  // if the attach had done nothing.
  ASSERT_TRUE(byName(ok(c, "mount.state"), "builds-view-c").is_object());
  ok(c, "volumes.remove", {{"volume_id", id}});
  EXPECT_TRUE(byName(ok(c, "mount.state"), "builds-view-c").is_null());
}

TEST(Views, NeedTheVolumesKey) {
  Sim sim("user");
  RawClient c(sim.socket);
  const auto now = freeze(sim);
  // ledger's customer-held key is on another computer.
  const json open = {{"volume_id", 6}, {"name", "tt-1"}, {"timestamp", rfc3339(now - 1h)}};
  // Both openView and startRestore go through readableAt, which asks for the key before it looks
  // at the time. An hour ago is given so that the time should not be the reason.
  EXPECT_EQ(code(c, "views.open", open), kKeyNeeded);
  const json copy = {{"volume_id", 6}, {"recovery_name", "ledger-copy"}, {"timestamp", rfc3339(now - 1h)}};
  EXPECT_EQ(code(c, "restore.start", copy), kKeyNeeded);
}

TEST(Recoveries, HydrateThenBecomeAVolume) {
  Sim sim("user");
  RawClient c(sim.socket);
  ok(c, "events.subscribe");
  const auto now = freeze(sim);
  {
    // The inner scope frees the mutex before the next request; were it held longer, the handler
    // and the test would wait for each other without end.
    std::lock_guard g(sim.state.mu);
    sim.state.workStep = 250ms;
  }
  const std::string at = rfc3339(now - 2h);
  const json start = {{"volume_id", kBuilds}, {"timestamp", at}, {"recovery_name", "builds-copy"}};
  const json made = ok(c, "restore.start", start);
  ASSERT_TRUE(made["id"].is_number_integer());
  EXPECT_EQ(code(c, "restore.start", start), kFailed) << "a copy has that name";
  EXPECT_EQ(code(c, "restore.start", {{"volume_id", kBuilds}, {"timestamp", at}, {"recovery_name", "photos"}}), kFailed)
      << "a volume has that name";
  EXPECT_EQ(code(c, "restore.start",
                 {{"volume_id", kBuilds}, {"timestamp", rfc3339(now + 1min)}, {"recovery_name", "later"}}),
            kFailed);

  const auto recovery = [&] {
    const json list = ok(c, "recoveries.list_for_volume", {{"volume_id", kBuilds}})["recoveries"];
    EXPECT_EQ(list.size(), 1u) << list;
    return list.empty() ? json() : list[0];
  };
  json r = recovery();
  EXPECT_EQ(r["name"], "builds-copy");
  EXPECT_EQ(r["rewind_to"], at);
  EXPECT_EQ(r["state"], "hydrating");
  EXPECT_EQ(r["hydration_pct"], 0);
  const json promote = {{"recovery_id", made["id"]}, {"new_name", "builds-restored"}};
  EXPECT_EQ(code(c, "recovery.promote", promote), kFailed) << "not copied yet";

  skew(sim, 1s);  // half of eight steps
  r = recovery();
  EXPECT_EQ(r["state"], "hydrating");
  EXPECT_EQ(r["hydration_pct"], 50);
  skew(sim, 1s);
  r = recovery();
  EXPECT_EQ(r["state"], "ready");
  EXPECT_FALSE(r.contains("hydration_pct")) << r;

  // The name is checked before the volume is added or the copy erased, so this refusal leaves the
  // copy ready for the promotion that follows.
  EXPECT_EQ(code(c, "recovery.promote", {{"recovery_id", made["id"]}, {"new_name", "photos"}}), kFailed);
  const json volume = ok(c, "recovery.promote", promote);
  EXPECT_EQ(volume["name"], "builds-restored");
  EXPECT_EQ(volume["presentation_type"], "nfs");
  const json told = byName(lastEvent(c, "volumes.changed"), "builds-restored");
  EXPECT_EQ(told, byName(ok(c, "volumes.list"), "builds-restored"));
  EXPECT_EQ(told["size_bytes"], byName(ok(c, "volumes.list"), "builds")["size_bytes"]);
  EXPECT_EQ(ok(c, "recoveries.list_for_volume", {{"volume_id", kBuilds}})["recoveries"], json::array());
  EXPECT_EQ(code(c, "recovery.promote", promote), kFailed) << "gone once promoted";

  // A new volume's history begins now.
  const json fresh = {{"volume_id", told["id"]}, {"name", "tt-1"}, {"timestamp", at}};
  // That second was readable in builds, but promote sets historyFrom to the moment of promotion,
  // so two hours ago lies before the new volume's history.
  EXPECT_EQ(code(c, "views.open", fresh), kFailed);
}

TEST(Recoveries, DiscardRemovesOnlyThatOne) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json before = ok(c, "recoveries.list_for_volume", {{"volume_id", 1}})["recoveries"];
  ASSERT_EQ(before.size(), 1u);  // projects was copied before
  EXPECT_EQ(before[0]["state"], "ready");
  EXPECT_EQ(code(c, "recovery.delete", {{"recovery_id", 999}}), kFailed);
  ok(c, "recovery.delete", {{"recovery_id", before[0]["id"]}});
  EXPECT_EQ(ok(c, "recoveries.list_for_volume", {{"volume_id", 1}})["recoveries"], json::array());
  EXPECT_EQ(code(c, "recovery.delete", {{"recovery_id", before[0]["id"]}}), kFailed);
}

TEST(Snapshots, MarkDeleteAndHoldForTheLock) {
  Sim sim("user");
  RawClient c(sim.socket);
  const auto now = freeze(sim);
  const json id = kBuilds;
  ok(c, "volumes.snapshots", {{"volume_id", id}, {"label", "pinned 11 Oct 09:30"}});
  // The clock stands still, so both marks fall on the same second; the label plays no part.
  EXPECT_EQ(code(c, "volumes.snapshots", {{"volume_id", id}, {"label", "again"}}), kFailed) << "that second is marked";

  json mine;
  for (const auto& p : ofKind(points(c, sim, kBuilds, "24h"), "user")) {
    if (p["label"] == "pinned 11 Oct 09:30") mine = p;
  }
  ASSERT_TRUE(mine.is_object());
  const auto markedAt = timeOf(mine["timestamp"]);
  // now was taken before points moved the clock, and markNow cuts it to a whole second, so the gap
  // is a fraction of a second.
  EXPECT_LT(now - markedAt, 1s);
  EXPECT_EQ(timeOf(mine["kept_until"]) - markedAt, 24h * 30);

  const std::int64_t lockDays = ok(c, "history.collapse_preview", {{"volume_id", id}})["lock_days"];
  EXPECT_EQ(lockDays, 7);
  EXPECT_EQ(ok(c, "volumes.snapshots.list", {{"volume_id", id}}), (json{{"deleted", json::array()}}));
  ok(c, "volumes.snapshots.delete", {{"volume_id", id}, {"timestamp", mine["timestamp"]}});
  // Labels are compared rather than times, because the policy may keep a point at that very second
  // after the mark is gone.
  for (const auto& p : points(c, sim, kBuilds, "24h")) EXPECT_NE(p["label"], mine["label"]);
  const json deleted = ok(c, "volumes.snapshots.list", {{"volume_id", id}})["deleted"];
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["label"], "pinned 11 Oct 09:30");
  EXPECT_EQ(deleted[0]["timestamp"], mine["timestamp"]);
  // The clock is read again because points moved it on by a second after now was taken; the floor
  // matches the whole seconds of held_until.
  const auto deletedAt = std::chrono::floor<std::chrono::seconds>(simNow(sim));
  EXPECT_EQ(timeOf(deleted[0]["held_until"]) - deletedAt, 24h * lockDays);
  EXPECT_EQ(code(c, "volumes.snapshots.delete", {{"volume_id", id}, {"timestamp", mine["timestamp"]}}), kFailed);

  // Only a mark can be deleted.
  const json system = ofKind(points(c, sim, kBuilds, "7d"), "system").at(0);
  EXPECT_EQ(code(c, "volumes.snapshots.delete", {{"volume_id", id}, {"timestamp", system["timestamp"]}}), kFailed);
  EXPECT_EQ(ofKind(points(c, sim, kBuilds, "7d"), "system").at(0), system);
  EXPECT_EQ(code(c, "volumes.snapshots.delete", {{"volume_id", id}, {"timestamp", "soon"}}), kInvalidParams);
}

TEST(Policy, ThinsTheListing) {
  Sim sim("user");
  RawClient c(sim.socket);
  const auto now = freeze(sim);
  const json id = kBuilds;
  // An hour of per-second points and nothing else kept by the policy; the
  // lock still protects what the per-second tier no longer holds.
  ok(c, "history.set", {{"volume_id", id}, {"policy", "60,0,0,0,0,0"}});
  const json hour = points(c, sim, kBuilds, "all");
  const auto policy = ofKind(hour, "policy");
  ASSERT_FALSE(policy.empty());
  // After the first listing now is a second behind the sim, so each age here comes out a second
  // smaller than the sim's own and stays within the hour.
  for (const auto& p : policy) EXPECT_LE(now - timeOf(p["timestamp"]), 1h) << p;
  // Seconds more than a day old are past the 60-minute tier but still under the lock, so they turn
  // up as not kept.
  EXPECT_FALSE(ofKind(hour, "policy", false).empty());

  ok(c, "history.set", {{"volume_id", id}, {"policy", "0,0,0,0,0,0"}});
  const json none = points(c, sim, kBuilds, "all");
  // With every tier off, tierFor gives -1 at age 0 and the walk ends before its first point.
  EXPECT_TRUE(ofKind(none, "policy").empty());
  // Checkpoints follow retentionDays and marks their own keptUntil, so neither depends on the
  // policy.
  EXPECT_FALSE(ofKind(none, "system").empty());
  EXPECT_EQ(ofKind(none, "user").size(), 3u);
}

}  // namespace
}  // namespace agentsim
