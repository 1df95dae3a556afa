// The small methods: desktop settings kept by the agent, the update check,
// error reports saved to a file, this computer's check list, the event
// subscription and the agent's version.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// The version the stand-in answers agent.version with.
std::string agentVersion();

// ui.settings, update.check, diagnostics.save, preflight.run,
// events.subscribe (the server starts the events once it succeeded),
// agent.version.
void addMisc(Methods& methods);

}  // namespace agentsim
