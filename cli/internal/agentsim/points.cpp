/*
 * Answers requests about a volume's past from State and the sim's clock. Every handler holds s.mu
 * while it works on State, and the helpers count on that; they refuse by throwing a Failure.
 * Listing and copying have no worker: a start time is stored, and later requests compare it with
 * s.now(). Marks and views are stored, while restorePoints works out policy points, checkpoints
 * and protected seconds afresh for list and for deleteMark.
 */
#include "agentsim/points.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "agentsim/history.h"
#include "agentsim/keys.h"
#include "agentsim/mount.h"
#include "agentsim/volumeops.h"
#include "agentsim/volumes.h"

namespace agentsim {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 7 * kDay;
constexpr std::int64_t kMonth = 2629746, kYear = 31556952;  // mean Gregorian lengths
// How long one unit of each tier's number lasts, and how far apart its
// points lie (months are calendar months).
constexpr std::int64_t kUnit[] = {kMinute, kHour, kDay, kWeek, kMonth, kYear};
// Tier 0 counts minutes but has a point a second, tier 1 counts hours with a point a minute, and
// so on. The last entry is 28 days because a step of that length back from the first of a month
// lands in the month before, so none is skipped until thinning widens the step.
constexpr std::int64_t kEvery[] = {1, kMinute, kHour, kDay, kWeek, 28 * kDay};
// Points thin out with age, at least a sixteenth of their age apart, so a
// year of history lists in a few hundred points that spread evenly on a
// logarithmic axis.
constexpr std::int64_t kThinning = 16;
// Seconds before the sim started that only the lock still protects.
constexpr std::int64_t kProtectedAges[] = {
    kDay + 5 * kHour + 17 * kMinute + 23,
    2 * kDay + 19 * kHour + 41 * kMinute + 7,
    4 * kDay + 2 * kHour + 3 * kMinute + 53,
};
constexpr int kListingSteps = 3;    // the first listing of a volume takes this many work steps
constexpr int kHydrationSteps = 8;  // and filling a copy this many

Failure failure(std::string message) { return Failure({kFailed, std::move(message), nullptr}); }
Failure badParams(const std::string& why) { return Failure({kInvalidParams, "invalid params: " + why, nullptr}); }

std::int64_t secondsOf(Clock::time_point t) {
  return std::chrono::floor<seconds>(t.time_since_epoch()).count();
}
Clock::time_point timeOf(std::int64_t secs) { return Clock::time_point(seconds(secs)); }
std::string text(std::int64_t secs) { return rfc3339(timeOf(secs)); }

std::string requireText(const json& p, std::string_view key) {
  auto v = textParam(p, key);
  if (!v || v->empty()) throw badParams(std::string(key) + " is required");
  return *v;
}

std::string requireName(const json& p, std::string_view key) {
  const std::string name = textParam(p, key).value_or("");
  if (!plainName(name)) {
    throw badParams(std::string(key) + " must be 1 to 63 letters, digits, - or _, beginning with a letter or digit");
  }
  return name;
}

// The second a timestamp param names; a fraction is dropped.
Clock::time_point timeParam(const json& p) {
  const std::string t = requireText(p, "timestamp");
  const auto at = parseRfc3339(t);
  if (!at) throw badParams("timestamp \"" + t + "\" is not an RFC 3339 time such as 2026-10-11T09:30:00Z");
  return *at;
}

// The volume whose data at t is read, once its key is here and t lies in
// its history. Call it with mu held.
Volume& readableAt(State& s, const json& p, Clock::time_point t) {
  // requireKey comes first, so a missing key is reported before anything about the time.
  // settleCollapse runs before historyFrom is read, as in list. A t equal to now or to historyFrom
  // passes.
  Volume& v = s.requireVolume(p);
  requireKey(v);
  settleCollapse(s, v);
  if (t > s.now()) throw failure(rfc3339(t) + " is in the future; " + v.name + " has no history there yet");
  if (t < v.historyFrom) {
    throw failure(v.name + " keeps no history before " + rfc3339(v.historyFrom) + "; choose a later second");
  }
  return v;
}

json pointRecord(std::int64_t at, const char* kind, const std::string& label, const std::string& keptUntil) {
  return {{"timestamp", text(at)}, {"kind", kind}, {"label", label}, {"kept_until", keptUntil}, {"kept", true}};
}

// The start of the period of a tier's points that holds t.
std::int64_t alignDown(int tier, std::int64_t t) {
  // Months differ in length, so the calendar is asked, in UTC: 2026-10-11T09:30:00Z goes back to
  // 2026-10-01T00:00:00Z.
  if (tier == 5) {
    const std::time_t secs = t;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return timegm(&tm);
  }
  if (tier == 4) {
    constexpr std::int64_t kFirstMonday = 4 * kDay;  // 5 January 1970
    // 1 January 1970 was a Thursday, so weeks count from the Monday after it: 11 October 2026, a
    // Sunday, goes back to 5 October. This holds for t from that first Monday on.
    return t - (t - kFirstMonday) % kWeek;
  }
  return t - t % kEvery[tier];
}

// The finest tier that still keeps a point of that age; -1 when none does.
int tierFor(const Policy& policy, std::int64_t age) {
  // A tier set to 0 is off. With 60 in tier 0 an age of 3600 seconds still belongs to it, and 3601
  // goes to the next tier that is on.
  for (int k = 0; k < 6; ++k) {
    if (policy[k] > 0 && age <= policy[k] * kUnit[k]) return k;
  }
  return -1;
}

// Walks back from now, asking at each step which tier covers the age reached. The from bound ends
// the walk but does not shift it, so at one moment a short window lists the same points as a long
// one. Each pass raises age, so the loop ends.
void addPolicyPoints(const Volume& v, std::int64_t now, std::int64_t from, json& out) {
  std::int64_t age = 0, last = now + 1;
  while (true) {
    const int k = tierFor(v.policy, age);
    if (k < 0) return;
    const std::int64_t span = v.policy[k] * kUnit[k];
    const std::int64_t t = alignDown(k, now - age);
    if (t < from) return;
    // Aligning can push a point past the tier's reach: with a span of 3600 seconds, an age of 3590
    // may align to a minute that began 3610 seconds ago.
    if (now - t > span) {
      age = span + 1;  // the next coarser tier takes over
      continue;
    }
    if (t < last) {
      out.push_back(pointRecord(t, "policy", "", text(t + span)));
      last = t;
    }
    // The step is the larger of the tier's spacing and a sixteenth of the age: in tier 0 an age of
    // 16 steps by 1 second, an age of 1600 by 100, to 1700.
    age = now - t + std::max(kEvery[k], age / kThinning);
  }
}

// A checkpoint at two in the night (UTC) for each day of the retention.
void addCheckpoints(const Volume& v, std::int64_t now, std::int64_t from, json& out) {
  const std::int64_t keep = v.retentionDays * kDay;
  for (int d = 0; d < v.retentionDays; ++d) {
    // Today's checkpoint lies in the future until 02:00, so 30 days of retention list 29 points
    // before that hour and 30 after, if history reaches back that far. Times fall as d grows, so
    // the first one before from ends the loop.
    const std::int64_t t = now - now % kDay - d * kDay + 2 * kHour;
    if (t > now) continue;
    if (t < from) return;
    out.push_back(pointRecord(t, "system", "", text(t + keep)));
  }
}

bool expired(const Mark& m, Clock::time_point now) { return m.keptUntil && *m.keptUntil <= now; }

void addMarks(const Volume& v, Clock::time_point now, std::int64_t from, json& out) {
  for (const auto& m : v.marks) {
    const std::int64_t t = secondsOf(m.at);
    if (t < from || m.at > now || expired(m, now)) continue;
    out.push_back(pointRecord(t, "user", m.label, m.keptUntil ? rfc3339(*m.keptUntil) : ""));
  }
}

// Seconds the policy does not keep but that were written too recently to
// be dropped; per-second history keeps them outright.
void addProtected(const State& s, const Volume& v, std::int64_t now, std::int64_t from, json& out) {
  const std::int64_t lock = v.lockDays * kDay;
  for (const std::int64_t age : kProtectedAges) {
    // The ages count from s.started, so these timestamps stay put while the sim runs. Under a lock
    // of 7 days the oldest drops out 2 days 21:56:07 after the start.
    const std::int64_t t = secondsOf(s.started) - age;
    if (t < from || t > now || t + lock <= now || now - t <= v.policy[0] * kMinute) continue;
    json p = pointRecord(t, "policy", "", "");
    p["kept"] = false;
    p["protected_until"] = text(t + lock);
    out.push_back(std::move(p));
  }
}

json viewRecord(const View& w) {
  return {{"name", w.name}, {"open", w.open}, {"point_in_time", rfc3339(w.at)}};
}

View& requireView(Volume& v, const json& p) {
  const std::string name = requireText(p, "name");
  for (auto& w : v.views) {
    if (w.name == name) return w;
  }
  throw failure(v.name + " has no view named " + name);
}

int hydratedPct(const State& s, const Recovery& r) {
  const auto length = s.workStep * kHydrationSteps;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(s.now() - r.startedAt);
  // A finished copy leaves here, so the division below gives at most 99. With a workStep of 250 ms
  // the length is 2000 ms, and 1000 ms spent give 50. The clamp's lower end covers a clock set
  // back.
  if (spent >= length) return 100;
  return static_cast<int>(std::clamp<std::int64_t>(spent.count() * 100 / length.count(), 0, 99));
}

json recoveryRecord(const State& s, const Recovery& r) {
  json rec = {{"id", r.id}, {"name", r.name}, {"rewind_to", rfc3339(r.rewindTo)}};
  const int pct = hydratedPct(s, r);
  if (pct < 100) {
    rec["state"] = "hydrating";
    rec["hydration_pct"] = pct;
  } else {
    rec["state"] = "ready";
  }
  return rec;
}

// The iterator holds until s.recoveries changes, so it must not be used after an erase.
std::vector<Recovery>::iterator requireRecovery(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "recovery_id");
  if (!s.auth.signedIn) throw failure("this computer is not signed in");
  auto it = std::find_if(s.recoveries.begin(), s.recoveries.end(), [id](const Recovery& r) { return r.id == id; });
  if (it == s.recoveries.end()) throw failure("no recovery has the id " + std::to_string(id));
  return it;
}

