#include "gui/core/kerberos.h"

#include "agent/agent.h"
#include "gui/core/state.h"

namespace gui {

std::vector<std::string> kerberosFindings(const nlohmann::json& checks) {
  std::vector<std::string> out;
  if (!checks.is_array()) return out;
  for (const auto& c : checks) {
    // A failed check tells what is missing, not that it is set up.
    if (agent::str(field(c, "name")) == "kerberos" && flag(c, "ok")) out.push_back(agent::str(field(c, "info")));
  }
  return out;
}

}  // namespace gui
