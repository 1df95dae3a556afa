// The named states the stand-in agent can start in (--scenario).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agentsim/state.h"

namespace agentsim {

std::vector<std::string> scenarioNames();
// Fills a fresh state with a named scenario; false for an unknown name.
bool loadScenario(State& state, std::string_view name);

}  // namespace agentsim
