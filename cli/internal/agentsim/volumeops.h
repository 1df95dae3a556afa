// What changes a volume's life: creating it, starting, moving and
// restarting its appliance, mounting, growing, freeing its cache, deleting,
// and restoring or destroying deleted volumes. Each change is told by
// volumes.changed, mount.changed or appliance.changed.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// Whether this computer's appliance serves the volume.
bool servedHere(const Volume& volume);

// The host-OS word of the computer that serves a volume elsewhere.
std::string hostWord(const std::string& hostOs);

// volumes.create, appliance.deploy, appliance.move, appliance.restart,
// mount.attach, mount.detach, volumes.resize, volumes.free_space,
// volumes.remove, volumes.deleted.list, volumes.deleted.restore,
// volumes.deleted.purge.
void addVolumeOps(Methods& methods);

}  // namespace agentsim
