// The agent state the desktop program keeps between loads: plain records,
// so the pure page logic can read it without a display.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace gui {

using agent::field;
using agent::flag;

struct State {
  nlohmann::json auth = nlohmann::json::object();     // auth record
  nlohmann::json vm = nlohmann::json::object();       // vm record
  nlohmann::json mounts = nlohmann::json::array();    // mount records
  nlohmann::json vols = nlohmann::json::array();      // volume records
  nlohmann::json account = nlohmann::json::object();  // last non-empty account record
  std::map<int64_t, nlohmann::json> statuses;         // volume id -> last status record
  std::map<std::string, std::string> localApps;       // container -> status text
  std::map<std::string, bool> retiredApps;            // containers marked retired
  std::map<std::string, std::string> offlineApps;     // container -> offline_since
};

}  // namespace gui
