// The settings the agent keeps per volume: upload compression, upload
// timing, retention, space reclaim and the iSCSI target. A saved setting
// reaches a running appliance only at its next start.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// The settings as saved now.
Applied savedSettings(const Volume& volume);
// What the running appliance uses.
Applied settingsInUse(const Volume& volume);

// volumes.compression[.set], volumes.writeback[.set],
// volumes.retention[.set], volumes.reclaim[.set|.now],
// volumes.iscsi[.local|.set].
void addSettings(Methods& methods);

}  // namespace agentsim
