// The texts the pages compute from agent records and plain values, kept
// apart from the widgets that show them so they are tested without a
// display.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "gui/format.h"
#include "gui/points.h"
#include "gui/state.h"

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
// "%.1f GiB" of a byte count.
std::string gib1(const nlohmann::json& bytes);
// The appliance's local cache: "up to 8 GiB", "512 MB of 8 GiB", ...
std::string cacheText(const nlohmann::json& app);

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

}  // namespace gui