// A copy becomes a volume, so its name must be free among both.
void requireFreeName(const State& s, const std::string& name, const Recovery* self) {
  for (const auto& v : s.volumes) {
    if (v.name == name) throw failure("a volume named " + name + " exists already");
  }
  for (const auto& r : s.recoveries) {
    // The entry is recognised by address, so self must point into s.recoveries, not at a copy of
    // the entry. This lets promote give the new volume the copy's own name.
    if (&r != self && r.name == name) throw failure("a new volume named " + name + " is being prepared already");
  }
}

Reply list(State& s, const json& p) {
  (void)boolParam(p, "cached");
  const std::string since = textParam(p, "since").value_or("all");
  seconds window{0};
  if (since == "24h") {
    window = hours(24);
  } else if (since == "7d") {
    window = hours(24 * 7);
  } else if (since == "30d") {
    window = hours(24 * 30);
  } else if (since != "all") {
    throw badParams("since must be 24h, 7d, 30d or all, not \"" + since + "\"");
  }
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  settleCollapse(s, v);
  const auto now = s.now();
  // The first request stores the time, so asking again does not restart the wait. With a workStep
  // of 250 ms the points come 750 ms after the first request; with 0 they come at once.
  if (!v.pointsListed) {
    if (!v.listingSince) v.listingSince = now;
    if (now < *v.listingSince + s.workStep * kListingSteps) {
      return Reply::ok({{"listing", true}, {"note", "Listing the restore points of " + v.name + "…"}});
    }
    v.pointsListed = true;
  }
  return Reply::ok({{"recovery_points", restorePoints(s, v, window.count() > 0 ? now - window : Clock::time_point{})}});
}

