/*
 * Answers from app.rpCache when it can and otherwise asks the agent, with the lock released while
 * it waits.
 */
#include "gui/pointcache.h"

#include <mutex>

#include "gui/app.h"

namespace gui {

using namespace std::chrono_literals;

agent::Result<std::vector<RestorePoint>> restorePointsCached(App& app, const std::shared_ptr<agent::RPC>& rpc,
                                                            int64_t volumeId) {
  {
    std::lock_guard lock(app.rpMu);
    auto it = app.rpCache.find(volumeId);
    if (it != app.rpCache.end() && std::chrono::steady_clock::now() - it->second.at < 60s) return it->second.pts;
  }
  auto r = restorePointsSince(rpc, volumeId, "24h");
  // An error returns before the store, so a failure is not cached and the next call asks again.
  if (!r) return r;
  std::lock_guard lock(app.rpMu);
  app.rpCache[volumeId] = RpEntry{std::chrono::steady_clock::now(), *r};
  return r;
}

}  // namespace gui
