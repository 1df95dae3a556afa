/*
 * Turns the JSON records behind the administrators' pages into the strings those pages show, and
 * answers the yes or no questions that go with them. The functions keep no state: a record goes
 * in, its fields are read through field, str, num and flag, and text comes out, so a missing or
 * mistyped field ends as an empty text or a 0. recordsIn and memberRecords come first, as they
 * turn an answer into a list of records for the rest. The export order texts build on a few shared
 * tests, opExportIsMedia, opExportShipped and opExportOpen, so that labels, rows and links agree
 * about one order.
 */
#include "gui/core/optexts.h"

#include "agent/agent.h"
#include "gui/core/exporttexts.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;
using agent::num;
using agent::str;

namespace {

// Keeps the length and order of list: an item that is no object still takes its place, as an empty
// record, so a count of the result matches the answer.
json records(const json& list) {
  json out = json::array();
  for (const auto& item : list) out.push_back(agent::asMap(item));
  return out;
}

}  // namespace

json recordsIn(const json& answer, const std::string& key) {
  const json& member = field(answer, key);
  // The named member goes first; the bare list is tried after it. A member that is there but no
  // list, as in {"users": "none"}, falls through to the empty result.
  if (member.is_array()) return records(member);
  if (answer.is_array()) return records(answer);
  return json::array();
}

json memberRecords(const json& answer, const std::string& key) {
  const json& member = field(answer, key);
  return member.is_array() ? records(member) : json::array();
}

std::string userStatus(const json& user) {
  // A filled state wins over status: "active" with status "pending" reads as active, so
  // waitsForApproval says no.
  const std::string state = str(field(user, "state"));
  return state.empty() ? str(field(user, "status")) : state;
}

bool waitsForApproval(const json& user) {
  const std::string s = userStatus(user);
  // The comparison is exact, so "Pending" does not wait.
  return s == "pending" || s == "unconfirmed";
}

std::string userSubtitle(const json& user) {
  return userStatus(user) + " · " + str(field(user, "tenant_name")) + " · registered " +
         ago(str(field(user, "created_at")));
}

std::string tenantSubtitle(const json& tenant) {
  // GiB picks the unit from the size: 2048 GiB reads "2.0 TiB", and an absent amount reads "0
  // GiB".
  return agent::GiB(num(field(tenant, "purchased_capacity_bytes"))) + " purchased · " +
         agent::GiB(num(field(tenant, "allocated_bytes"))) + " allocated · " + str(field(tenant, "state"));
}

std::string tokensTitle(size_t count) { return std::to_string(count) + " tokens"; }

std::string tokenSubtitle(const json& token) {
  std::string s = str(field(token, "email")) + " · created " + ago(str(field(token, "created_at")));
  // An absent expiry adds nothing, so the subtitle has no empty "expires" part.
  if (const std::string expires = str(field(token, "expires_at")); !expires.empty()) s += " · expires " + when(expires);
  // Either sign is enough: a true revoked flag, or a filled revoked_at even where revoked is
  // false.
  if (flag(token, "revoked") || !str(field(token, "revoked_at")).empty()) s += " · revoked";
  return s;
}

bool isThisComputersToken(const json& token, const json& auth) {
  // Both must be numbers: an absent id on either side reads as 0 and would
  // otherwise match, hiding a token's only Revoke button.
  const json& id = field(token, "id");
  const json& own = field(auth, "token_id");
  // Numbers are compared by value, so 41.0 matches 41, while the text "41" fails is_number and
  // does not match.
  return id.is_number() && own.is_number() && num(id) == num(own);
}

std::string revokeBody(const json& token) {
  return str(field(token, "label")) + " of " + str(field(token, "email")) + " stops working now.";
}

std::string tokenRevokeName(const json& token) {
  return "Revoke " + str(field(token, "label")) + " of " + str(field(token, "email"));
}

std::string reportsTitle(size_t count) { return std::to_string(count) + " reports"; }

std::string reportTitle(const json& r) {
  std::string sender = str(field(r, "user_email"));
  // A report without an email is still told apart by its tenant.
  if (sender.empty()) sender = str(field(r, "tenant"));
  return "#" + std::to_string(num(field(r, "id"))) + "  " + str(field(r, "where")) + "  " + sender;
}

