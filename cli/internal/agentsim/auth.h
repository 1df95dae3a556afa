// Sign-in: the auth record, enrolment with a code (and the step that trusts
// a control plane's own certificate authority), and sign-out.
#pragma once

#include <string>
#include <string_view>

#include "agentsim/state.h"

namespace agentsim {

json authRecord(const State& state);

// A control-plane address as the agent keeps it: "https://" before a bare
// name or IP, no trailing slash. Empty when the text cannot be one.
std::string normalizeApi(std::string_view text);
// Whether that control plane signs with an authority of its own, which
// everything outside the hosted domain does.
bool needsOwnCA(const std::string& api);
// The CA challenge record for such a control plane; the same every time.
json caChallenge(const std::string& api);

// auth.status, auth.enroll, auth.signout. A sign-in or sign-out sends
// auth.changed, then volumes.changed with the volumes now to be seen.
void addAuth(Methods& methods);

}  // namespace agentsim
