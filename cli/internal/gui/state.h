// The agent state the desktop program keeps between loads: plain records,
// so the pure page logic can read it without a display.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

// A record's truth value counts only when it is the JSON value true.
inline bool flag(const nlohmann::json& obj, const std::string& key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A record's member, or null when the record has none.
inline const nlohmann::json& field(const nlohmann::json& obj, const std::string& key) {
  static const nlohmann::json absent;
  if (!obj.is_object()) return absent;
  auto it = obj.find(key);
  return it == obj.end() ? absent : *it;
}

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
