// Whether this computer's check list says Kerberos is set up. No display
// needed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

// The findings of the passed "kerberos" checks of a preflight.run answer, in
// list order; none when the answer is not a list.
std::vector<std::string> kerberosFindings(const nlohmann::json& checks);

}  // namespace gui
