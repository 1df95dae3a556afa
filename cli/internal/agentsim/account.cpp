/*
 * Answers the account query with a JSON record built from the State, and supplies the sign-in
 * check that account operations run before they act. The query handler takes s.mu itself;
 * accountRecord and requireControlPlane take no lock, so their caller must hold it.
 */
#include "agentsim/account.h"

namespace agentsim {

namespace {

Reply account(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (Reply r = requireControlPlane(s); r.error) return r;
  return Reply::ok(accountRecord(s));
}

}  // namespace

json accountRecord(const State& s) {
  const Account& a = s.account;
  return {
      {"plan", a.plan},
      {"email", a.email},
      {"state", a.state},
      {"state_detail", a.stateDetail},
      {"used_bytes", a.usedBytes},
      {"capacity_bytes", a.capacityBytes},
      {"purchased_capacity_bytes", a.purchasedCapacityBytes},
      {"capacity_gb", a.capacityGB},
      {"overage", {{"message", a.overageMessage}}},
      {"preservable", a.preservable},
      // A closed account's data waits for its key; any of them can be brought here.
      {"reclaimable", a.reclaimable || !s.keptAccounts.empty()},
  };
}

// Sign-in is checked first, so a computer both signed out and cut off is told about the sign-in.
Reply requireControlPlane(const State& s) {
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  if (!s.auth.reachable) {
    return Reply::fail(kFailed, s.auth.cpMessage.empty() ? "the control plane cannot be reached" : s.auth.cpMessage);
  }
  return Reply::ok();
}

void addAccount(Methods& m) { m["account"] = account; }

}  // namespace agentsim
