#include "gui/optext.h"

#include "agent/agent.h"
#include "gui/format.h"
#include "gui/state.h"

namespace gui {

using nlohmann::json;
using agent::num;
using agent::str;

namespace {

// Each item goes through asMap and none is dropped, so count and order match the list.
json records(const json& list) {
  json out = json::array();
  for (const auto& item : list) out.push_back(agent::asMap(item));
  return out;
}

}  // namespace

// Accepts both shapes of answer: with the key "users", {"users": [a, b]} and a bare [a, b] each
// give two records. The named member wins, and anything else gives an empty array, so callers can
// loop without a check.
json recordsIn(const json& answer, const std::string& key) {
  const json& member = field(answer, key);
  if (member.is_array()) return records(member);
  if (answer.is_array()) return records(answer);
  return json::array();
}

// Stricter than recordsIn: a bare array is not taken for the member and gives an empty list.
json memberRecords(const json& answer, const std::string& key) {
  const json& member = field(answer, key);
  return member.is_array() ? records(member) : json::array();
}

// "state" wins; "status" is read only when it is empty or absent.
std::string userStatus(const json& user) {
  const std::string state = str(field(user, "state"));
  return state.empty() ? str(field(user, "status")) : state;
}

bool waitsForApproval(const json& user) {
  const std::string s = userStatus(user);
  return s == "pending" || s == "unconfirmed";
}

std::string userSubtitle(const json& user) {
  return userStatus(user) + " · " + str(field(user, "tenant_name")) + " · registered " +
         ago(str(field(user, "created_at")));
}

std::string tenantSubtitle(const json& tenant) {
  return agent::GiB(num(field(tenant, "purchased_capacity_bytes"))) + " purchased · " +
         agent::GiB(num(field(tenant, "allocated_bytes"))) + " allocated · " + str(field(tenant, "state"));
}

std::string tokensTitle(size_t count) { return std::to_string(count) + " tokens"; }

std::string tokenSubtitle(const json& token) {
  std::string s = str(field(token, "email")) + " · created " + ago(str(field(token, "created_at")));
  if (const std::string expires = str(field(token, "expires_at")); !expires.empty()) s += " · expires " + when(expires);
  // Either sign is enough, the flag or a revocation time, so an answer that carries only one of
  // them is still marked.
  if (flag(token, "revoked") || !str(field(token, "revoked_at")).empty()) s += " · revoked";
  return s;
}

bool isThisComputersToken(const json& token, const json& auth) {
  // Both must be numbers: an absent id on either side reads as 0 and would
  // otherwise match, hiding a token's only Revoke button.
  const json& id = field(token, "id");
  const json& own = field(auth, "token_id");
  return id.is_number() && own.is_number() && num(id) == num(own);
}

std::string revokeBody(const json& token) {
  return str(field(token, "label")) + " of " + str(field(token, "email")) + " stops working now.";
}

std::string reportsTitle(size_t count) { return std::to_string(count) + " reports"; }

std::string reportTitle(const json& r) {
  std::string sender = str(field(r, "user_email"));
  // Reports without a user's email show the tenant in its place.
  if (sender.empty()) sender = str(field(r, "tenant"));
  return "#" + std::to_string(num(field(r, "id"))) + "  " + str(field(r, "where")) + "  " + sender;
}

std::string reportSubtitle(const json& r) {
  return ago(str(field(r, "received_at"))) + " · " + str(field(r, "app")) + " " + str(field(r, "version")) + " · " +
         str(field(r, "os")) + " " + str(field(r, "arch")) + " · " + str(field(r, "message"));
}

// Five fixed lines come first, then one for each member of the context. The JSON object keeps its
// keys sorted, so those follow by name and not in the order sent. A context that is not an object
// adds none.
std::vector<ReportLine> reportLines(const json& r) {
  std::vector<ReportLine> lines = {
      {"Account", str(field(r, "user_email")) + " · " + str(field(r, "tenant")) + " " + str(field(r, "tenant_name"))},
      {"App", str(field(r, "app")) + " " + str(field(r, "version")) + " · " + str(field(r, "os")) + " " +
                  str(field(r, "arch"))},
      {"Where", str(field(r, "where"))},
      {"Message", str(field(r, "message"))},
      {"Occurred / received", str(field(r, "occurred_at")) + " / " + str(field(r, "received_at"))},
  };
  const json& context = field(r, "context");
  if (context.is_object()) {
    for (const auto& [name, value] : context.items()) lines.push_back({name, contextValue(value)});
  }
  return lines;
}

std::string contextValue(const json& value) { return value.is_null() ? "null" : str(value); }

}  // namespace gui
