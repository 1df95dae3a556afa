/*
 * Answers both lookups from per-volume entries and asks the agent when an entry is missing or has
 * reached kFresh. Each lookup takes the lock twice, to read and then to store, with the agent call
 * in between. Two threads that miss together therefore both ask, and the later store wins.
 */
#include "gui/core/historycache.h"

#include "agent/rpc.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

agent::Result<std::vector<RestorePoint>> HistoryCache::restorePoints(const std::shared_ptr<agent::RPC>& rpc,
                                                                    int64_t volumeId) {
  {
    std::lock_guard lock(mu_);
    auto it = points_.find(volumeId);
    if (it != points_.end() && Clock::now() - it->second.at < kFresh) return it->second.pts;
  }
  auto r = restorePointsSince(rpc, volumeId, "24h");
  // Returning before the store leaves a stale entry in place, so the next call asks the agent
  // again.
  if (!r) return r;
  std::lock_guard lock(mu_);
  points_[volumeId] = Points{Clock::now(), *r};
  return r;
}

agent::Result<json> HistoryCache::collapsePreview(const std::shared_ptr<agent::RPC>& rpc, int64_t volumeId) {
  {
    std::lock_guard lock(mu_);
    auto it = previews_.find(volumeId);
    if (it != previews_.end() && Clock::now() - it->second.at < kFresh) {
      if (it->second.err) return *it->second.err;
      return it->second.preview.value_or(json::object());
    }
  }
  auto r = agent::callOn(rpc, "history.collapse_preview", json{{"volume_id", volumeId}, {"live", 0}}, 30s);
  // Stamped after the reply, so the wait for the agent uses up none of the entry's 60 seconds.
  Preview entry{Clock::now(), std::nullopt, std::nullopt};
  if (r) {
    entry.preview = agent::asMap(*r);
  } else {
    entry.err = r.error();
  }
  std::lock_guard lock(mu_);
  previews_[volumeId] = entry;
  if (entry.err) return *entry.err;
  return *entry.preview;
}

void HistoryCache::forgetCollapsePreview(int64_t volumeId) {
  std::lock_guard lock(mu_);
  previews_.erase(volumeId);
}

bool HistoryCache::hasRestorePoints(int64_t volumeId) {
  std::lock_guard lock(mu_);
  return points_.contains(volumeId);
}

bool HistoryCache::hasCollapsePreview(int64_t volumeId) {
  std::lock_guard lock(mu_);
  return previews_.contains(volumeId);
}

void HistoryCache::age(int64_t volumeId, Clock::duration by) {
  std::lock_guard lock(mu_);
  // Moves the stamp back rather than the clock; a volume without an entry gains none.
  if (auto it = points_.find(volumeId); it != points_.end()) it->second.at -= by;
  if (auto it = previews_.find(volumeId); it != previews_.end()) it->second.at -= by;
}

}  // namespace gui
