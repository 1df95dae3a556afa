// The engine: its record, its set-up (and start) with progress events, and
// the safe stop that unmounts every volume first.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

json vmRecord(const State& state);

// vm.status, vm.prepare, engine.stop_safely.
void addVm(Methods& methods);

}  // namespace agentsim
