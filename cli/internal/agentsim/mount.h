// The volumes mounted on this computer.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// Mount records, in volume order.
json mountList(const State& state);

// mount.state.
void addMount(Methods& methods);

}  // namespace agentsim
