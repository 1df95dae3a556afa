// The administrators' hub methods (admin.hubs.*): the hub list and its
// replication, per-hub actions, builds of standbys and of a first hub, host
// keys and promotion.
#pragma once

#include <string>

#include "agentsim/state.h"

namespace agentsim {

// The SSH host-key fingerprint the machine at address shows now.
std::string hostKeyOf(const State& state, const std::string& address);

// Two hubs for the admin scenario: a serving primary and a standby.
void scenarioHubs(State& state);

// admin.hubs.*
void addHubs(Methods& methods);

}  // namespace agentsim
