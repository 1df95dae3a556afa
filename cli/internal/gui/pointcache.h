// The volume section's short per-volume cache of restore points, kept in App.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "agent/agent.h"
#include "gui/points.h"

namespace agent {
class RPC;
}

namespace gui {

class App;

// The last 24 hours, from app.rpCache while its entry is under 60 s old.
// Blocking: off the main loop only; takes app.rpMu, never across the call.
agent::Result<std::vector<RestorePoint>> restorePointsCached(App& app, const std::shared_ptr<agent::RPC>& rpc,
                                                            int64_t volumeId);

}  // namespace gui
