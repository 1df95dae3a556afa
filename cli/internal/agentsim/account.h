// The account this computer is signed in to.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

json accountRecord(const State& state);

// Fails while not signed in, and while the control plane cannot be reached
// (the account lives there).
Reply requireControlPlane(const State& state);

// account.
void addAccount(Methods& methods);

}  // namespace agentsim
