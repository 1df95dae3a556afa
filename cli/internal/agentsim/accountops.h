// What the Account & engine section asks of the account: its API tokens,
// enrolment codes for other computers, error-report settings and reports,
// and closing the account (its data kept behind a recovery key, or
// destroyed) and recovering a closed one into this account.
#pragma once

#include <string>

#include "agentsim/state.h"

namespace agentsim {

// Five groups of five capital letters and digits joined by hyphens.
std::string recoveryKey();

// auth.tokens.list, auth.tokens.create, auth.tokens.revoke,
// auth.enroll_code, diagnostics.settings, diagnostics.send,
// account.close, account.reclaim.
void addAccountOps(Methods& methods);

}  // namespace agentsim
