/*
 * Collapses a volume's history, reports on it and reads or sets the policy of six tiers. No thread
 * or timer runs a collapse: collapse notes the start and the number of blocks on the volume,
 * examined derives the progress from the clock, and settleCollapse books the result once the time
 * is up. preview, collapse and progress therefore call settleCollapse before they read any
 * collapse field, or they would report a finished collapse as running.
 */
#include "agentsim/history.h"
#include "agent/agent.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr int kCollapseSteps = 5;  // a collapse takes this many work steps

std::chrono::milliseconds collapseLength(const State& s) { return s.workStep * kCollapseSteps; }

// The share of blocks that matches the time spent: with a length of 5000 ms, 2000 ms spent and 100
// blocks, 40. The clock is read again here, after settleCollapse, so the time may have just passed
// the length; the clamp keeps the count within the total.
std::int64_t examined(const State& s, const Volume& v) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(s.now() - v.collapseStarted);
  // At least 1 ms, since a work step of zero would otherwise divide by zero.
  const auto length = std::max<std::int64_t>(1, collapseLength(s).count());
  return std::clamp<std::int64_t>(v.collapseBlocks * spent.count() / length, 0, v.collapseBlocks);
}

// The reasons against a collapse, empty when there is none. Order matters: collapse answers with
// the first message only, so a running collapse is named before a resize.
json blockers(const Volume& v) {
  json list = json::array();
  if (v.collapsing) {
    list.push_back({{"code", "running"}, {"message", "The history of " + v.name + " is being collapsed already."}});
  }
  if (v.resizeTo > 0) {
    list.push_back({{"code", "resizing"},
                    {"message", v.name + " is being resized; collapse its history when that is done."}});
  }
  return list;
}

Reply preview(State& s, const json& p) {
  (void)intParam(p, "live");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  settleCollapse(s, v);
  const json b = blockers(v);
  json last = json::object();
  // An empty "before" means that no collapse was ever asked for, and last_collapse stays an empty
  // object.
  if (!v.lastCollapse.before.empty()) {
    last = {{"requested_at", v.lastCollapse.requestedAt}, {"before", v.lastCollapse.before}, {"by", v.lastCollapse.by}};
  }
  return Reply::ok({{"blockers", b},
                    {"last_collapse", last},
                    {"can_collapse", b.empty()},
                    {"confirmation", "Every second that the vault keeps of " + v.name +
                                         " up to now is dropped, and no restore point before now is left. Type " +
                                         v.name + " to go on."},
                    {"confirm", v.name},
                    {"lock_days", v.lockDays}});
}

// Starts a collapse and returns at once; the history itself is dropped later, in settleCollapse.
// The confirmation must equal the volume's name to the letter, with no trimming.
Reply collapse(State& s, const json& p) {
  const std::string word = textParam(p, "confirm").value_or("");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  settleCollapse(s, v);
  if (word != v.name) return Reply::fail(kFailed, "the confirmation does not match; type " + v.name);
  // Checked again here and not left to the preview, because a collapse or a resize may have begun
  // since then.
  if (const json b = blockers(v); !b.empty()) return Reply::fail(kFailed, b[0]["message"].get<std::string>());
  const std::string now = rfc3339(s.now());
  v.collapsing = true;
  v.collapseStarted = s.now();
  // One block per 4 MiB of history: 1 GiB makes 256. The minimum of 1 gives a volume with little
  // or no history something to count.
  v.collapseBlocks = std::max<std::int64_t>(1, v.historyBytes / (4 * kMiB));
  // Filled at the start, so a preview shows this request as the last collapse even while it still
  // runs.
  v.lastCollapse = {now, now, s.auth.email};
  return Reply::ok({{"message", "The history of " + v.name + " up to " + now + " is being collapsed."},
                    {"volume", v.name}});
}

