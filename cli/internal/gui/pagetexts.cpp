/*
 * Turns agent JSON records and plain values into the strings the GUI shows. Nothing here keeps
 * state: an absent or ill-typed field shortens a text or falls back to a default wording instead
 * of failing. Instants converted here are first cut to the second by whole, then expressed in UTC
 * or in the process's time zone. Volume texts join a volume to the mounts and statuses held in
 * State, and the settings texts rely on secs for durations.
 */
#include "gui/pagetexts.h"

#include <limits>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <format>

#include "agent/agent.h"
#include "gui/volstate.h"

namespace gui {

using agent::asMap;
using agent::GiB;
using agent::num;
using agent::str;
using nlohmann::json;

namespace {

constexpr double kGiB = 1073741824.0;
constexpr int64_t kGiBBytes = int64_t{1} << 30;
constexpr int64_t kMiBBytes = int64_t{1} << 20;

// localtime_r fills a tm of our own, so no static buffer is shared; the zone is the process's
// current one.
std::tm localTm(Instant t) {
  const std::time_t tt = static_cast<std::time_t>(whole(t).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

// ---- History ---------------------------------------------------------------

bool isRecovery(const json& preview) {
  // A blockers value that is no list, or an entry without a code, is no match rather than an
  // error.
  for (const json& b : agent::asList(field(preview, "blockers"))) {
    if (str(field(b, "code")) == "is_recovery") return true;
  }
  return false;
}

std::string lastCollapseText(const json& last) {
  if (last.empty()) return "";
  std::string text = "Last collapse: ";
  if (std::string at = str(field(last, "requested_at")); !at.empty()) text += when(at) + " \u00b7 ";
  // Only this part is unconditional; the others bring their own separators, so leaving one out
  // leaves no stray dot.
  text += "up to " + when(str(field(last, "before")));
  if (std::string by = str(field(last, "by")); !by.empty()) text += " \u00b7 " + by;
  return text;
}

// Floor, not truncation, keeps times before 1970 in their own second: half a second before the
// epoch becomes -1, not 0.
std::chrono::sys_seconds whole(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

// What the agent gets: the second in UTC, no fraction.
std::string utcStamp(Instant t) { return std::format("{:%FT%TZ}", whole(t)); }

// The time entry's form, in local time.
std::string entryText(Instant t) {
  const std::tm tm = localTm(t);
  return std::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The entry's form only, read as local time.
std::optional<Instant> parseEntry(std::string_view text) {
  // A T separator or a trailing Z is refused here by position and length; parseTime judges the
  // digits afterwards.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  // parseTime reads the zone-less form as UTC: that gives the wall clock.
  auto wall = parseTime(text);
  if (!wall) return std::nullopt;
  const std::time_t w = static_cast<std::time_t>(whole(wall->at).time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&w, &tm);
  // gmtime_r left this at 0, which would make mktime take a summer time as standard time and land
  // an hour off; -1 lets the zone's rules decide.
  tm.tm_isdst = -1;
  const std::time_t local = mktime(&tm);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return toInstant(std::chrono::sys_seconds{std::chrono::seconds{local}});
}

// "5 Mar 2026" in local time, or the text itself when it is no time.
std::string localDay(std::string_view text) {
  auto t = parseTime(text);
  if (!t) return std::string(text);
  const std::tm tm = localTm(t->at);
  // Without the L option std::format names the month in English whatever the locale. tm_mon counts
  // from 0, month from 1.
  return std::format("{} {:%b} {}", tm.tm_mday, std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                     tm.tm_year + 1900);
}

std::string kindText(const RestorePoint& p) {
  std::string out = p.kind == "user" ? "Marked by you" : p.kind == "system" ? "Daily checkpoint" : p.kind;
  if (!p.label.empty()) out += " · " + p.label;
  return out;
}

std::string keptText(const RestorePoint& p) {
  // Tested before keptUntil, so any other kind gets no text even when it carries a date.
  if (p.kind != "user" && p.kind != "system") return "";
  if (!p.keptUntil.empty()) return "kept until " + localDay(p.keptUntil);
  return p.kind == "user" ? "kept for good" : "";
}

// ---- Volumes ---------------------------------------------------------------

std::string protoLabel(std::string_view presentationType) {
  if (presentationType.find("iscsi") != std::string_view::npos) return "iSCSI";
  if (presentationType.find("nfs") != std::string_view::npos) return "NFS";
  return "SMB";
}

std::string mountOf(const State& st, std::string_view name) {
  if (!st.mounts.is_array()) return "";
  for (const json& m : st.mounts) {
    // Read in place: every row of a long list asks, with as many mounts.
    const json& n = field(m, "name");
    // A string name is compared without a copy; another type goes through str, so the number 12
    // matches "12".
    if (n.is_string() ? n.get_ref<const std::string&>() == name : str(n) == name) {
      return str(field(m, "mountpoint"));
    }
  }
  return "";
}

std::string whereIs(const State& st, const json& vol) {
  std::string m = mountOf(st, str(field(vol, "name")));
  return m.empty() ? "not mounted on this computer" : m;
}

MountPoints mountPoints(const State& st) {
  MountPoints out;
  if (!st.mounts.is_array()) return out;
  // emplace leaves an existing key alone, so the first record of a name wins, as in mountOf's
  // scan.
  for (const json& m : st.mounts) out.emplace(str(field(m, "name")), str(field(m, "mountpoint")));
  return out;
}

std::string whereIs(const MountPoints& mounts, const json& vol) {
  const auto it = mounts.find(str(field(vol, "name")));
  // An empty mount point counts as not mounted, in step with the overload that scans State.
  return it == mounts.end() || it->second.empty() ? "not mounted on this computer" : it->second;
}

std::string usageText(const State& st, const json& vol) {
  const json* s = statusOf(st, vol);
  if (!s) return "";
  const json& usage = field(*s, "usage");
  const int64_t used = num(field(usage, "used_bytes"));
  // Zero, negative and non-numeric figures all end here.
  if (used <= 0) return "";
  if (str(field(usage, "source")) == "blocks") return "≈ " + agent::GiB(used) + " written";
  return agent::GiB(used) + " used";
}

// "%.1f GiB" of a byte count.
std::string gib1(const json& bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(num(bytes)) / kGiB);
  return buf;
}

std::string cacheText(const json& app) {
  const int64_t cache = num(field(app, "cache_bytes"));
  // The key's presence decides, not its value: a null reads as 0 used and gives "0 MB of 8 GiB".
  if (!app.contains("cache_used_bytes")) return "up to " + GiB(cache);
  const int64_t used = num(field(app, "cache_used_bytes"));
  if (used >= kGiBBytes) return GiB(used) + " of " + GiB(cache);
  // Integer division cuts down, so one byte short of a GiB shows as 1023 MB.
  return std::to_string(used / kMiBBytes) + " MB of " + GiB(cache);
}

// ---- Volume settings -------------------------------------------------------

std::string secs(int64_t s) {
  char buf[48];
  // Minutes round to the nearest: 149 gives 179 / 60 = 2, 150 gives 180 / 60 = 3. At 5399 that is
  // 90 min; from 5400 hours take over with 1.5 h.
  if (s < 90) {
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
  } else if (s >= 5400) {
    std::snprintf(buf, sizeof buf, "%.1f h", static_cast<double>(s) / 3600);
  } else {
    std::snprintf(buf, sizeof buf, "%lld min", static_cast<long long>((s + 30) / 60));
  }
  return buf;
}

int64_t roundedMinutes(int64_t s) {
  // Near the top the sum would wrap; every such value rounds to the same minute.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // kMax - 30 is the last value whose sum still fits. Division cuts toward zero, so 89 gives 119 /
  // 60 = 1.
  return s > kMax - 30 ? kMax / 60 : (s + 30) / 60;
}

std::string writebackText(const json& writeback) {
  // A value that is no object becomes an empty record and so reads as synced.
  const json wb = asMap(writeback);
  // The block count alone decides; a byte figure beside zero blocks is ignored.
  if (num(field(wb, "backlog_blocks")) <= 0) {
    std::string out = "synced, nothing waiting";
    const std::string at = str(field(wb, "last_consistent_at"));
    if (!at.empty()) out += " — last consistent point " + ago(at);
    return out;
  }
  std::string out = agent::GiB(num(field(wb, "backlog_bytes"))) + " — oldest write " +
                    secs(num(field(wb, "oldest_unuploaded_seconds"))) + " old";
  const json& catchUp = field(wb, "catch_up_seconds");
  // The type is checked first, so the string "12" adds nothing.
  if (catchUp.is_number() && catchUp.get<double>() > 0) {
    out += ", about " + secs(num(catchUp)) + " to catch up";
  }
  // A state outside the three below adds no words.
  const std::string state = str(field(wb, "state"));
  if (state == "quiet") {
    out += " (starts " + str(field(wb, "quiet_seconds")) + " s after writes pause)";
  } else if (state == "uploading") {
    out += " (uploading)";
  } else if (state == "busy") {
    out += " (held while the volume is written)";
  }
  return out;
}

bool hasKeys(const json& obj) { return obj.is_object() && !obj.empty(); }

std::string compressionPair(const json& p) {
  const std::string c = str(field(p, "compression"));
  return c == "off" ? "off" : c + " " + str(field(p, "level"));
}

std::string timingText(const json& a) {
  const json& quiet = field(a, "quiet_seconds");
  const json& idle = field(a, "idle_seconds");
  const json& maxAge = field(a, "max_age_seconds");
  std::string out = "Uploads wait " + str(quiet) + " s after a block's last write and " + str(idle) +
                    " s without any write, never longer than " + secs(num(maxAge)) + ".";
  const json inUse = asMap(field(a, "in_use"));
  if (hasKeys(inUse)) {
    const json& q = field(inUse, "quiet_seconds");
    const json& i = field(inUse, "idle_seconds");
    const json& m = field(inUse, "max_age_seconds");
    // Compared as text, where 20 and 20.0 read alike. One differing figure is enough to print all
    // three.
    if (str(q) != str(quiet) || str(i) != str(idle) || str(m) != str(maxAge)) {
      out += " The appliance still uses " + str(q) + " s / " + str(i) + " s / " + secs(num(m)) +
             " until it restarts.";
    }
  }
  return out;
}

}  // namespace gui
