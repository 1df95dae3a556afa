// Texts of the administrators' pages, computed from the agent's user,
// tenant, token and error report records. No GTK: table-tested without a
// display.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

// The list in answer's member key when that is a list, else answer itself
// when it is a list, else empty. Items that are not objects become empty
// records.
nlohmann::json recordsIn(const nlohmann::json& answer, const std::string& key);
// The same, but only the member counts (a bare list is no records).
nlohmann::json memberRecords(const nlohmann::json& answer, const std::string& key);

// Users and registrations.
std::string userStatus(const nlohmann::json& user);  // state, or status when that is empty
bool waitsForApproval(const nlohmann::json& user);
std::string userSubtitle(const nlohmann::json& user);
std::string tenantSubtitle(const nlohmann::json& tenant);

// Tokens.
std::string tokensTitle(size_t count);
std::string tokenSubtitle(const nlohmann::json& token);
// Whether token is the one this computer signs in with (the auth record's token_id).
bool isThisComputersToken(const nlohmann::json& token, const nlohmann::json& auth);
std::string revokeBody(const nlohmann::json& token);

// Error reports.
std::string reportsTitle(size_t count);
std::string reportTitle(const nlohmann::json& report);
std::string reportSubtitle(const nlohmann::json& report);
struct ReportLine {
  std::string title, subtitle;
};
// The report page's rows before the delete row: its fields, then one per
// context member (in the record's order).
std::vector<ReportLine> reportLines(const nlohmann::json& report);
// A context value as text: a text unchanged, a number in its shortest form,
// true or false, null as "null", a list or object as compact JSON.
std::string contextValue(const nlohmann::json& value);

}  // namespace gui
