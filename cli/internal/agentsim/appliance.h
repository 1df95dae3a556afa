// The appliance containers on this computer.
#pragma once

#include <string>

#include "agentsim/state.h"

namespace agentsim {

// The container's status text as the runtime words it: "Up 3 hours",
// "Exited (0) 2 days ago".
std::string containerStatus(const Volume& volume, Clock::time_point now);

// Appliance records, one per local container, in volume order.
json applianceList(const State& state);

// appliance.list, appliance.orphans (appliances here that no volume of
// the account owns) and appliance.remove (of such an orphan).
void addAppliance(Methods& methods);

}  // namespace agentsim