Reply views(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  json list = json::array();
  for (const auto& w : v.views) list.push_back(viewRecord(w));
  return Reply::ok({{"views", list}});
}

Reply openView(State& s, const json& p) {
  const std::string name = requireName(p, "name");
  const auto t = timeParam(p);
  std::lock_guard g(s.mu);
  Volume& v = readableAt(s, p, t);
  auto it = std::find_if(v.views.begin(), v.views.end(), [&](const View& w) { return w.name == name; });
  // A released view keeps its entry, and a closed one of the same name is reopened below at the
  // new second. Names thus stay unique within a volume, which requireView relies on.
  if (it == v.views.end()) {
    v.views.push_back({name, t, true, false});
    return Reply::ok(viewRecord(v.views.back()));
  }
  if (it->open) {
    return Reply::fail(kFailed, "a view of " + v.name + " named " + name + " is open already; release it or choose another name");
  }
  it->open = true;
  it->at = t;
  return Reply::ok(viewRecord(*it));
}

Reply closeView(State& s, const json& p) {
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  View& w = requireView(v, p);
  w.open = false;
  if (w.mounted) {
    w.mounted = false;
    // The flag is cleared before publishing, so the list sent out already lacks this view. Closing
    // a view that was not mounted sends nothing.
    s.publish("mount.changed", mountList(s));
  }
  return Reply::ok(viewRecord(w));
}

