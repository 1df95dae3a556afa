// Texts of the administrators' pages, computed from the agent's user,
// tenant, token and error report records. No GTK: table-tested without a
// display.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "edition/edition.h"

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
// What a screen reader calls a token's Revoke button: which token it ends.
std::string tokenRevokeName(const nlohmann::json& token);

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
// The title of a report's own page.
std::string reportPageTitle(int64_t id);

// Export orders of every tenant.
// The heading of an order's card: its number, tenant and volume.
std::string opExportTitle(const nlohmann::json& order);
// Where the order stands, what it is shipped on and its price.
std::string opExportState(const nlohmann::json& order);
// Key and value texts, in the order they are shown.
std::vector<std::pair<std::string, std::string>> opExportRows(const nlohmann::json& order);
// What an order ready to be fetched hands on: the customer's link, or for
// media the command that downloads the copy for writing. Empty otherwise.
std::string opExportLink(const nlohmann::json& order, edition::Kind kind = edition::Current());
bool opExportIsMedia(const nlohmann::json& order);
bool opExportShipped(const nlohmann::json& order);
// A media order ready and not yet shipped.
bool opExportShippable(const nlohmann::json& order);
// What stands above opExportLink's text.
std::string opExportLinkNote(const nlohmann::json& order);
// "Remove from the list" for a finished order, else "Remove", and what the
// question before it says.
std::string opExportRemoveLabel(const nlohmann::json& order);
std::string opExportRemoveBody(const nlohmann::json& order);
// Not shipped and still preparing or ready.
bool opExportOpen(const nlohmann::json& order);
// The "Orders" group's description.
std::string opExportsSummary(const nlohmann::json& orders, edition::Kind kind = edition::Current());

}  // namespace gui
