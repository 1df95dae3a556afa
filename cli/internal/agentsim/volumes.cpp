#include "agentsim/volumes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "agent/agent.h"
#include "agentsim/history.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

using std::chrono::seconds;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// Waiting bytes are rounded down to whole blocks of this size, which keeps the backlog's block and
// byte counts in exact agreement.
constexpr std::int64_t kBlock = 4 * kMiB;
// One upload cycle: writes arrive for a minute, then drain for three.
constexpr std::int64_t kCycle = 240, kBurst = 60;

double round2(double x) { return std::round(x * 100) / 100; }
double round1(double x) { return std::round(x * 10) / 10; }

// Drops any part of a GiB, so the text is exact only for whole sizes.
std::string gib(std::int64_t bytes) { return std::to_string(bytes / kGiB) + " GiB"; }

// A moment that lies ahead counts as zero, which keeps the remainders taken from this from going
// negative.
std::int64_t secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<seconds>(to - from).count());
}

// Where a volume's uploads stand now.
struct Flow {
  std::int64_t pending = 0;
  std::string state = "quiet";
  Clock::time_point lastWrite;
  Clock::time_point consistentAt;  // when everything written had last reached the vault
  std::int64_t oldestSeconds = 0;
  double catchUpSeconds = 0;
};

// Derives the backlog from the place in the cycle, without storing anything. A 300 GiB volume
// peaks at 2 GiB: 30 seconds in, 1 GiB waits and it is busy; at 150 seconds, 1 GiB is left, it is
// uploading and needs 90 seconds more.
Flow flowOf(const State& s, const Volume& v, Clock::time_point now) {
  Flow f;
  // A volume that is not uploading, or not up, keeps these values: nothing waits, and the last
  // write has reached the vault.
  f.lastWrite = f.consistentAt = v.lastWrite;
  if (v.activity != Activity::Uploading || !v.up) return f;

  // A twentieth of the size, held between one block and 2 GiB and cut to whole blocks. A 1 GiB
  // volume gets 12 blocks, or 48 MiB; from 40 GiB upwards the peak stays at 2 GiB.
  const std::int64_t peak = std::clamp<std::int64_t>(v.sizeBytes / 20, kBlock, 2 * kGiB) / kBlock * kBlock;
  const double rate = static_cast<double>(peak) / static_cast<double>(kCycle - kBurst);
  // Volumes are out of step with each other, so a list never moves as one.
  const std::int64_t t = (secondsBetween(s.started, now) + v.id * 37) % kCycle;
  const auto cycleStart = now - seconds(t);
  if (!v.offlineSince.empty()) {
    // Nothing drains while the server is out of reach.
    f.pending = peak / 2 / kBlock * kBlock;
    f.state = "waiting";
    f.lastWrite = cycleStart;
    f.consistentAt = cycleStart - seconds(kCycle);
  } else if (t < kBurst) {
    // Multiplying before dividing matters with whole numbers: t / kBurst on its own would be 0 for
    // the whole burst.
    f.pending = peak * t / kBurst / kBlock * kBlock;
    f.state = "busy";
    f.lastWrite = now;
    f.consistentAt = cycleStart;
  } else {
    f.pending = peak * (kCycle - t) / (kCycle - kBurst) / kBlock * kBlock;
    f.state = "uploading";
    f.lastWrite = cycleStart + seconds(kBurst);
    f.consistentAt = cycleStart;
  }
  // Rounding to blocks can leave nothing even within a cycle, as at its very start. The state then
  // says quiet, to agree with the zero, but the times set above stay.
  if (f.pending == 0) {
    f.state = "quiet";
    return f;
  }
  f.oldestSeconds = t;
  f.catchUpSeconds = round1(static_cast<double>(f.pending) / rate);
  return f;
}

// Share of what was written that the vault holds, one decimal, and never a
// full 100 while anything still waits.
double percentKept(std::int64_t pending, std::int64_t written) {
  if (pending <= 0) return 100.0;
  // Taking the larger of the two keeps the share from going below zero when more waits than is
  // counted as written.
  const double w = static_cast<double>(std::max(written, pending));
  // Rounds down, so the share is never overstated: 1 waiting of 3 written gives 66.6, not 66.7.
  return std::min(99.9, std::floor(1000.0 * (w - static_cast<double>(pending)) / w) / 10);
}

Reply list(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  return Reply::ok(volumeList(s));
}

Reply status(State& s, const json& params) {
  const std::int64_t id = requireInt(params, "volume_id");
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  // The pointer leads into the shared state, so it is good only while the lock is held.
  Volume* v = s.findVolume(id);
  if (!v) return Reply::fail(kFailed, "no volume has the id " + std::to_string(id));
  // Must run before the status is built, so that the answer shows the volume as this call leaves
  // it.
  settleCollapse(s, *v);
  return Reply::ok(volumeStatus(s, *v));
}

}  // namespace

json resizeRecord(const State& s, const Volume& v) {
  if (v.resizeTo <= 0) return json::object();
  // Both tables are read with the same zero-based step and must keep the same order. A resizeStep
  // of 3 gives step 2, told as index 3, "grow-target". On the clock, 47 seconds in with id 6 gives
  // (2 + 6) % 5 = 3, told as index 4, "rescan".
  static const char* const kPhases[] = {"snapshot", "grow-image", "grow-target", "rescan", "grow-filesystem"};
  // A resize asked for steps on with its work; a scenario's runs on the clock.
  const std::int64_t step =
      v.resizeStep > 0 ? std::min(v.resizeStep, 5) - 1 : (secondsBetween(s.started, s.now()) / 20 + v.id) % 5;
  const std::string to = gib(v.resizeTo);
  const std::string target = v.type == "iscsi" ? "iSCSI target" : "share";
  const std::string texts[] = {
      "Taking a snapshot of " + v.name + " before it grows to " + to + ".",
      "Growing the disk image of " + v.name + " to " + to + ".",
      "Growing the " + target + " of " + v.name + ".",
      "Telling this computer that " + v.name + " has grown.",
      "Growing the filesystem of " + v.name + " to " + to + ".",
  };
  return {{"total", 5}, {"index", step + 1}, {"text", texts[step]}, {"phase", kPhases[step]}};
}

