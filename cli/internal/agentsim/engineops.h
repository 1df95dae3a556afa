// What the Account & engine section asks of the engine: starting it,
// moving its folder (a few work steps, the engine stopped and started
// again around them), an appliance's log, and the appliances' image check
// and update.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// vm.start, vm.move_dir, appliance.logs, appliance.image.check,
// appliance.update.
void addEngineOps(Methods& methods);

}  // namespace agentsim