Reply progress(State& s, const json& p) {
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  settleCollapse(s, v);
  if (v.collapsing) {
    const std::int64_t done = examined(s, v);
    return Reply::ok({{"summary", "Collapsing the history of " + v.name + "…"},
                      {"state", "running"},
                      {"to_examine", v.collapseBlocks},
                      {"examined", done},
                      {"lines", json::array({std::to_string(done) + " of " + std::to_string(v.collapseBlocks) +
                                             " history blocks looked at"})},
                      {"active", true}});
  }
  // Never collapsed: an empty object, which tells this case from a finished collapse.
  if (v.lastCollapse.before.empty()) return Reply::ok(json::object());
  // Whole GiB, rounded down, so less than 1 GiB reads as 0.
  return Reply::ok({{"summary", "The history of " + v.name + " is collapsed: " +
                                    std::to_string(v.collapsedBytes / kGiB) + " GiB given back."},
                    {"state", "finished"},
                    {"to_examine", v.collapseBlocks},
                    {"examined", v.collapseBlocks},
                    {"lines", json::array()},
                    {"active", false}});
}

// Writes the tiers as parsePolicy reads them, joined by "," without spaces, so the text from
// history.show can be given back to history.set.
std::string formatPolicy(const Policy& policy) {
  std::string out;
  for (std::size_t i = 0; i < policy.size(); ++i) out += (i ? "," : "") + std::to_string(policy[i]);
  return out;
}

// Six whole numbers from 0 up, joined by ","; spaces around each pass.
constexpr std::int64_t kMostPerTier = 1'000'000;

// Cuts the text at its commas and checks one part per round; every refusal is thrown and quotes
// the whole text. " 1, 2,3,4,5,6" passes, while an empty part, a sign or a decimal point is
// refused.
Policy parsePolicy(const std::string& text) {
  const auto refuse = [&](const std::string& why) {
    return Failure({kInvalidParams, "invalid params: policy \"" + text + "\" " + why, nullptr});
  };
  Policy policy{};
  std::size_t tier = 0, at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const auto first = part.find_first_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first, part.find_last_not_of(' ') - first + 1);
    // Must come before the tier is stored, as it keeps policy[tier] within the six places. A comma
    // after the sixth number is caught here too, since it opens a seventh part.
    if (tier == policy.size()) throw refuse("has more than six tiers");
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
      throw refuse("must be six whole numbers from 0 up, joined by \",\"");
    }
    // The length is tested first, so that std::stoll never sees a number too big for it and throws
    // an error of its own. Leading zeros count: "00000001" has eight digits and is refused.
    if (part.size() > 7 || std::stoll(part) > kMostPerTier) {
      throw refuse("keeps a tier too long; each tier is at most 1000000");
    }
    const std::int64_t n = std::stoll(part);
    policy[tier++] = n;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Reached after the last part, so only too few tiers are left to refuse: "1,2,3" has 3.
  if (tier != policy.size()) throw refuse("has " + std::to_string(tier) + " tiers, not six");
  return policy;
}

Reply show(State& s, const json& p) {
  std::lock_guard g(s.mu);
  const Volume& v = s.requireVolume(p);
  return Reply::ok({{"output", formatPolicy(v.policy)}});
}

Reply set(State& s, const json& p) {
  const auto text = textParam(p, "policy");
  if (!text) throw Failure({kInvalidParams, "invalid params: policy is required", nullptr});
  // Parsed before the lock and before the volume is touched, so a bad policy changes nothing.
  const Policy policy = parsePolicy(*text);
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  v.policy = policy;
  return Reply::ok({{"output", formatPolicy(v.policy)}});
}

}  // namespace

// Ends a collapse whose time has passed and does nothing otherwise, so it can be called any number
// of times. Call it with mu held, as it writes to the volume.
void settleCollapse(const State& s, Volume& v) {
  if (!v.collapsing || s.now() < v.collapseStarted + collapseLength(s)) return;
  v.collapsing = false;
  // Must be taken before historyBytes is cleared below; progress reports it as the space given
  // back.
  v.collapsedBytes = v.historyBytes;
  // Nothing before the collapse can be opened any more.
  v.historyFrom = std::max(v.historyFrom, v.collapseStarted);
  v.historyBytes = 0;
  v.dedupRatio = 0;
}

void addHistory(Methods& m) {
  m["history.collapse_preview"] = preview;
  m["history.collapse"] = collapse;
  m["history.progress"] = progress;
  m["history.show"] = show;
  m["history.set"] = set;
}

}  // namespace agentsim
