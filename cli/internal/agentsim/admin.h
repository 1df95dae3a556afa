// What an administrator reaches of the control plane: the users and their
// registrations, the tenants, every tenant's export orders, every user's
// tokens and the error reports the apps sent. Kept apart from this
// computer's own account, which the other units serve.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentsim/state.h"

namespace agentsim {

struct AdminUser {
  std::int64_t id = 0;
  std::string email;
  std::string state;  // "pending" or "unconfirmed" while the registration waits
  bool isAdmin = false;
  std::string tenantName;
  Clock::time_point createdAt;
};

struct Tenant {
  std::string name, state;
  std::int64_t purchasedBytes = 0, allocatedBytes = 0;
};

struct AdminToken {
  std::int64_t id = 0;
  std::string label, email;
  Clock::time_point createdAt;
  std::optional<Clock::time_point> expiresAt, revokedAt;
};

struct ErrorReport {
  std::int64_t id = 0;
  std::string userEmail, tenant, tenantName, app, version, os, arch, message, where, trace;
  Clock::time_point occurredAt, receivedAt;
  json context = json::object();
};

struct Admin {
  std::vector<AdminUser> users;
  std::vector<Tenant> tenants;
  std::vector<json> exports;  // export order records, as listed
  std::vector<AdminToken> tokens;
  std::vector<ErrorReport> reports;
};

// The state's admin part, made empty when there is none yet. Call it with
// mu held.
Admin& adminOf(State& state);

// The control plane of the admin scenario, around this computer's own
// signed-in administrator and token. Call it with mu held.
void fillAdmin(State& state);

// admin.users.*, admin.tenants.list, admin.exports.*, admin.tokens.* and
// admin.diagnostics.*.
void addAdmin(Methods& methods);

}  // namespace agentsim
