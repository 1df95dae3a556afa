// Restore points: the agent's listing of the whole seconds a volume's
// history can be opened at, read into plain values sorted oldest first, and
// the summary texts. The volume section's short cache is in historycache.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "gui/core/format.h"

namespace agent {
class RPC;
}

namespace gui {

struct RestorePoint {
  Instant ts;
  std::string kind;   // "user", "system", "policy" or empty; others shown as they come
  std::string label;
  std::string keptUntil;
  bool kept = true;   // false: only its protection keeps it
  std::string protectedUntil;
};

// The error that says the agent is still building the list; asking again
// later is the remedy. Its text is note, or "Listing the restore points.".
agent::Error errPointsListing(std::string_view note);
bool isPointsListing(const agent::Error& err);

// The points of the listing answer (any of its shapes), oldest first, or
// errPointsListing while the agent is still listing.
agent::Result<std::vector<RestorePoint>> readListing(const nlohmann::json& answer);

// range: "24h", "7d", "30d" or "all". Blocking: off the main loop only.
agent::Result<std::vector<RestorePoint>> restorePointsSince(const std::shared_ptr<agent::RPC>& rpc,
                                                           int64_t volumeId, const std::string& range);
std::string pointsCount(const std::vector<RestorePoint>& points);
std::string pointsCountText(int64_t kept, int64_t protectedCount, std::string_view until);
std::string pointDay(std::string_view text);  // "Mar 5", or "Mar 5, 2025" in another year
std::string thousands(int64_t n);             // 1234567 -> "1,234,567"

}  // namespace gui
