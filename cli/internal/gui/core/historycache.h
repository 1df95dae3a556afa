// The volume section's 60-second caches of a volume's restore points and of
// its collapse preview. App keeps one; background work holds it by a shared
// pointer, so nothing reaches App off the main loop. Thread-safe; its lock
// is never held across an agent call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "gui/core/points.h"

namespace agent {
class RPC;
}

namespace gui {

class HistoryCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFresh{60};

  // The last 24 hours of restore points, from the cache while its entry is
  // fresh. A failure is not kept. Blocking: off the main loop only.
  agent::Result<std::vector<RestorePoint>> restorePoints(const std::shared_ptr<agent::RPC>& rpc, int64_t volumeId);
  // The collapse preview, from the cache while its entry is fresh; errors
  // are kept too. Blocking: off the main loop only.
  agent::Result<nlohmann::json> collapsePreview(const std::shared_ptr<agent::RPC>& rpc, int64_t volumeId);
  // Drops the volume's preview, so that the next one is fetched fresh.
  void forgetCollapsePreview(int64_t volumeId);

  // For tests: whether an entry is kept, and making one older.
  bool hasRestorePoints(int64_t volumeId);
  bool hasCollapsePreview(int64_t volumeId);
  void age(int64_t volumeId, Clock::duration by);

 private:
  struct Points {
    Clock::time_point at;
    std::vector<RestorePoint> pts;
  };
  struct Preview {
    Clock::time_point at;
    std::optional<nlohmann::json> preview;
    std::optional<agent::Error> err;
  };
  std::mutex mu_;
  std::map<int64_t, Points> points_;
  std::map<int64_t, Preview> previews_;
};

}  // namespace gui
