/*
 * Builds the texts and cells of the volume pages from agent records: restore points and views,
 * volume rows and figures, settings notes and iSCSI command lines. The JSON keys are read through
 * field, str, num and flag, so a record with gaps gives a shorter or default line. figuresOf and
 * volumeRowCells gather the smaller texts into groups and rows, with the status record and the
 * mounts as their shared input. Instants are cut to the second by whole before these functions
 * compare them or format them themselves.
 */
#include "gui/core/volumetexts.h"

#include <limits>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <format>

#include "agent/agent.h"
#include "gui/core/usage.h"
#include "gui/core/volstate.h"
#include "lumvane/build_config.h"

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

// Local means the time zone of the process. localtime_r fills the tm given to it, whereas
// localtime may share one static buffer between threads.
std::tm localTm(Instant t) {
  const std::time_t tt = static_cast<std::time_t>(whole(t).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

// ---- History ---------------------------------------------------------------

bool isRecovery(const json& preview) {
  // One blocker with this code is enough; the other blockers do not matter.
  for (const json& b : agent::asList(field(preview, "blockers"))) {
    if (str(field(b, "code")) == "is_recovery") return true;
  }
  return false;
}

std::string lastCollapseText(const json& last) {
  // True for null as well as for an object without keys, so no record gives no line.
  if (last.empty()) return "";
  std::string text = "Last collapse: ";
  if (std::string at = str(field(last, "requested_at")); !at.empty()) text += when(at) + " \u00b7 ";
  text += "up to " + when(str(field(last, "before")));
  if (std::string by = str(field(last, "by")); !by.empty()) text += " \u00b7 " + by;
  return text;
}

// floor goes to the earlier second on both sides of 1970: -0.5 s becomes -1, where a plain cast
// would give 0.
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
  // 2026-03-05 15:04:05 has 19 characters with the space at index 10; a fraction or a zone makes
  // the text longer and is refused.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  // parseTime reads the zone-less form as UTC: that gives the wall clock.
  auto wall = parseTime(text);
  if (!wall) return std::nullopt;
  const std::time_t w = static_cast<std::time_t>(whole(wall->at).time_since_epoch().count());
  std::tm tm{};
  // Splits the UTC reading back into the digits typed, so that mktime can read them again as local
  // time. In a zone two hours ahead of UTC, 12:00:00 typed gives 10:00:00 UTC.
  gmtime_r(&w, &tm);
  // -1 lets mktime work out whether summer time applies. With the 0 set by gmtime_r, a summer
  // entry would come out an hour off in a zone that moves its clocks by an hour.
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
  return std::format("{} {:%b} {}", tm.tm_mday, std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                     tm.tm_year + 1900);
}

std::string kindText(const RestorePoint& p) {
  std::string out = p.kind == "user" ? "Marked by you" : p.kind == "system" ? "Daily checkpoint" : p.kind;
  if (!p.label.empty()) out += " · " + p.label;
  return out;
}

// A system point without an end date gets no text, while a user point without one is kept for
// good. Other kinds never show a date.
std::string keptText(const RestorePoint& p) {
  if (p.kind != "user" && p.kind != "system") return "";
  if (!p.keptUntil.empty()) return "kept until " + localDay(p.keptUntil);
  return p.kind == "user" ? "kept for good" : "";
}

// For kind policy or none, pointDetail shows the label alone; other kinds bring their kind text.
bool isPinned(const RestorePoint& p) { return !p.kind.empty() && p.kind != "policy"; }

// A point no longer kept shows its removal day and nothing of its kind; the day is left out when
// pointDay gives none.
std::string pointDetail(const RestorePoint& p) {
  if (!p.kept) {
    std::string text = "protected, will be removed";
    if (std::string day = pointDay(p.protectedUntil); !day.empty()) text += " " + day;
    return text;
  }
  return isPinned(p) ? kindText(p) : p.label;
}

std::string rangeHeading(std::string_view range) {
  std::string label = kPointRanges[0].label;
  for (const PointRange& r : kPointRanges) {
    if (range == r.value) label = r.label;
  }
  for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "Restore points \u00b7 " + label;
}

std::string viewLine(const json& view) {
  return "as of " + when(str(field(view, "point_in_time"))) + (flag(view, "open") ? "" : " \u00b7 closed");
}

std::string recoveryLine(const json& recovery) {
  std::string line = "from " + when(str(field(recovery, "rewind_to"))) + " \u00b7 " + str(field(recovery, "state"));
  // The percent is shown only while the key holds a value; canPromote asks for its absence as well
  // as for state ready.
  if (const json& pct = field(recovery, "hydration_pct"); !pct.is_null()) {
    line += std::format(" \u00b7 {}% copied", num(pct));
  }
  return line;
}

bool canPromote(const json& recovery) {
  return str(field(recovery, "state")) == "ready" && field(recovery, "hydration_pct").is_null();
}

std::string deletedLine(const json& deleted) {
  const std::string label = str(field(deleted, "label"));
  return (label.empty() ? "" : label + " \u00b7 ") + "deleted, held until " + localDay(str(field(deleted, "held_until")));
}

std::string agoLine(std::string_view volume, Instant t) {
  return std::string(volume) + " as it was " + ago(utcStamp(t)) + " \u00b7 1-second precision";
}

// Cut to whole seconds first, since %S prints decimals for a finer time. 5 March 2026, 15:04:00
// UTC gives tt-20260305-150400.
std::string defaultViewName(Instant t) { return std::format("tt-{:%Y%m%d-%H%M%S}", whole(t)); }

std::string defaultCopyName(std::string_view volume, Instant t) {
  // In UTC: docs at 15:04 on 5 March gives docs-0305-1504; year and seconds are left out.
  return std::format("{}-{:%m%d-%H%M}", volume, whole(t));
}

namespace {

// Text that is no time matches nothing. 15:04:05.9 and 15:04:05.2 match, as both floor to the same
// second.
bool sameSecond(std::string_view text, Instant t) {
  auto p = parseTime(text);
  return p && whole(p->at) == whole(t);
}

}  // namespace

std::vector<std::string> madeFrom(const json& recoveries, const json& views, Instant t) {
  std::vector<std::string> names;
  for (const json& r : agent::asList(recoveries)) {
    if (sameSecond(str(field(r, "rewind_to")), t)) names.push_back(str(field(r, "name")));
  }
  for (const json& v : agent::asList(views)) {
    // A closed view is passed over; recoveries count whatever their state.
    if (flag(v, "open") && sameSecond(str(field(v, "point_in_time")), t)) names.push_back(str(field(v, "name")));
  }
  return names;
}

std::string deleteSnapshotHeading(std::string_view volume, const RestorePoint& p) {
  const std::string what = p.label.empty() ? "the snapshot" : "snapshot " + p.label;
  return "Delete " + what + " of " + std::string(volume) + " from " + clock(p.ts) + "?";
}

std::string deleteSnapshotBody(const std::vector<std::string>& madeFrom) {
  std::string body = "It cannot be opened or restored from afterwards. Its data goes when its lock ends.";
  if (madeFrom.empty()) return body;
  std::string joined;
  for (const auto& n : madeFrom) joined += (joined.empty() ? "" : ", ") + n;
  return body + " " + joined + ", made from it, keeps what it needs.";
}

// ---- Volumes ---------------------------------------------------------------

std::string protoLabel(std::string_view presentationType) {
  // Looks for a part of the text, iscsi first; an empty or unknown type reads as SMB.
  if (presentationType.find("iscsi") != std::string_view::npos) return "iSCSI";
  if (presentationType.find("nfs") != std::string_view::npos) return "NFS";
  return "SMB";
}

std::string mountOf(const State& st, std::string_view name) {
  if (!st.mounts.is_array()) return "";
  for (const json& m : st.mounts) {
    // Read in place: every row of a long list asks, with as many mounts.
    const json& n = field(m, "name");
    // get_ref works on the stored string and must not be used on another type; a name that is a
    // number is compared by its text.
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
  // emplace keeps the first entry for a name, which is also the one mountOf returns, so both forms
  // of whereIs agree on duplicates.
  for (const json& m : st.mounts) out.emplace(str(field(m, "name")), str(field(m, "mountpoint")));
  return out;
}

std::string whereIs(const MountPoints& mounts, const json& vol) {
  const auto it = mounts.find(str(field(vol, "name")));
  return it == mounts.end() || it->second.empty() ? "not mounted on this computer" : it->second;
}

std::string usageText(const State& st, const json& vol) {
  const json* s = statusOf(st, vol);
  if (!s) return "";
  const json& usage = field(*s, "usage");
  const int64_t used = num(field(usage, "used_bytes"));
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
  // Without the key the use is unknown, which differs from a reported 0: that gives 0 MB of the
  // cache size.
  if (!app.contains("cache_used_bytes")) return "up to " + GiB(cache);
  const int64_t used = num(field(app, "cache_used_bytes"));
  if (used >= kGiBBytes) return GiB(used) + " of " + GiB(cache);
  // Whole MiB, cut down: 734003200 bytes give 700 MB, and one byte under 1 GiB gives 1023 MB.
  return std::to_string(used / kMiBBytes) + " MB of " + GiB(cache);
}

std::string sectionSummary(const json& vol, std::string_view mount) {
  const bool iscsi = str(field(vol, "presentation_type")) == "iscsi";
  const std::string state = mount.empty() ? "not mounted" : (iscsi ? "connected" : "mounted");
  return protoLabel(str(field(vol, "presentation_type"))) + " \u00b7 " + state + " \u00b7 " +
         GiB(num(field(vol, "size_bytes")));
}

// Gives two lines: how to reach the volume, then where it is mounted or which device it is. Only
// an exact nfs or iscsi type is picked out; the rest get the SMB share line.
std::vector<Figure> connectionLines(const json& vol, std::string_view mount) {
  const std::string name = str(field(vol, "name"));
  const std::string type = str(field(vol, "presentation_type"));
  const json& appliance = field(vol, "appliance");
  const bool iscsi = type == "iscsi";
  std::vector<Figure> out;
  if (type == "nfs") {
    out.push_back({"Export", "127.0.0.1:/" + name + " \u00b7 port " + str(field(appliance, "nfs_port")) + " \u00b7 NFSv4.1",
                   true});
  } else if (iscsi) {
    out.push_back({"Authentication", "CHAP (target, portal and secret below)", true});
  } else {
    out.push_back(
        {"Share", "//127.0.0.1/" + name + " \u00b7 port " + str(field(appliance, "smb_port")) + " \u00b7 SMB 3.1.1", true});
  }
  if (iscsi) {
    out.push_back({"Device",
                   mount.empty() ? "\u2014 (Connect logs the initiator in; the disk appears as /dev/sdX)" : std::string(mount),
                   true});
  } else {
    out.push_back(
        {"Mounted at", mount.empty() ? "\u2014 (Mount puts it under /mnt/zorva/" + name + ")" : std::string(mount), true});
  }
  return out;
}

namespace {

// A filled writeback record is the fuller source for the first line; the plain pending_bytes count
// stands in without it.
void statusLines(std::vector<Figure>& out, const json& s) {
  const json& app = field(s, "appliance");
  const json& sync = field(s, "sync");
  const json& wb = field(sync, "writeback");
  if (wb.is_object() && !wb.empty()) {
    out.push_back({"Waiting to upload", writebackText(wb), true});
  } else {
    const int64_t pending = num(field(app, "pending_bytes"));
    out.push_back({"Waiting to upload", pending < 1 ? "0 B" : GiB(pending), true});
  }
  if (std::string pct = str(field(field(s, "offsite"), "percent")); !pct.empty()) {
    out.push_back({"Offsite copy", pct + "% of what was written", true});
  }
  if (std::string last = str(field(field(sync, "offsite"), "LAST_WRITE")); !last.empty()) {
    out.push_back({"Last change kept", ago(last), true});
  }
  if (num(field(app, "cache_bytes")) > 0 && app.is_object()) out.push_back({"Local cache", cacheText(app), true});
}

void compositionLines(std::vector<Figure>& out, const json& s) {
  const json& c = field(s, "composition");
  if (!c.is_object() || c.empty()) return;
  // The first line appears only when occupied_bytes is there; the two below always follow and
  // count a missing key as 0.
  if (c.contains("occupied_bytes")) {
    out.push_back({"Loomhold", gib1(field(c, "occupied_bytes")) + " of " + gib1(field(c, "counted_bytes")), true});
  }
  out.push_back({"Stored now", gib1(field(c, "data_bytes")), true});
  out.push_back({"Kept as history", gib1(field(c, "history_bytes")), true});
}

void ratioLines(std::vector<Figure>& out, const json& s) {
  char buf[512];
  const json& uc = field(s, "upload_compression");
  if (!uc.is_object() || uc.empty()) {
    out.push_back({"Compression saved", "appears once the store has been measured"});
  } else {
    // The texts behind the c_str calls are temporaries that live until snprintf returns; the
    // doubled percent sign prints one.
    std::snprintf(buf, sizeof buf, "%s\u00d7 \u2014 %.1f GiB of current blocks stored in %.2f GiB (%s%% saved)",
                  ratioText(field(uc, "ratio")).c_str(), static_cast<double>(num(field(uc, "logical_bytes"))) / kGiB,
                  static_cast<double>(num(field(uc, "stored_bytes"))) / kGiB, ratioText(field(uc, "saved_pct")).c_str());
    out.push_back({"Compression saved", buf});
  }
  const json& d = field(s, "dedup");
  if (!d.is_object() || d.empty()) {
    out.push_back({"History dedup",
                   "nothing archived yet \u2014 recent history is kept in full; the hourly repack folds history older "
                   "than about a day and a half into deduplicated, compressed chunks, and the ratios appear then"});
  } else {
    const std::string overall = ratioText(field(d, "overall_ratio"));
    std::snprintf(buf, sizeof buf,
                  "%s\u00d7 smaller: %s\u00d7 dedup \u00b7 %s\u00d7 compression \u00b7 %s\u00d7 overall \u2014 %.1f GiB of history "
                  "kept in %.2f GiB",
                  overall.c_str(), ratioText(field(d, "dedup_ratio")).c_str(),
                  ratioText(field(d, "compression_ratio")).c_str(), overall.c_str(),
                  static_cast<double>(num(field(d, "logical_bytes"))) / kGiB,
                  static_cast<double>(num(field(d, "physical_bytes"))) / kGiB);
    out.push_back({"History dedup", buf});
  }
}

}  // namespace

// Without a status record only the waiting line is given, with an ellipsis; the composition and
// ratio groups stay empty.
FigureGroups figuresOf(const State& st, const json& vol) {
  FigureGroups g;
  if (const json* s = statusOf(st, vol)) {
    statusLines(g.status, *s);
    compositionLines(g.composition, *s);
    ratioLines(g.ratio, *s);
  } else {
    g.status.push_back({"Waiting to upload", "\u2026", true});
  }
  return g;
}

std::string pointsSummary(const std::vector<RestorePoint>& points) {
  std::string text = pointsCount(points);
  // Takes the first point as the oldest, so the list must run from old to new; front may not be
  // called on an empty one.
  if (!points.empty()) text += " \u00b7 oldest " + shortDate(utcStamp(points.front().ts));
  return text;
}

std::string keyPlace(std::string_view shownPath, std::string_view keyOwner, std::string_view volume) {
  std::string where(shownPath);
  // A copy may use the key of the volume it was made from; that owner is named only when it
  // differs.
  if (keyOwner != volume) where += " (the key of " + std::string(keyOwner) + ", which this copy was made from)";
  return where +
         "  \u00b7 back it up somewhere that is not this computer; without it nobody can read this volume, Lumvane "
         "included.";
}

VolumeRowCells volumeRowCells(const State& st, const json& vol, const MountPoints& mounts) {
  VolumeRowCells c;
  c.proto = protoLabel(str(field(vol, "presentation_type")));
  c.name = str(field(vol, "name"));
  c.where = whereIs(mounts, vol);
  c.usage = usageText(st, vol);
  c.appliance = applianceState(st, vol);
  const json resize = resizeOf(st, vol);
  // A running resize takes the place of the upload state in the last cell.
  c.last = resizeRunning(resize) ? StateText{resizeCell(resize), "state-warn"} : offsiteState(st, vol);
  return c;
}

std::string volumeRowName(const VolumeRowCells& c) {
  std::string name;
  // Empty cells are skipped, so no doubled commas appear. A volume docs with no type, status or
  // container gives: docs, SMB, not mounted on this computer, Appliance not running, …
  for (const std::string* part : {&c.name, &c.proto, &c.where, &c.usage, &c.appliance.text, &c.last.text}) {
    if (part->empty()) continue;
    if (!name.empty()) name += ", ";
    name += *part;
  }
  return name;
}

std::string orphanLine(const json& orphan) {
  std::string what = str(field(orphan, "status"));
  if (const std::string ports = str(field(orphan, "ports")); !ports.empty()) what += " \u00b7 " + ports;
  return what;
}

// ---- Volume settings -------------------------------------------------------

std::string secs(int64_t s) {
  char buf[48];
  // 89 gives 89 s, 90 gives (90 + 30) / 60 = 2 min, 5399 gives 90 min and 5400 gives 1.5 h.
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
  // Rounds to the nearest minute: 89 gives 1, 90 gives 2. Unlike secs it returns a number and has
  // no seconds or hours.
  return s > kMax - 30 ? kMax / 60 : (s + 30) / 60;
}

std::string writebackText(const json& writeback) {
  const json wb = asMap(writeback);
  if (num(field(wb, "backlog_blocks")) <= 0) {
    std::string out = "synced, nothing waiting";
    const std::string at = str(field(wb, "last_consistent_at"));
    if (!at.empty()) out += " — last consistent point " + ago(at);
    return out;
  }
  // An oldest write of 300 s and 120 s to catch up read as 5 min old, about 2 min to catch up.
  std::string out = agent::GiB(num(field(wb, "backlog_bytes"))) + " — oldest write " +
                    secs(num(field(wb, "oldest_unuploaded_seconds"))) + " old";
  const json& catchUp = field(wb, "catch_up_seconds");
  // The type is tested first because reading a JSON text as a double throws.
  if (catchUp.is_number() && catchUp.get<double>() > 0) {
    out += ", about " + secs(num(catchUp)) + " to catch up";
  }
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
  // The level has no use when compression is off, so it is left out.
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
    // Compared as text, so a key missing from in_use counts as different from a set one. One
    // difference is enough to show all three values in use.
    if (str(q) != str(quiet) || str(i) != str(idle) || str(m) != str(maxAge)) {
      out += " The appliance still uses " + str(q) + " s / " + str(i) + " s / " + secs(num(m)) +
             " until it restarts.";
    }
  }
  return out;
}

std::string compressionNote(const json& a) {
  const json inUse = asMap(field(a, "in_use"));
  // A needed restart wins over the plain in-use line, and then both pairs are shown.
  if (flag(a, "restart_needed")) {
    return "Saved " + compressionPair(a) + "; the appliance still uses " + compressionPair(inUse) + " until it restarts.";
  }
  return hasKeys(inUse) ? "In use: " + compressionPair(inUse) : "";
}

std::string retentionNote(const json& a) {
  std::string note = str(field(a, "note"));
  if (flag(a, "pending")) note += " Not in force yet: the hub has not taken it.";
  return note;
}

std::string retentionEstimate(double dailyBytes, int days) {
  double bytes = dailyBytes * days;
  // A wild figure from the agent must not overflow the cut to whole bytes.
  const double top = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  // Written as a negation so that NaN, which compares false, is capped as well. top, about 4.6e18,
  // still fits in 64 bits.
  if (!(bytes < top)) bytes = top;
  return "\u2248 " + GiB(static_cast<int64_t>(bytes));
}

namespace {

bool enabledIn(const json& obj) {
  const json& e = field(obj, "enabled");
  // Only a real true counts; the text true or the number 1 reads as off.
  return e.is_boolean() && e.get<bool>();
}

}  // namespace

std::string reclaimText(const json& a) {
  const bool enabled = enabledIn(a);
  std::string text = enabled ? "On." : "Off.";
  text += str(field(a, "kind")) == "iscsi"
              ? " The computer that mounted this disk trims it; the target advertises UNMAP in 4 MiB units."
              : " The appliance trims its own filesystem.";
  const json last = asMap(field(a, "last_reclaim"));
  if (hasKeys(last)) text += " Last reclaim: " + GiB(num(field(last, "bytes"))) + " at " + str(field(last, "at")) + ".";
  const json inUse = asMap(field(a, "in_use"));
  // Without the hasKeys test an empty in_use would read as off and be reported as a different
  // setting whenever reclaim is on.
  if (hasKeys(inUse) && enabledIn(inUse) != enabled) text += " The appliance still runs the other setting until its next start.";
  return text;
}

std::string reclaimLimits(const json& a) {
  std::string limits;
  for (const json& l : agent::asList(field(a, "limits"))) limits += (limits.empty() ? "" : " ") + str(l);
  return limits;
}

// ---- iSCSI ------------------------------------------------------------------

std::string portalAddress(const json& settings) {
  return str(field(settings, "portal")) + ":" + str(field(settings, "port"));
}

std::string portalText(const json& settings) {
  const std::string portal = portalAddress(settings);
  return flag(settings, "portal_is_set") ? portal : portal + "  (this computer only)";
}

namespace {

constexpr std::string_view kSecretPlaceholder = "<CHAP secret>";

// The search goes on after the inserted text, so a replacement that holds the searched text itself
// is not replaced again without end. from must not be empty.
std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// shown and copied run in step, line for line. For lines from the log, the placeholder becomes the
// mask in shown and the real secret in copied, so copied is for the clipboard and not for display.
// Other lines go into both as they are.
CommandText commandText(const json& lines, const std::string& secret, bool fromLog) {
  CommandText out;
  for (const json& l : agent::asList(lines)) {
    const std::string line = str(l);
    const char* sep = out.shown.empty() && out.copied.empty() ? "" : "\n";
    out.shown += sep + (fromLog ? replaceAll(line, kSecretPlaceholder, kSecretMask) : line);
    out.copied += sep + (fromLog ? replaceAll(line, kSecretPlaceholder, secret) : line);
  }
  return out;
}

std::string urlHost(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  const std::string_view scheme = url.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return "";
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  std::string_view auth = url.substr(sep + 3);
  // Cut before looking for the at sign, so that one in the path or query cannot move the host.
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (auth.starts_with('[')) {
    const size_t close = auth.find(']');
    // Inside brackets colons belong to the host: [a:b]:80 gives a:b. Without the closing bracket
    // there is no host.
    return close == std::string_view::npos ? "" : std::string(auth.substr(1, close - 1));
  }
  return std::string(auth.substr(0, auth.find(':')));
}

std::string homeStore(const State& st) {
  const std::string domain = lumvane::build::hostedDomain;
  const std::string host = urlHost(agent::str(field(st.auth, "api")));
  const std::string sub = "." + domain;
  // The leading dot in sub keeps a host that merely ends in the same letters from counting as
  // hosted, and the size test refuses an empty part before the dot. No host at all counts as
  // hosted.
  const bool hosted = host.empty() || host == domain || (host.size() > sub.size() && host.ends_with(sub));
  if (hosted) return domain + " hosted storage";
  return "Storage of the control plane " + host;
}

}  // namespace gui