std::string reportSubtitle(const json& r) {
  return ago(str(field(r, "received_at"))) + " · " + str(field(r, "app")) + " " + str(field(r, "version")) + " · " +
         str(field(r, "os")) + " " + str(field(r, "arch")) + " · " + str(field(r, "message"));
}

std::vector<ReportLine> reportLines(const json& r) {
  // These five rows are there whatever the report holds, with empty texts for absent fields, so
  // context rows start at index 5.
  std::vector<ReportLine> lines = {
      {"Account", str(field(r, "user_email")) + " · " + str(field(r, "tenant")) + " " + str(field(r, "tenant_name"))},
      {"App", str(field(r, "app")) + " " + str(field(r, "version")) + " · " + str(field(r, "os")) + " " +
                  str(field(r, "arch"))},
      {"Where", str(field(r, "where"))},
      {"Message", str(field(r, "message"))},
      {"Occurred / received", str(field(r, "occurred_at")) + " / " + str(field(r, "received_at"))},
  };
  const json& context = field(r, "context");
  // A context that is a text, a list or null adds no rows, and neither does an empty object.
  if (context.is_object()) {
    for (const auto& [name, value] : context.items()) lines.push_back({name, contextValue(value)});
  }
  return lines;
}

std::string contextValue(const json& value) { return value.is_null() ? "null" : str(value); }

// ---- Export orders ------------------------------------------------------------

namespace {

std::string text(const json& rec, const char* key) { return str(field(rec, key)); }

// The first %s and the first %d of pattern filled in.
std::string fillIn(std::string pattern, std::string_view s, int64_t d) {
  if (size_t at = pattern.find("%s"); at != std::string::npos) pattern.replace(at, 2, s);
  if (size_t at = pattern.find("%d"); at != std::string::npos) pattern.replace(at, 2, std::to_string(d));
  return pattern;
}

}  // namespace

// An exact match: whatever is not "media", "Media" and an absent field included, is treated as a
// download link by the functions below.
bool opExportIsMedia(const json& order) { return text(order, "delivery") == "media"; }
// A filled shipped_at is what marks an order as shipped, whatever its state says; the functions
// below let it win over state.
bool opExportShipped(const json& order) { return !text(order, "shipped_at").empty(); }

bool opExportShippable(const json& order) {
  return opExportIsMedia(order) && text(order, "state") == "ready" && !opExportShipped(order);
}

std::string opExportRemoveLabel(const json& order) {
  const std::string state = text(order, "state");
  // States outside these three count as unfinished, so "awaiting_payment" gets "Remove" until
  // shipped_at is filled.
  const bool finished = state == "removed" || state == "expired" || state == "failed" || opExportShipped(order);
  return finished ? "Remove from the list" : "Remove";
}

std::string opExportRemoveBody(const json& order) {
  // Compares the label's own text so that button and question cannot disagree. A new wording for
  // "Remove" in opExportRemoveLabel has to be made here too, or the wrong question is shown.
  return opExportRemoveLabel(order) == "Remove"
             ? "The hub drops its staged files; the customer's link stops working. The volume itself is not touched."
             : "The order is finished; this takes it off the list for good.";
}

std::string opExportTitle(const json& order) {
  // An id that is a text, such as "7", is no number to num and gives "#0".
  return "#" + std::to_string(num(field(order, "id"))) + " · " + text(order, "tenant") + " · " + text(order, "volume");
}

std::string opExportLinkNote(const json& order) {
  return opExportIsMedia(order) ? "Download it for writing, verify, write the medium, verify the medium, then ship:"
                                : "The customer's link:";
}

std::string reportPageTitle(int64_t id) { return "Error report #" + std::to_string(id); }

bool opExportOpen(const json& order) {
  const std::string state = text(order, "state");
  // Wider than opExportShippable: link orders and orders still preparing count as open too.
  return !opExportShipped(order) && (state == "preparing" || state == "ready");
}