Reply forgetView(State& s, const json& p) {
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  const View& w = requireView(v, p);
  if (w.open) return Reply::fail(kFailed, "the view " + w.name + " of " + v.name + " is open; release it first");
  std::erase_if(v.views, [&](const View& x) { return &x == &w; });
  return Reply::ok();
}

Reply pruneViews(State& s, const json& p) {
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  // closeView unmounts what it closes, so the views dropped here have no mount to announce.
  const auto gone = std::erase_if(v.views, [](const View& w) { return !w.open; });
  return Reply::ok({{"forgotten", gone}});
}

Reply recoveries(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  json list = json::array();
  for (const auto& r : s.recoveries) {
    if (r.volumeId == v.id) list.push_back(recoveryRecord(s, r));
  }
  return Reply::ok({{"recoveries", list}});
}

Reply startRestore(State& s, const json& p) {
  const std::string name = requireName(p, "recovery_name");
  const auto t = timeParam(p);
  std::lock_guard g(s.mu);
  Volume& v = readableAt(s, p, t);
  requireFreeName(s, name, nullptr);
  // The volume is stored with the copy as it stands now, and promote reads that one, so later
  // changes to the volume's settings do not reach the copy.
  s.recoveries.push_back({++s.lastRecoveryId, v.id, name, t, s.now(), v});
  return Reply::ok(recoveryRecord(s, s.recoveries.back()));
}

Reply promote(State& s, const json& p) {
  const std::string name = requireName(p, "new_name");
  std::lock_guard g(s.mu);
  auto it = requireRecovery(s, p);
  if (const int pct = hydratedPct(s, *it); pct < 100) {
    return Reply::fail(kFailed, it->name + " is still being copied (" + std::to_string(pct) +
                                    "% so far); make it a volume once it is ready");
  }
  requireFreeName(s, name, &*it);
  const Volume& from = it->from;
  // The source's settings reach the new volume only if passed here or set below; policy and
  // lockDays are not taken from it.
  Volume v = volumeFromParams({{"name", name},
                               {"size_bytes", from.sizeBytes},
                               {"presentation_type", from.type},
                               {"retention_days", from.retentionDays},
                               {"encryption", from.encryption},
                               {"compression", from.compression},
                               {"compression_level", from.compressionLevel},
                               {"writeback_profile", from.writebackProfile},
                               {"storage_target_id", from.storageTargetId}});
  if (v.encryption == "customer") v.keyVolume = keyOwnerOf(from);
  v.usedBytes = from.usedBytes;
  // History starts at the promotion, so readableAt refuses earlier seconds of the new volume, even
  // the one it was copied from.
  v.lastWrite = v.appSince = v.historyFrom = s.now();
  // from refers into *it, so the erase has to wait until from has been read for the last time. The
  // id is kept to look the volume up again for the reply.
  const std::int64_t id = addVolume(s, std::move(v)).id;
  s.recoveries.erase(it);
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok(volumeRecord(s, *s.findVolume(id)));
}

