/*
 * Turns the agent's JSON records into the sentences, button lists and fractions that the hub pages
 * show, keeping no state between calls. Fields are read through small helpers that tolerate a
 * missing key or a value of the wrong type, so a partial record still gives a text. The row
 * subtitle is built in layers: hubSubtitle adds the build part and appends hubFacts, which in turn
 * uses replFacts for a hub that is not the primary. An address reaches a command block through
 * shownAddress, which lets it in if validHubAddress accepts it.
 */
#include "gui/core/hubtexts.h"

#include <algorithm>
#include <format>

#include "agent/agent.h"
#include "agent/utf8.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

namespace {

// A value that counts only when the key holds a JSON number.
std::optional<double> number(const json& rec, const std::string& key) {
  // Text such as "99" is refused rather than converted, so callers can tell an absent figure from
  // a real 0.
  const json& v = field(rec, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Cuts the fraction instead of rounding, so 84.9 shows as 84 and a figure is not shown as having
// reached a limit it is still below.
long long whole(double v) { return static_cast<long long>(v); }
long long numOf(const json& rec, const std::string& key) { return static_cast<long long>(agent::num(field(rec, key))); }
std::string strOf(const json& rec, const std::string& key) { return agent::str(field(rec, key)); }
// The disk fields count KiB while storedText takes bytes.
json kib(long long v) { return json(v * 1024); }

// JSON false alone disables or fails; a missing key does not.
bool isFalse(const json& rec, const std::string& key) {
  const json& v = field(rec, key);
  return v.is_boolean() && !v.get<bool>();
}

std::string trimmedTime(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

}  // namespace

bool validHubAddress(const std::string& address) {
  // A leading hyphen could be read as an option by a command, and 253 characters is the longest a
  // DNS name can be written.
  if (address.empty() || address.size() > 253 || address.front() == '-' || address.front() == '.') return false;
  for (char c : address) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}

ReplFacts replFacts(const json& rec) {
  ReplFacts out;
  const auto pct = number(rec, "repl_pct");
  const auto lag = number(rec, "lag_s");
  const bool healthy = flag(rec, "last_health_ok");
  out.hasPct = pct.has_value();
  out.pct = pct.value_or(0);
  std::vector<std::string> parts;
  if (pct) {
    // The comparison uses the unrounded figure: 98.9 gives "Holds 98% of the primary's data" and
    // 99.5 gives "Holds 99%".
    parts.push_back(*pct < 99 ? std::format("Holds {}% of the primary's data", whole(*pct))
                              : std::format("Holds {}%", whole(*pct)));
  }
  // Without a numeric lag no pass has completed; a percentage then tells a first copy under way
  // from one that has not begun.
  if (!lag) {
    parts.push_back(pct ? "no completed pass yet" : "never replicated");
  } else if (!healthy) {
    // A failed or missing health flag makes the lag old news, so this is tested before the
    // 900-second limit and a large stale lag is not called too far.
    parts.push_back("Behind " + durText(field(rec, "lag_s")) + " (stale)");
  } else if (*lag > 900) {
    parts.push_back("Behind " + durText(field(rec, "lag_s")) + " — TOO FAR");
  } else {
    parts.push_back("Behind " + durText(field(rec, "lag_s")));
  }
  // A missing count reads as 0 and so falls on the caught-up side below.
  const int64_t pending = agent::num(field(rec, "pending_bytes"));
  const auto speed = number(rec, "speed_bps");
  // With 3 MB pending at 1 MB/s and an eta_s of 3, this gives "To go 3 MB at 1 MB/s (~3s left)".
  // Without a numeric eta_s the bracket is left out.
  if (pending > 0 && speed) {
    std::string t = "To go " + storedText(json(pending)) + " at " + rateText(field(rec, "speed_bps"));
    if (number(rec, "eta_s")) t += " (~" + durText(field(rec, "eta_s")) + " left)";
    // Nothing pending is not enough to say caught up: at 98% with a speed, no part is added at
    // all.
    parts.push_back(t);
  } else if (pending <= 0 && speed && pct && *pct >= 99) {
    parts.push_back(rateText(field(rec, "speed_bps")) + ", caught up");
  }
  for (size_t i = 0; i < parts.size(); ++i) out.text += (i ? " · " : "") + parts[i];
  if (flag(rec, "pass_failing")) {
    // The detail is cut at 160 bytes without splitting a UTF-8 character. A failing pass hides the
    // accepted-deletions line even when the record holds both.
    out.text += "\nLast data pass FAILED: " + std::string(agent::headBytes(strOf(rec, "last_pass_detail"), 160));
  } else if (strOf(rec, "last_pass_result") == "accepted") {
    out.text += "\nDeletions accepted; a pass is running";
  }
  // Both bounds are inclusive: 99% with a lag of 60 seconds is ready, while 61 seconds is not.
  if (lag && *lag <= 60 && healthy && pct && *pct >= 99) out.text += "\nReady to promote";
  return out;
}

std::vector<std::string> hubFacts(const json& hub) {
  std::vector<std::string> lines;
  const long long total = numOf(hub, "disk_total_kb");
  if (total > 0) {
    // Used space is derived from the other two: 100 GB in total with 15 GB free gives "85.0 GB of
    // 100.0 GB".
    const long long free = numOf(hub, "disk_free_kb");
    std::string d = "Disk: " + storedText(kib(total - free)) + " of " + storedText(kib(total));
    if (auto used = number(hub, "disk_used_pct")) {
      // Compared before the fraction is cut, so 84.9 shows a plain 84% and 85 is the first figure
      // marked FULL.
      d += *used >= 85 ? std::format(" ({}% FULL)", whole(*used)) : std::format(" ({}%)", whole(*used));
    }
    d += " · " + storedText(kib(free)) + " free";
    if (const long long data = numOf(hub, "data_kb"); data > 0) d += " · " + storedText(kib(data)) + " tenant data";
    lines.push_back(d);
  } else {
    lines.push_back("Disk: unknown (not polled yet)");
  }
  const json& retiring = field(hub, "retiring");
  // A hub being retired gets no health, identity or replication lines, hence the early return. An
  // empty object does not count as a retirement.
  if (retiring.is_object() && !retiring.empty()) {
    lines.push_back("Being retired · " + strOf(retiring, "step"));
    return lines;
  }
  const std::string at = strOf(hub, "last_health_at");
  if (at.empty()) {
    lines.push_back("Last check: never");
  } else if (flag(hub, "last_health_ok")) {
    lines.push_back("Last check passed " + ago(at));
  } else {
    lines.push_back("Last check FAILED " + ago(at) + ": " + strOf(hub, "last_health_detail"));
  }
  // Needs a JSON false: a hub whose identity has not been checked, or is given as text, shows no
  // mismatch.
  if (isFalse(hub, "identity_ok")) lines.push_back("Identity MISMATCH — cannot take over");
  if (strOf(hub, "role") == "primary") {
    if (flag(hub, "serving_nobody")) {
      lines.push_back(std::format("Appliances: {} enrolled, NONE active — serving nobody", numOf(hub, "wg_peers")));
    } else {
      lines.push_back(
          std::format("Appliances: {} enrolled, {} active", numOf(hub, "wg_peers"), numOf(hub, "wg_peers_recent")));
    }
  } else if (std::string r = replFacts(hub).text; !r.empty()) {
    lines.push_back(r);
  }
  return lines;
}

bool recentISO(const std::string& text, std::chrono::seconds span) {
  // Date and time only: a bare date is no moment to measure from.
  const std::string t = trimmedTime(text);
  // 19 is the length of a date and time down to the second, as in 2024-05-01T00:00:00. Fractions
  // and zone offsets only make the text longer.
  if (t.size() < 19) return false;
  auto parsed = parseTime(t);
  if (!parsed) return false;
  // A time in the future gives a negative difference, which is below any positive span. One
  // exactly span old is no longer recent.
  return now() - parsed->at < span;
}

std::optional<std::string> promotionTitle(const json& status) {
  const std::string state = strOf(status, "state");
  const std::string site = strOf(status, "site");
  // A finished promotion stays in the banner for 15 minutes. A missing finish time is not recent,
  // so such a result is not shown.
  const bool recent = recentISO(strOf(status, "finished"), std::chrono::seconds(900));
  if (state == "ok" && recent) return site + " is now primary. Appliances follow on their own.";
  if (state == "failed" && recent) return "Promoting " + site + " failed: " + strOf(status, "detail");
  // A running promotion ignores the finish time, which may be left from an earlier one.
  if (state == "running") {
    return "Promoting " + site + "… fence, final pull and role swap take a few minutes; this page follows it.";
  }
  return std::nullopt;
}

HubList hubList(const json& answer) {
  HubList out;
  const json& wrapped = field(answer, "hubs");
  // The other fields are read only beside a real array. An object whose "hubs" is text falls
  // through both branches and yields the empty defaults.
  if (wrapped.is_array()) {
    out.hubs = wrapped;
    out.wrapped = true;
    out.needsBootstrap = flag(answer, "needs_bootstrap");
    out.primary = strOf(answer, "primary");
  } else if (answer.is_array()) {
    out.hubs = answer;
  }
  return out;
}

bool hubBuilding(const json& hub, const json& build) {
  // A loaded record decides alone: a build that is "ok" overrides a hub row that still says
  // "running".
  if (build.is_object() && !build.empty()) return strOf(build, "state") == "running";
  return strOf(hub, "onboard_state") == "running";
}

std::string hubSubtitle(const json& hub, const json& build) {
  std::string s = strOf(hub, "role") + " · " + strOf(hub, "address");
  if (std::string sold = strOf(hub, "sold_pct"); !sold.empty()) s += " · " + sold + "% sold";
  if (std::string state = strOf(hub, "state"); !state.empty()) s += " · " + state;
  // The primary gets no build part, so an empty onboard_state there does not ask for a build.
  if (strOf(hub, "role") != "primary") {
    const bool haveBuild = build.is_object() && !build.empty();
    const std::string onboard = strOf(hub, "onboard_state");
    if (hubBuilding(hub, build)) {
      // Step, total and phase come from the build record; when only the hub's own state says
      // running, there are none to show.
      s += haveBuild ? std::format(" · building {}/{} {}", numOf(build, "step"), numOf(build, "total"),
                                   strOf(build, "phase"))
                     : std::string(" · building");
    } else if (onboard == "failed") {
      s += " · build failed: " + strOf(hub, "onboard_detail");
    } else if (onboard.empty()) {
      s += " · not built yet — press Build";
    }
  }
  for (const std::string& line : hubFacts(hub)) s += "\n" + line;
  return s;
}

// The order of the pushes is the order on screen. Buttons whose work involves the serving hub need
// its name in primary and are left out when it is empty. A role other than "primary", even an
// unknown one, is treated as a standby, except that Resync asks for "secondary" exactly.
std::vector<HubButton> hubButtons(const json& hub, size_t hubCount, const std::string& primary, bool building) {
  const std::string role = strOf(hub, "role");
  const bool isPrimary = role == "primary";
  const std::string onboard = strOf(hub, "onboard_state");
  std::vector<HubButton> b;
  b.push_back({HubAction::Check, "Check", "", "Read-only: health, role, lag, identity"});
  b.push_back({HubAction::Move, "Move", "", "Point this row at a new address; you confirm the host key found there"});
  // This test and the next are opposites, so a standby gets exactly one of the two. A hub without
  // an enabled field counts as enabled.
  if (!isPrimary && !isFalse(hub, "enabled")) {
    b.push_back({HubAction::Disable, "Disable", "",
                 "Out of the endpoint list and the failover candidates; the machine is untouched"});
  }
  if (!isPrimary && isFalse(hub, "enabled")) {
    b.push_back({HubAction::Enable, "Enable", "", "Back into the endpoint list and the failover candidates"});
  }
  if (role == "secondary" && !primary.empty()) {
    b.push_back({HubAction::Resync, "Resync", "",
                 "Re-pair to the serving hub and pull what it is missing; the first step of a failback"});
  }
  // Left out while a build runs, so that a second one cannot be started from this row.
  if (!isPrimary && !primary.empty() && !building) {
    b.push_back({HubAction::Build, onboard.empty() ? "Build" : "Rebuild", "suggested-action",
                 primary + " removes any previous Zorva installation there, then installs and pairs it as a standby"});
  }
  if (onboard == "ok" && !primary.empty() && !isPrimary) {
    b.push_back({HubAction::DropAccess, "Drop access", "",
                 "Remove " + primary + "'s shell access to this hub; replication pulls and is unaffected"});
  }
  // Offered for whatever role the hub has, but only when the failing pass names the delete guard;
  // other failures are not helped by turning it off.
  if (flag(hub, "pass_failing") && strOf(hub, "last_pass_detail").find("delete guard") != std::string::npos) {
    b.push_back({HubAction::AcceptDeletions, "Accept deletions", "",
                 "One data pass with the delete guard off -- only if the primary really shrank"});
  }
  if (!isPrimary) {
    b.push_back({HubAction::Promote, "Promote", "",
                 "Fence the serving hub, final catch-up, role swap; appliances follow within minutes. The lag "
                 "accepted is the most data this can cost."});
  }
  // The primary can be retired only as the last hub, since standbys would be left without a
  // source.
  if (!isPrimary || hubCount == 1) {
    b.push_back({HubAction::Retire, "Retire", "destructive-action",
                 "Decommission: its replication key is revoked on the primary, its copy of every vault and its "
                 "WireGuard identity are destroyed, its host key unpinned here. A machine already gone does not "
                 "block this."});
  }
  return b;
}

int64_t promoteInitialLag(const json& hub) {
  const auto lag = number(hub, "lag_s");
  // The minute is added outside the choice, so a missing or negative lag still gives 60. A lag of
  // 12.7 is cut to 12 and gives 72.
  return (lag && *lag > 0 ? static_cast<int64_t>(*lag) : 0) + 60;
}

std::string dnsRecordText(const std::string& address) {
  return shownAddress(address) + "    A    <the machine's public IP>";
}

std::string shownAddress(const std::string& address) {
  return validHubAddress(address) ? address : "<server-ip>";
}

std::string udpEchoCommand() {
  return "python3 -c \"import socket;s=socket.socket(2,2);s.bind(('',51820))\n"
         "d,a=s.recvfrom(99);s.sendto(b'PONG',a);print('replied to',a)\"";
}

std::string udpProbeCommand(const std::string& address) {
  // The address lands inside a Python string within a shell string, where a quote or a dollar sign
  // would change the command; shownAddress keeps both out.
  return "python3 -c \"import socket;s=socket.socket(2,2);s.settimeout(3)\n"
         "s.sendto(b'PING',('" +
         shownAddress(address) + "',51820));print(s.recvfrom(99))\"";
}

std::string buildProgress(const json& build) {
  long long total = numOf(build, "total");
  if (total < 1) total = 1;
  return std::format("{}/{} {}", numOf(build, "step"), total, strOf(build, "phase"));
}

std::string bootstrapBuildLine(const json& build) {
  const std::string state = strOf(build, "state");
  if (state == "ok") return "built";
  if (state == "running") {
    std::string s = std::format("building {}/{} {}", numOf(build, "step"), numOf(build, "total"), strOf(build, "phase"));
    const json& seed = field(build, "seed");
    // Adds what is being seeded, as in "building 4/5 seed · vault 2 of 3".
    if (flag(seed, "running")) s += " · " + strOf(seed, "text");
    return s;
  }
  // Other states are shown as the agent words them, and a record without a state gives an empty
  // text.
  return state;
}

double buildFraction(const json& build) {
  long long total = numOf(build, "total");
  if (total < 1) total = 1;
  // Both sides become doubles first, as whole-number division would turn 2 of 8 into 0 instead of
  // 0.25. The clamp holds 9 of 5 at 1 and -2 of 5 at 0.
  return std::clamp(static_cast<double>(numOf(build, "step")) / static_cast<double>(total), 0.0, 1.0);
}

std::optional<BuildSeed> buildSeed(const json& build) {
  const json& seed = field(build, "seed");
  if (!flag(seed, "running")) return std::nullopt;
  // The agent gives a percentage, so 40 becomes 0.4 and 250 is held at 1.
  return BuildSeed{.fraction = std::clamp(static_cast<double>(numOf(seed, "pct")) / 100, 0.0, 1.0),
                   .text = strOf(seed, "text")};
}

std::string hostKeyBody(const std::string& fingerprint, const std::string& then) {
  return "Host key " + fingerprint + "\n\nCompare with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the machine. " +
         then;
}

const std::vector<std::string>& firstHubSteps() {
  // Built once and kept for the life of the program, so the returned reference stays valid.
  static const std::vector<std::string> names = {"Machine", "Key", "DNS and UDP", "Build", "Registered"};
  return names;
}

const std::vector<std::string>& addHubSteps() {
  static const std::vector<std::string> names = {"Key", "DNS and UDP", "Build"};
  return names;
}

std::string firstHubStepLine(int step) {
  const auto& names = firstHubSteps();
  const int last = static_cast<int>(names.size());
  // Only the lookup is clamped, which keeps the index within the list; the number is printed as
  // given, so step 7 reads "step 7 of 5 · Registered".
  return std::format("step {} of {} · {}", step, last, names[static_cast<size_t>(std::clamp(step, 1, last) - 1)]);
}

int bootstrapNextStep(const json& build) {
  const std::string state = strOf(build, "state");
  // These are positions in firstHubSteps counted from 1, 4 for Build and 2 for Key, and must
  // follow that list if it changes.
  return state == "running" || state == "ok" ? 4 : 2;
}

namespace {

// The hub a build registered, or null when it names none.
const json* registeredHub(const json& build) {
  // The result may point into build, so it must not be kept longer than the record itself.
  const json& hub = field(build, "hub");
  return hub.is_object() && !hub.empty() ? &hub : nullptr;
}

}  // namespace

std::string firstHubBuiltNote(const std::string& address, const json& build) {
  const json* hub = registeredHub(build);
  if (!hub) return address + " built successfully.";
  return address + " built successfully and registered as the primary, " + strOf(*hub, "name") + ".";
}

std::string firstHubRegisteredNote(const std::string& address, const json& build) {
  const json* hub = registeredHub(build);
  // A build that names no hub gets the general rule instead, including why a machine may end up
  // not being added.
  if (!hub) {
    return "A first hub registers itself as the primary the moment its build completes. If a primary is already "
           "registered, this machine is NOT added: a bootstrap builds a first hub; additional hubs are built from the "
           "primary with Add a hub.";
  }
  return address + " is registered as " + strOf(*hub, "name") + ", the " + strOf(*hub, "role") +
         ": the build declared it so on the machine and this control plane adopted it when the build finished. Nothing "
         "to type. Every hub after it is built from it with Add a hub.";
}

}  // namespace gui