std::string opExportState(const json& order) {
  const bool media = opExportIsMedia(order);
  const std::string state = text(order, "state");
  std::string first;
  // Shipping is looked at first because a shipped order can still say "ready", which would
  // otherwise read "ready to write".
  if (opExportShipped(order)) {
    first = "shipped " + when(text(order, "shipped_at"));
  } else if (media && state == "ready") {
    first = "ready to write";
  } else {
    first = state;
  }
  std::string second = "download link";
  if (media) {
    // A quote that is no object becomes an empty record here, so the name falls back to medium and
    // the price is left out. The local copy has to stay in scope while total is read.
    const json quote = agent::asMap(field(order, "quote"));
    second = text(quote, "name");
    if (second.empty()) second = text(order, "medium");
    const json& total = field(quote, "total");
    // Tested as text because the total may come as a number or a text: 149 gives "$149.00" and
    // "89.50" gives "$89.50".
    if (!str(total).empty()) second += " · $" + money(total);
  }
  return first + " · " + second;
}

std::vector<std::pair<std::string, std::string>> opExportRows(const json& order) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string email = text(order, "email");
  std::string customer = email.empty() ? "—" : email;
  const std::string tenantName = text(order, "tenant_name");
  // Compared with customer, not email, so a tenant named like the email, or named "—" when there
  // is no email, is not shown twice.
  if (!tenantName.empty() && tenantName != customer) customer += " · " + tenantName;
  out.emplace_back("Customer", customer);
  if (const std::string created = text(order, "created_at"); !created.empty()) out.emplace_back("Requested", when(created));
  if (const std::string ready = text(order, "ready_at"); !ready.empty()) {
    std::string v = when(ready);
    // With no bytes the row keeps just the time. With bytes, parts that are no list count as 0
    // files.
    if (const int64_t bytes = num(field(order, "bytes")); bytes > 0) {
      const json& parts = field(order, "parts");
      const int64_t n = parts.is_array() ? static_cast<int64_t>(parts.size()) : 0;
      v += " · " + sizeLabel(bytes) + " in " + std::to_string(n) + " file" + plural(n);
    }
    out.emplace_back("Ready", v);
  }
  // Left out once shipped, as the staged files go with the shipping.
  if (const std::string until = text(order, "expires_at"); !until.empty() && !opExportShipped(order)) {
    out.emplace_back("Staged until", when(until));
  }
  if (opExportIsMedia(order)) {
    const std::string address = oneLineAddress(text(order, "address"));
    out.emplace_back("Ship to", address.empty() ? "—" : address);
    if (const std::string tracking = text(order, "tracking"); !tracking.empty()) {
      out.emplace_back("Tracking", tracking + " · shipped " + when(text(order, "shipped_at")));
    }
  }
  if (text(order, "scheme") == "volume-key") out.emplace_back("Encryption", "customer key — " + text(order, "key_note"));
  return out;
}

std::string opExportLink(const json& order, edition::Kind kind) {
  const std::string link = text(order, "link");
  // An empty result means there is nothing to hand on: the order is not ready, has no link or has
  // been shipped.
  if (text(order, "state") != "ready" || link.empty() || opExportShipped(order)) return "";
  // A link order gives its link as it is; kind matters just for the media command below, which
  // starts with zorva or zorva-sh.
  if (!opExportIsMedia(order)) return link;
  return fillIn(edition::CommandTextFor(kind, "zorva export download %s --to ~/orders/%d"), link,
              num(field(order, "id")));
}

std::string opExportsSummary(const json& orders, edition::Kind kind) {
  size_t open = 0, all = 0;
  if (orders.is_array()) {
    // The total counts list items of whatever state, finished orders included. Orders that are no
    // list leave both counts at 0.
    all = orders.size();
    for (const json& o : orders) open += opExportOpen(o) ? 1 : 0;
  }
  // The self-hosted note leaves out the media sentence and spells its command out; the other one
  // has the command's name set by CommandTextFor.
  const std::string note =
      kind == edition::Kind::SelfHosted
          ? "A download link lives 48 hours. The same list: zorva-sh admin exports list."
          : "A download link lives 48 hours; a media order's staged files stay 14 days on the hub, and go when the "
            "order is shipped or removed. The same list: " +
                edition::CommandTextFor(kind, "zorva admin exports list.");
  return std::to_string(open) + " open · " + std::to_string(all) + " in all. " + note;
}

}  // namespace gui
