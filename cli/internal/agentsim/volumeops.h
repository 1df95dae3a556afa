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

// Whether a name may be a volume's or a view's: it becomes share names,
// mount points and container names, so only a plain word passes.
bool plainName(const std::string& name);

// The volume that volumes.create's params describe, not yet added; a
// Failure with kInvalidParams when they do not pass.
Volume volumeFromParams(const json& params);

// Adds a volume with the next id and its own ports. Call it with mu held;
// a Failure when its name is taken or its store unknown. The caller tells
// volumes.changed.
Volume& addVolume(State& state, Volume volume);

// volumes.create, appliance.deploy, appliance.move, appliance.restart,
// mount.attach, mount.detach, volumes.resize, volumes.free_space,
// volumes.remove, volumes.deleted.list, volumes.deleted.restore,
// volumes.deleted.purge.
void addVolumeOps(Methods& methods);

}  // namespace agentsim
