// The operations console's logic: the operations an agent describes, sorted
// into groups by their name's prefix; the params a form sends; which
// operations destroy something; the answer as text. No display needed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace gui {

struct MethodGroup {
  std::string title;                   // empty for operations named with nothing before a dot
  std::vector<nlohmann::json> methods;  // method description records, by name
};

// The groups of a methods.list answer, by key; nothing when it is not a
// list. Local operations are left out, and administrators' unless isAdmin.
std::vector<MethodGroup> consoleGroups(const nlohmann::json& answer, bool isAdmin);

// "GET /v1/volumes": the verb and path of a description.
std::string methodLine(const nlohmann::json& desc);

// The params object of a run: the JSON box's object (empty or null: none),
// then each path parameter's text over a member of the same name. A box
// that holds no JSON object is an error that names the box.
using PathValues = std::vector<std::pair<std::string, std::string>>;
agent::Result<nlohmann::json> methodParams(std::string_view box, const PathValues& path);

// Whether running the operation removes or destroys something.
bool destructive(const nlohmann::json& desc);

// An answer as indented JSON, members in key order.
std::string answerText(const nlohmann::json& answer);

}  // namespace gui
