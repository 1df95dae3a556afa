// This computer and the account's own object stores: hw.status (the
// hardware record, or whether one more appliance fits) and stores.list.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

void addHardware(Methods& methods);

}  // namespace agentsim