Reply discard(State& s, const json& p) {
  std::lock_guard g(s.mu);
  s.recoveries.erase(requireRecovery(s, p));
  return Reply::ok();
}

Reply markNow(State& s, const json& p) {
  const std::string label = textParam(p, "label").value_or("");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  // Marks sit on whole seconds because deleteMark finds them by second; two in one second could
  // not be told apart there, so the later one is refused.
  const auto now = std::chrono::floor<seconds>(s.now());
  for (const auto& m : v.marks) {
    if (m.at == now) return Reply::fail(kFailed, "a point of " + v.name + " is marked at " + rfc3339(now) + " already");
  }
  v.marks.push_back({now, label, now + hours(24 * v.retentionDays)});
  const Mark& m = v.marks.back();
  return Reply::ok(pointRecord(secondsOf(m.at), "user", m.label, rfc3339(*m.keptUntil)));
}

Reply deletedMarks(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  const auto now = s.now();
  json list = json::array();
  for (const auto& d : v.deletedMarks) {
    if (d.heldUntil <= now) continue;
    list.push_back({{"label", d.label}, {"timestamp", rfc3339(d.at)}, {"held_until", rfc3339(d.heldUntil)}});
  }
  return Reply::ok({{"deleted", list}});
}

Reply deleteMark(State& s, const json& p) {
  const auto t = timeParam(p);
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  const auto now = s.now();
  auto it = std::find_if(v.marks.begin(), v.marks.end(),
                         [&](const Mark& m) { return secondsOf(m.at) == secondsOf(t) && !expired(m, now); });
  if (it == v.marks.end()) {
    const std::string at = rfc3339(t);
    for (const auto& point : restorePoints(s, v, t)) {
      if (point["timestamp"] != at) continue;
      if (point["kind"] == "system") {
        return Reply::fail(kFailed, "the point of " + v.name + " at " + at +
                                        " is a daily checkpoint; it goes by itself when its retention ends");
      }
      return Reply::fail(kFailed, "the point of " + v.name + " at " + at +
                                      " is kept by the policy; only a point you marked can be deleted");
    }
    return Reply::fail(kFailed, "no point of " + v.name + " was marked at " + at);
  }
  // The record is copied out before the erase makes it unusable. A lock of 7 days holds it for 168
  // hours from the deletion, not from the marked second.
  v.deletedMarks.push_back({it->at, it->label, now + hours(24 * v.lockDays)});
  v.marks.erase(it);
  return Reply::ok();
}

}  // namespace

json restorePoints(const State& s, const Volume& v, Clock::time_point since) {
  const auto now = s.now();
  const std::int64_t at = secondsOf(now);
  const std::int64_t from = secondsOf(std::max(since, v.historyFrom));
  json out = json::array();
  // The groups are not compared with each other, so one second can appear twice, such as an hourly
  // policy point and the daily checkpoint at 02:00.
  addMarks(v, now, from, out);
  addPolicyPoints(v, at, from, out);
  addProtected(s, v, at, from, out);
  addCheckpoints(v, at, from, out);
  return out;
}

void addPoints(Methods& m) {
  m["restore_points.list"] = list;
  m["volumes.views"] = views;
  m["views.open"] = openView;
  m["views.close"] = closeView;
  m["views.forget"] = forgetView;
  m["views.prune"] = pruneViews;
  m["recoveries.list_for_volume"] = recoveries;
  m["restore.start"] = startRestore;
  m["recovery.promote"] = promote;
  m["recovery.delete"] = discard;
  m["volumes.snapshots"] = markNow;
  // Lists deleted marks still under their hold; live marks come with restore_points.list.
  m["volumes.snapshots.list"] = deletedMarks;
  m["volumes.snapshots.delete"] = deleteMark;
}

}  // namespace agentsim