json volumeRecord(const State& s, const Volume& v) {
  return {
      {"id", v.id},
      {"name", v.name},
      {"presentation_type", v.type},
      {"size_bytes", v.sizeBytes},
      {"encryption", v.encryption},
      {"key_volume", v.keyVolume},
      {"compression", v.compression},
      {"compression_level", v.compressionLevel},
      {"writeback_profile", v.writebackProfile},
      {"storage_target_id", v.storageTargetId},
      {"resize", resizeRecord(s, v)},
      {"appliance", {{"container", v.container}, {"nfs_port", v.nfsPort}, {"smb_port", v.smbPort}}},
  };
}

// Starts from an array so that no volumes reads as an empty list and not as null.
json volumeList(const State& s) {
  json list = json::array();
  for (const auto& v : s.volumes) list.push_back(volumeRecord(s, v));
  return list;
}

json volumeStatus(const State& s, const Volume& v) {
  // Read once, so the flow and the quiet seconds are measured from the same instant.
  const auto now = s.now();
  const Flow f = flowOf(s, v, now);

  // Served somewhere: here, or by a computer the server hears from.
  const bool running = v.up || v.online || v.connected;
  json appliance = {
      {"online", v.online},
      {"connected", v.connected},
      {"host_os", running || v.local ? v.hostOs : ""},
      {"pending_bytes", f.pending},
      {"cache_bytes", running ? v.cacheBytes : 0},
  };
  // Left out altogether when nothing runs. Used space is capped at nine tenths: a 10 GiB cache
  // with 80 GiB stored would come to at least 10 GiB and is told as 9.
  if (running) appliance["cache_used_bytes"] = std::min(v.cacheBytes * 9 / 10, v.usedBytes / 8 + f.pending);

  json uploadCompression = json::object();
  // A ratio of zero means there is nothing to tell; the object stays empty and the divisions are
  // avoided. A ratio of 1.6 gives 37.5 percent saved.
  if (v.compressionRatio > 0) {
    uploadCompression = {
        {"ratio", v.compressionRatio},
        {"saved_pct", round1(100.0 * (1.0 - 1.0 / v.compressionRatio))},
        {"logical_bytes", v.usedBytes},
        {"stored_bytes", static_cast<std::int64_t>(static_cast<double>(v.usedBytes) / v.compressionRatio)},
    };
  }
  json dedup = json::object();
  if (v.dedupRatio > 0) {
    const double compression = v.compressionRatio > 0 ? v.compressionRatio : 1.0;
    // Rounded before it is used as a divisor, so the physical size matches the ratio shown: 1.5
    // times 1.6 is 2.4, and 24 GiB of history takes 10 GiB.
    const double overall = round2(v.dedupRatio * compression);
    dedup = {
        {"overall_ratio", overall},
        {"dedup_ratio", v.dedupRatio},
        {"compression_ratio", compression},
        {"logical_bytes", v.historyBytes},
        {"physical_bytes", static_cast<std::int64_t>(static_cast<double>(v.historyBytes) / overall)},
    };
  }

  // With nothing waiting, the last consistent moment is the last write itself; otherwise it is the
  // earlier time flowOf found.
  return {
      {"appliance", appliance},
      {"offsite", {{"percent", percentKept(f.pending, v.usedBytes)}}},
      {"resize", resizeRecord(s, v)},
      {"write_stop", {{"message", v.writeStopMessage}, {"state", v.writeStopState}}},
      {"usage", {{"used_bytes", v.usedBytes}, {"source", v.type == "iscsi" ? "blocks" : "filesystem"}}},
      {"sync",
       {{"writeback",
         {{"backlog_blocks", f.pending / kBlock},
          {"backlog_bytes", f.pending},
          {"oldest_unuploaded_seconds", f.oldestSeconds},
          {"catch_up_seconds", f.catchUpSeconds},
          {"state", f.state},
          {"quiet_seconds", f.pending == 0 ? secondsBetween(f.lastWrite, now) : 0},
          {"last_consistent_at", rfc3339(f.pending == 0 ? f.lastWrite : f.consistentAt)}}},
        {"offsite", {{"LAST_WRITE", rfc3339(f.lastWrite)}}}}},
      {"composition",
       {{"occupied_bytes", v.usedBytes + v.historyBytes},
        {"counted_bytes", v.usedBytes + v.historyBytes},
        {"data_bytes", v.usedBytes},
        {"history_bytes", v.historyBytes}}},
      {"upload_compression", uploadCompression},
      {"dedup", dedup},
  };
}

void addVolumes(Methods& m) {
  m["volumes.list"] = list;
  m["volumes.status"] = status;
  // The stand-in's vault holds no volume the list does not show.
  m["volumes.rediscover"] = [](State& s, const json&) {
    std::lock_guard g(s.mu);
    // Being signed out is a failure, whereas finding nothing is a normal answer with a count of
    // zero.
    if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
    return Reply::ok({{"found", 0}});
  };
}

}  // namespace agentsim
