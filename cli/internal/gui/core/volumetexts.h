// The texts the pages compute from agent records and plain values, kept
// apart from the widgets that show them so they are tested without a
// display.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/core/state.h"
#include "gui/core/volstate.h"

namespace gui {

// ---- History ---------------------------------------------------------------

// Whether a collapse preview is blocked because the volume is a recovery.
bool isRecovery(const nlohmann::json& preview);
// "Last collapse: WHEN · up to WHEN · BY" of a last_collapse record; empty
// for an empty record.
std::string lastCollapseText(const nlohmann::json& last);

std::chrono::sys_seconds whole(Instant t);
// What the agent gets: the second in UTC, no fraction.
std::string utcStamp(Instant t);
// The time entry's form, "2026-10-11 09:30:00" in local time.
std::string entryText(Instant t);
// The entry's form only, read as local time.
std::optional<Instant> parseEntry(std::string_view text);
// "5 Mar 2026" in local time, or the text itself when it is no time.
std::string localDay(std::string_view text);
// A restore point's kind and label, and how long it is kept (empty for
// points the policy keeps).
std::string kindText(const RestorePoint& p);
std::string keptText(const RestorePoint& p);
// Pinned: made by someone or something other than the policy (a kind that
// is neither empty nor "policy").
bool isPinned(const RestorePoint& p);
// The muted text of a restore point's row: how long a protected point
// stays, a pinned point's kind, or else its label.
std::string pointDetail(const RestorePoint& p);

// The restore-point windows of the time-travel page, in menu order: the
// value the agent gets and the label the menu shows.
struct PointRange {
  const char* value;
  const char* label;
};
inline constexpr std::array<PointRange, 4> kPointRanges{
    {{"24h", "Last 24 hours"}, {"7d", "Last 7 days"}, {"30d", "Last 30 days"}, {"all", "All history"}}};
// "Restore points · last 24 hours" for a range value (the first for one
// not in the table).
std::string rangeHeading(std::string_view range);

// The line under a view's name: "as of WHEN", and " · closed" unless the
// view is open.
std::string viewLine(const nlohmann::json& view);
// The line under a recovery's name: "from WHEN · STATE", and " · N% copied"
// while it is still being filled.
std::string recoveryLine(const nlohmann::json& recovery);
// Whether a recovery can become a volume: ready and filled.
bool canPromote(const nlohmann::json& recovery);
// A deleted snapshot's line: "LABEL · deleted, held until DAY".
std::string deletedLine(const nlohmann::json& deleted);
// "NAME as it was 1 h ago · 1-second precision".
std::string agoLine(std::string_view volume, Instant t);
// The names a second gets by default, from its time in UTC: a view
// "tt-20261011-093000", a copy of volume data "data-1011-0930".
std::string defaultViewName(Instant t);
std::string defaultCopyName(std::string_view volume, Instant t);
// What was made from second t, fractions ignored: the recoveries whose
// rewind_to is t, then the open views at t, each in list order.
std::vector<std::string> madeFrom(const nlohmann::json& recoveries, const nlohmann::json& views, Instant t);
// The confirmation of deleting a pinned snapshot of volume.
std::string deleteSnapshotHeading(std::string_view volume, const RestorePoint& p);
std::string deleteSnapshotBody(const std::vector<std::string>& madeFrom);

// ---- Volumes ---------------------------------------------------------------

// "iSCSI", "NFS" or "SMB" (by containment, SMB by default).
std::string protoLabel(std::string_view presentationType);
// The mount point of the mount named exactly name, or empty.
std::string mountOf(const State& st, std::string_view name);
// mountOf the volume's name, or "not mounted on this computer".
std::string whereIs(const State& st, const nlohmann::json& vol);
// The mount points by name, each name's first record winning: mountOf for
// a whole list of volumes at once.
using MountPoints = std::unordered_map<std::string, std::string>;
MountPoints mountPoints(const State& st);
std::string whereIs(const MountPoints& mounts, const nlohmann::json& vol);
// The volume list's usage cell: "12 GiB used", "≈ 3 GiB written" when
// counted from blocks, empty without a positive figure.
std::string usageText(const State& st, const nlohmann::json& vol);
// The cells of a row of the volume list, left to right, as shown: the
// protocol, the name, where it is mounted, the usage (empty: no cell), the
// appliance line and the last cell (a resize under way, else the offsite
// state).
struct VolumeRowCells {
  std::string proto, name, where, usage;
  StateText appliance, last;
};
VolumeRowCells volumeRowCells(const State& st, const nlohmann::json& vol, const MountPoints& mounts);
// The one name a screen reader gives such a row: the volume's name first,
// then the other cells as shown.
std::string volumeRowName(const VolumeRowCells& cells);
// "%.1f GiB" of a byte count.
std::string gib1(const nlohmann::json& bytes);
// The appliance's local cache: "up to 8 GiB", "512 MB of 8 GiB", ...
std::string cacheText(const nlohmann::json& app);
// The line under a volume section's name: "SMB · mounted · 10 GiB"; mount
// is the volume's mount point, empty when it is not mounted.
std::string sectionSummary(const nlohmann::json& vol, std::string_view mount);
// A line of the facts card: its key, its value, and whether the value is
// monospace.
struct Figure {
  std::string key, value;
  bool mono = false;
};
// How the volume is reached (its export, share or login) and where it is
// mounted or attached.
std::vector<Figure> connectionLines(const nlohmann::json& vol, std::string_view mount);
// The figures of the volume's status record in the card's three places:
// uploads and cache, what is stored and kept, and what compression and
// dedup save. Without a status yet, only "Waiting to upload" "…".
struct FigureGroups {
  std::vector<Figure> status, composition, ratio;
};
FigureGroups figuresOf(const State& st, const nlohmann::json& vol);
// The restore-point line of the volume section: pointsCount, and the day of
// the oldest.
std::string pointsSummary(const std::vector<RestorePoint>& points);
// Where the volume's key file is, as shown (home as "~"), with the volume it
// came from when the key is another's, and the advice to back it up.
std::string keyPlace(std::string_view shownPath, std::string_view keyOwner, std::string_view volume);
// An appliance no volume owns: its status, and its ports when it has some.
std::string orphanLine(const nlohmann::json& orphan);

// ---- Volume settings -------------------------------------------------------

// A short duration: "89 s", "2 min", "1.5 h".
std::string secs(int64_t seconds);
// Seconds as whole minutes, half a minute rounding up; never wraps.
int64_t roundedMinutes(int64_t seconds);
// The upload backlog (sync.writeback of a volume status) as one line.
std::string writebackText(const nlohmann::json& writeback);
bool hasKeys(const nlohmann::json& obj);
// "zstd 3", or "off".
std::string compressionPair(const nlohmann::json& p);
// The upload timing record as a sentence, with the seconds the appliance
// still uses when they differ.
std::string timingText(const nlohmann::json& a);
// What the compression record adds to its line: the pair saved and the one
// still in use until a restart, or the pair in use; empty otherwise.
std::string compressionNote(const nlohmann::json& a);
// The retention record's note, and that the hub has not taken it yet.
std::string retentionNote(const nlohmann::json& a);
// "≈ 3 GiB": what days of changes at dailyBytes a day come to.
std::string retentionEstimate(double dailyBytes, int days);
// The reclaim record as a sentence: on or off, who trims, the last reclaim
// and a setting still waiting for the appliance's next start.
std::string reclaimText(const nlohmann::json& a);
// The reclaim record's limits, one line.
std::string reclaimLimits(const nlohmann::json& a);

// ---- iSCSI ------------------------------------------------------------------

// The portal, "ADDRESS:PORT"; as shown, also that only this computer
// reaches it while no address for others is set.
std::string portalAddress(const nlohmann::json& settings);
std::string portalText(const nlohmann::json& settings);
// The agent's initiator commands, one per line, as shown and as copied.
// With the secret from the appliance's log (fromLog) the placeholder becomes
// the mask where shown and the secret where copied.
struct CommandText {
  std::string shown, copied;
};
CommandText commandText(const nlohmann::json& lines, const std::string& secret, bool fromLog);
inline constexpr const char* kSecretMask = "••••••••";

// The host of an absolute URL ("scheme://[user@]host[:port]/..."), an IPv6
// one without its brackets; empty when text is no such URL.
std::string urlHost(std::string_view url);
// The label of the default storage for the control plane signed in to.
std::string homeStore(const State& st);

}  // namespace gui
