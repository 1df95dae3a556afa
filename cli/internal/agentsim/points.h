// A volume's past as the time-travel pages reach it: its restore points
// (policy points thinned to a listing, daily checkpoints, the user's marks
// and the protected seconds), read-only views of a second, writable copies
// of a second that become volumes, and the marks the user makes or deletes.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// The restore point records of a volume at or after since, in no order.
// Call it with mu held.
json restorePoints(const State& state, const Volume& volume, Clock::time_point since);

// restore_points.list, volumes.views, views.open, views.close,
// views.forget, views.prune, recoveries.list_for_volume, restore.start,
// recovery.promote, recovery.delete, volumes.snapshots,
// volumes.snapshots.list, volumes.snapshots.delete.
void addPoints(Methods& methods);

}  // namespace agentsim
