/*
 * Asks the agent for a volume's restore points, turns its JSON answer into a vector sorted by
 * time, and words the counts for display. restorePointsSince makes the call and passes the answer
 * to readListing, which reports the still-listing state as an error before it looks for a list.
 * pointsCount tallies such a vector and leaves the wording to pointsCountText, which builds on
 * thousands and pointDay.
 */
#include "gui/core/points.h"

#include <algorithm>

#include "agent/rpc.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The cause that marks the still-listing error, so that a caller can tell it
// from an agent error with the same text, even under added context.
const std::string& listingMarker() {
  static const std::string marker = "\x01restore points still listing";
  return marker;
}

// The listing itself, from the first of its shapes that holds one.
json pointsList(const json& answer, const json& m) {
  // An empty array ends the search too, so points is then not consulted; null or a text falls
  // through to the next shape.
  if (const json& rp = field(m, "recovery_points"); rp.is_array()) return rp;
  if (std::string raw = agent::str(field(m, "raw")); !raw.empty()) {
    json inner = agent::parseJSON(raw);
    if (const json& rp = field(inner, "recovery_points"); rp.is_array()) return rp;
  }
  if (const json& p = field(m, "points"); p.is_array()) return p;
  return agent::asList(answer);
}

// The zone-carrying RFC 3339 form only (a fraction allowed): parseTime also
// reads a trimmed text, a space for the T and zone-less forms.
bool rfc3339(std::string_view s) {
  // The length test must come first: it makes s[10] and s[z + 3] valid indexes. 20 is the length
  // of 2024-03-05T10:00:00Z.
  if (s.size() < 20 || s[0] < '0' || s[0] > '9' || s[10] != 'T') return false;
  const size_t z = s.size() - 6;
  const bool offset = (s[z] == '+' || s[z] == '-') && s[z + 3] == ':';
  return (s.back() == 'Z' || offset) && parseTime(s).has_value();
}

}  // namespace

agent::Error errPointsListing(std::string_view note) {
  return agent::Error(note.empty() ? "Listing the restore points." : std::string(note),
                      agent::Error(listingMarker()));
}

bool isPointsListing(const agent::Error& err) {
  for (const agent::Error* e = &err; e; e = e->cause()) {
    // Only the innermost error is compared, so context wrapped around it does not matter.
    if (e->cause() == nullptr && e->text() == listingMarker()) return true;
  }
  return false;
}

agent::Result<std::vector<RestorePoint>> readListing(const json& answer) {
  const json m = agent::asMap(answer);
  // Tested before the list is read: an answer with both gives the error and its points are
  // dropped.
  if (const json& l = field(m, "listing"); l.is_boolean() && l.get<bool>()) {
    return errPointsListing(agent::str(field(m, "note")));
  }
  std::vector<RestorePoint> out;
  for (const json& el : pointsList(answer, m)) {
    const json rec = agent::asMap(el);
    std::string when = agent::str(field(rec, "timestamp"));
    if (when.empty()) when = agent::str(field(rec, "at"));
    auto t = parseTime(when);
    if (!t) continue;
    const json& kept = field(rec, "kept");
    // Only a boolean false clears kept; a missing field, 0 or the text "false" leaves it true.
    out.push_back(RestorePoint{t->at, agent::str(field(rec, "kind")), agent::str(field(rec, "label")),
                               agent::str(field(rec, "kept_until")), !(kept.is_boolean() && !kept.get<bool>()),
                               agent::str(field(rec, "protected_until"))});
  }
  // Stable, so points at the same instant stay in the agent's order.
  std::stable_sort(out.begin(), out.end(), [](const RestorePoint& a, const RestorePoint& b) { return a.ts < b.ts; });
  return out;
}

agent::Result<std::vector<RestorePoint>> restorePointsSince(const std::shared_ptr<agent::RPC>& rpc,
                                                           int64_t volumeId, const std::string& range) {
  if (!rpc) return agent::Error("not connected");
  auto r = rpc->Call("restore_points.list", json{{"volume_id", volumeId}, {"cached", true}, {"since", range}}, 120s);
  if (!r) return r.error();
  return readListing(*r);
}

std::string pointsCount(const std::vector<RestorePoint>& points) {
  int64_t protectedCount = 0;
  std::string until;
  for (const auto& p : points) {
    if (p.kept) continue;
    ++protectedCount;
    // Compares texts, not moments; an empty one never replaces a date.
    until = std::max(until, p.protectedUntil);
  }
  return pointsCountText(static_cast<int64_t>(points.size()) - protectedCount, protectedCount, until);
}

std::string pointsCountText(int64_t kept, int64_t protectedCount, std::string_view until) {
  std::string out = thousands(kept) + " kept by the policy";
  if (protectedCount > 0) {
    out += " \u00b7 " + thousands(protectedCount) + " protected";
    if (std::string day = pointDay(until); !day.empty()) out += " until " + day;
  }
  return out;
}

std::string pointDay(std::string_view text) { return rfc3339(text) ? shortDate(text) : ""; }

std::string thousands(int64_t n) {
  std::string s = std::to_string(n);
  const size_t first = s[0] == '-' ? 1 : 0;
  // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
  // 1234,567, then 1,234,567.
  for (size_t i = s.size(); i > first + 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

}  // namespace gui
