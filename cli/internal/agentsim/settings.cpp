/*
 * Answers the calls that read and change a volume's compression, writeback timing, retention,
 * space reclaim and iSCSI access, working on the Volume records in State. addSettings enters the
 * handlers in the method table. Handlers hold the state's mutex while they use a volume, except
 * that reclaimNow lets go during its pause; setters check their params before they lock. Saved
 * settings and those a running appliance took at its start are kept apart: keepInUse must run
 * before a saved value changes, and settingsInUse then gives the values still in force.
 */
#include "agentsim/settings.h"

#include <random>
#include <regex>
#include <string>

#include "agentsim/keys.h"
#include "agentsim/volumeops.h"
#include "agentsim/volumes.h"

namespace agentsim {

namespace {

// 64 bits wide before the shift, so products such as 4 * kMiB are computed in 64 bits too.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Builds the failure without throwing it; the callers write the throw, so the end of the path is
// visible there.
Failure badParams(const std::string& why) { return Failure({kInvalidParams, "invalid params: " + why, nullptr}); }

bool runsHere(const Volume& v) { return servedHere(v) && v.up; }

struct Timing {
  // All three in seconds.
  int quiet, idle, maxAge;
};

// Custom takes the volume's own numbers and the three named profiles have fixed ones. Anything
// else, such as the empty string saved for default, goes by type through one more call: an iscsi
// volume gets 5, 2, 300 and others get 30, 10, 900.
Timing timingOf(const std::string& profile, const std::string& type, const Volume& v) {
  if (profile == "custom") return {v.quietSeconds, v.idleSeconds, v.maxAgeSeconds};
  if (profile == "vm") return {5, 2, 300};
  if (profile == "database") return {2, 1, 60};
  if (profile == "files") return {30, 10, 900};
  return timingOf(type == "iscsi" ? "vm" : "files", type, v);
}

// Call before a setting changes: a running appliance goes on with what it
// took at its start.
void keepInUse(Volume& v) {
  // Kept at the first change only. If an appliance runs with level 3 and the level is set to 5 and
  // then 7, ran must stay at 3; a second copy would record the 5 that it never took.
  if (runsHere(v) && !v.ran) v.ran = savedSettings(v);
}

int rangeParam(const json& p, const char* key, int low, int high) {
  const std::int64_t n = requireInt(p, key);
  // Both ends are allowed. The check is made on the 64-bit number, before the cast, so 4294967301
  // is refused and not cut down to 5.
  if (n < low || n > high) {
    throw badParams(std::string(key) + " runs from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(n);
}

json pair(const std::string& compression, int level) { return {{"compression", compression}, {"level", level}}; }

Reply compression(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  const Applied use = settingsInUse(v);
  // Compares values, not whether a change was made, so setting the old value again clears
  // restart_needed.
  const bool stale = runsHere(v) && (use.compression != v.compression || use.level != v.compressionLevel);
  return Reply::ok({{"compression", v.compression},
                    {"level", v.compressionLevel},
                    {"restart_needed", stale},
                    {"in_use", runsHere(v) ? pair(use.compression, use.level) : json::object()}});
}

Reply setCompression(State& s, const json& p) {
  const std::string c = textParam(p, "compression").value_or("");
  if (c != "zstd" && c != "deflate" && c != "off") throw badParams("compression must be zstd, deflate or off");
  // With off the level is not read at all, so it may be missing, and 0 is saved. Otherwise deflate
  // takes 1 to 9 and zstd 1 to 19.
  const int level = c == "off" ? 0 : rangeParam(p, "level", 1, c == "deflate" ? 9 : 19);
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  keepInUse(v);
  v.compression = c;
  v.compressionLevel = level;
  // Published after the change and still under the lock, so the list in the event holds the new
  // values.
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok();
}

json timingRecord(const Timing& t) {
  return {{"quiet_seconds", t.quiet}, {"idle_seconds", t.idle}, {"max_age_seconds", t.maxAge}};
}

Reply writeback(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  json r = timingRecord(timingOf(v.writebackProfile, v.type, v));
  if (runsHere(v)) {
    const Applied use = settingsInUse(v);
    // timingOf reads custom numbers from a volume, so a copy is given the three that are in force;
    // the saved ones in v stay untouched.
    Volume was = v;
    was.quietSeconds = use.quietSeconds;
    was.idleSeconds = use.idleSeconds;
    was.maxAgeSeconds = use.maxAgeSeconds;
    r["in_use"] = timingRecord(timingOf(use.profile, v.type, was));
  } else {
    r["in_use"] = json::object();
  }
  return Reply::ok(r);
}

Reply setWriteback(State& s, const json& p) {
  const std::string profile = textParam(p, "profile").value_or("");
  if (profile != "default" && profile != "vm" && profile != "files" && profile != "database" && profile != "custom") {
    throw badParams("profile must be default, vm, files, database or custom");
  }
  Timing t{};
  if (profile == "custom") {
    // Braces evaluate from left to right, so with several bad numbers the first in this order is
    // reported.
    t = {rangeParam(p, "quiet_seconds", 1, 3600), rangeParam(p, "idle_seconds", 0, 600),
         rangeParam(p, "max_age_seconds", 60, 86400)};
  }
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  keepInUse(v);
  v.writebackProfile = profile == "default" ? "" : profile;
  // Other profiles leave the three saved numbers alone; timingOf looks at them for custom only.
  if (profile == "custom") {
    v.quietSeconds = t.quiet;
    v.idleSeconds = t.idle;
    v.maxAgeSeconds = t.maxAge;
  }
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok();
}

Reply retention(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  // True for the first minute after a change; at exactly 60 seconds it is false.
  const bool pending = s.now() < v.retentionSetAt + std::chrono::minutes(1);
  // The daily change is reckoned as a fortieth of the used bytes: 80 GiB used gives 2 GiB a day.
  return Reply::ok({{"days", v.retentionDays},
                    {"daily_change_bytes", v.usedBytes / 40},
                    {"note", "Daily checkpoints and snapshots older than " + std::to_string(v.retentionDays) +
                                 " days are folded away at the nightly repack; every second of the last day stays."},
                    {"pending", pending}});
}

Reply setRetention(State& s, const json& p) {
  const int days = rangeParam(p, "days", 7, 60);
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  // No keepInUse here, since retention is not among the settings that savedSettings copies.
  v.retentionDays = days;
  v.retentionSetAt = s.now();
  return Reply::ok();
}

Reply reclaim(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  const bool iscsi = v.type == "iscsi";
  json last = json::object();
  // An empty time means no reclaim has been made yet, and the reply then holds an empty object.
  if (!v.lastReclaimAt.empty()) last = {{"bytes", v.lastReclaimBytes}, {"at", v.lastReclaimAt}};
  json limits = iscsi ? json::array({"Only blocks that the mounting computer discards come back."})
                      : json::array({"Space comes back from deleted files only.",
                                     "A reclaim waits while the volume is written."});
  return Reply::ok({{"enabled", v.reclaim},
                    {"kind", iscsi ? "iscsi" : "filesystem"},
                    {"last_reclaim", last},
                    {"in_use", runsHere(v) ? json{{"enabled", settingsInUse(v).reclaim}} : json::object()},
                    {"limits", limits}});
}

Reply setReclaim(State& s, const json& p) {
  const auto on = boolParam(p, "enabled");
  // Tells a missing value from false, which is a valid setting.
  if (!on) throw badParams("enabled is required");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  keepInUse(v);
  v.reclaim = *on;
  return Reply::ok();
}

Reply reclaimNow(State& s, const json& p) {
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  if (v.type == "iscsi") return Reply::fail(kFailed, "the computer that mounted " + v.name + " trims it itself");
  if (!runsHere(v)) return Reply::fail(kFailed, "the appliance of " + v.name + " does not run on this computer");
  requireKey(v);
  // Asks for the setting in force, not the saved one: switching reclaim on under an appliance that
  // started with it off still fails here.
  if (!settingsInUse(v).reclaim) return Reply::fail(kFailed, "space reclaim is off in the appliance of " + v.name);
  // The lock is dropped during the pause, so v may not be used after it. The id is kept and the
  // volume looked up again.
  const std::int64_t id = v.id;
  const auto step = s.workStep;
  lk.unlock();
  const bool went = s.pause(step);
  lk.lock();
  Volume* w = s.findVolume(id);
  // A volume gone in the meantime or a pause cut short ends here, before any number has changed.
  if (!w || !went) return Reply::fail(kFailed, "the reclaim did not finish");
  // A fiftieth of the used bytes, rounded down to whole 4 MiB: 1 GiB gives 21474836, which holds 5
  // of them, so 20971520 are freed. Below 200 MiB used the result is 0.
  const std::int64_t freed = w->usedBytes / 50 / (4 * kMiB) * (4 * kMiB);
  w->usedBytes -= freed;
  w->lastReclaimBytes = freed;
  w->lastReclaimAt = rfc3339(s.now());
  return Reply::ok({{"bytes", freed}});
}

// A secret made here; the agent keeps it for the appliance.
std::string newSecret() {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the closing zero byte, so one is taken off to keep the index on the characters.
  for (int i = 0; i < 16; ++i) out += kChars[rd() % (sizeof kChars - 1)];
  return out;
}

Volume& requireIscsi(State& s, const json& p) {
  Volume& v = s.requireVolume(p);
  if (v.type != "iscsi") throw Failure({kFailed, v.name + " is not an iSCSI volume", nullptr});
  // The secret is made at first use, even by a call that only reads, so callers must hold the
  // state's mutex. Later calls find the same one.
  if (v.chapSecret.empty()) v.chapSecret = newSecret();
  return v;
}

json commands(const Volume& v, const std::string& portal, int port, const std::string& target) {
  const std::string at = portal + ":" + std::to_string(port);
  // On Linux the order counts: discovery creates the node record, the updates change that record,
  // and the login comes last.
  const std::string node = "sudo iscsiadm -m node -T " + target + " -p " + at;
  json onLinux = json::array({"sudo iscsiadm -m discovery -t sendtargets -p " + at});
  json windows = json::array(
      {"New-IscsiTargetPortal -TargetPortalAddress " + portal + " -TargetPortalPortNumber " + std::to_string(port)});
  if (v.chap) {
    onLinux.push_back(node + " -o update -n node.session.auth.authmethod -v CHAP");
    onLinux.push_back(node + " -o update -n node.session.auth.username -v " + v.name);
    onLinux.push_back(node + " -o update -n node.session.auth.password -v '<CHAP secret>'");
    // Windows takes the login data in the connect command itself. As on Linux, a placeholder
    // stands where the secret goes.
    windows.push_back("Connect-IscsiTarget -NodeAddress " + target + " -AuthenticationType ONEWAYCHAP -ChapUsername " +
                      v.name + " -ChapSecret '<CHAP secret>' -IsPersistent $true");
  } else {
    windows.push_back("Connect-IscsiTarget -NodeAddress " + target + " -IsPersistent $true");
  }
  onLinux.push_back(node + " --login");
  return {{"linux", onLinux}, {"windows", windows}};
}

Reply iscsi(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = requireIscsi(s, p);
  const std::string portal = v.portal.empty() ? "127.0.0.1" : v.portal;
  // Ports run from 13260 to 14259; volume 7 gets 13267.
  const int port = 13260 + static_cast<int>(v.id % 1000);
  const std::string target = "iqn.2026-01.io.zorva:" + v.name;
  json notes = json::array();
  if (v.portal.empty()) notes.push_back("The portal serves this computer only until a portal for other machines is set.");
  if (!v.chap) notes.push_back("The target is open: no initiator logs in.");
  // The password is shown only once setIscsi has switched CHAP on and marked it as issued;
  // iscsiLocal shows it without that mark but needs the appliance running here.
  return Reply::ok({{"target", target},
                    {"portal", portal},
                    {"port", port},
                    {"portal_is_set", !v.portal.empty()},
                    {"lun", 0},
                    {"chap", v.chap},
                    {"chap_user", v.chap ? v.name : ""},
                    {"chap_password", v.chap && v.chapIssued ? v.chapSecret : ""},
                    {"commands", commands(v, portal, port, target)},
                    {"notes", notes}});
}

Reply iscsiLocal(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = requireIscsi(s, p);
  if (!runsHere(v)) {
    return Reply::fail(kFailed, "the appliance of " + v.name + " does not run on this computer, so its log is not here");
  }
  return Reply::ok({{"chap_password", v.chap ? v.chapSecret : ""}});
}

// What initiators are told to reach, so only a host name or an address.
const std::regex kPortal(R"([A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?|[0-9A-Fa-f:]{2,39})");

Reply setIscsi(State& s, const json& p) {
  const auto chap = boolParam(p, "chap");
  auto portal = textParam(p, "portal");
  if (!chap && !portal) throw badParams("chap or portal is required");
  if (portal) {
    // Blanks around the portal are cut off, and one of nothing but blanks becomes empty, which
    // clears the saved portal further down.
    const auto first = portal->find_first_not_of(" \t");
    *portal = first == std::string::npos ? "" : portal->substr(first, portal->find_last_not_of(" \t") - first + 1);
    // The whole text must match, so a port after a host name or brackets around an address are
    // refused.
    if (!portal->empty() && !std::regex_match(*portal, kPortal)) {
      throw badParams("portal must be a host name or an address");
    }
  }
  std::lock_guard g(s.mu);
  Volume& v = requireIscsi(s, p);
  // Asking for the value already set changes nothing: no new secret is made and the appliance need
  // not run.
  if (chap && *chap != v.chap) {
    // A volume never started yet takes it at its first start; an appliance
    // that exists must run to take it.
    if (!runsHere(v) && (v.local || v.online || v.connected)) {
      // Returns before the portal is saved, so a request with both params is refused as a whole.
      return Reply::fail(kFailed, "the appliance of " + v.name + " must run on this computer to change CHAP");
    }
    requireKey(v);
    v.chap = *chap;
    if (v.chap) {
      // A new secret each time CHAP is switched on, so off and on again makes the old one useless.
      v.chapSecret = newSecret();
      v.chapIssued = true;
    }
  }
  if (portal) v.portal = *portal;
  return Reply::ok();
}

}  // namespace

Applied savedSettings(const Volume& v) {
  // Filled by position, so this order must follow the members of Applied.
  return {v.compression, v.compressionLevel, v.writebackProfile, v.quietSeconds, v.idleSeconds, v.maxAgeSeconds,
          v.reclaim};
}

// Does not ask whether the appliance runs; callers that report values in use check runsHere
// themselves.
Applied settingsInUse(const Volume& v) { return v.ran ? *v.ran : savedSettings(v); }

void addSettings(Methods& m) {
  // Assignment by key replaces a handler already entered under the same name.
  m["volumes.compression"] = compression;
  m["volumes.compression.set"] = setCompression;
  m["volumes.writeback"] = writeback;
  m["volumes.writeback.set"] = setWriteback;
  m["volumes.retention"] = retention;
  m["volumes.retention.set"] = setRetention;
  m["volumes.reclaim"] = reclaim;
  m["volumes.reclaim.set"] = setReclaim;
  m["volumes.reclaim.now"] = reclaimNow;
  m["volumes.iscsi"] = iscsi;
  m["volumes.iscsi.local"] = iscsiLocal;
  m["volumes.iscsi.set"] = setIscsi;
}

}  // namespace agentsim
