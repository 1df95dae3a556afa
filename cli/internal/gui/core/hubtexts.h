// The texts of the hubs page and the hub wizards, computed from the agent's
// hub, replication, promotion and build records. No GTK: table-tested
// without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

// The fact lines under a hub's row: disk, then retiring, or health,
// identity and appliances or replication.
std::vector<std::string> hubFacts(const nlohmann::json& hub);

// A standby's replication paragraph, from a hub or a replication record.
struct ReplFacts {
  std::string text;
  bool hasPct = false;
  double pct = 0;
};
ReplFacts replFacts(const nlohmann::json& rec);

// Whether text is a time less than span before now (a future time counts).
bool recentISO(const std::string& text, std::chrono::seconds span);

// The banner title for a promotion worth showing; nothing otherwise.
std::optional<std::string> promotionTitle(const nlohmann::json& status);

// The hub list of an admin.hubs.list answer (object or bare list), and
// whether the answer was the object form.
struct HubList {
  nlohmann::json hubs = nlohmann::json::array();
  bool needsBootstrap = false;  // the answer's own flag; an empty list needs one too
  std::string primary;
  bool wrapped = false;
};
HubList hubList(const nlohmann::json& answer);

// Whether a hub counts as being built, given its loaded build record (null
// or empty when none was loaded).
bool hubBuilding(const nlohmann::json& hub, const nlohmann::json& build);
// The subtitle of a hub's row: role, address, sold, state, build, facts.
std::string hubSubtitle(const nlohmann::json& hub, const nlohmann::json& build);

enum class HubAction { Check, Move, Disable, Enable, Resync, Build, DropAccess, AcceptDeletions, Promote, Retire };
struct HubButton {
  HubAction action;
  std::string label;
  std::string cssClass;  // empty: none
  std::string tooltip;
};
// The buttons of a hub's row, in order.
std::vector<HubButton> hubButtons(const nlohmann::json& hub, size_t hubCount, const std::string& primary,
                                  bool building);
// Where the promote dialog's lag field starts: the hub's lag plus a minute.
int64_t promoteInitialLag(const nlohmann::json& hub);

// A DNS name or IP address: letters, digits, dots, hyphens and colons only,
// so that it cannot change what a command it is pasted into does.
bool validHubAddress(const std::string& address);
// The address as the command blocks show it: "<server-ip>" unless valid.
std::string shownAddress(const std::string& address);
// The wizards' command blocks.
std::string dnsRecordText(const std::string& address);
std::string udpEchoCommand();
std::string udpProbeCommand(const std::string& address);
// "%d/%d %s" of a build record's step, total (at least 1) and phase.
std::string buildProgress(const nlohmann::json& build);
// The subtitle of a row of the first-hub wizard's Builds group.
std::string bootstrapBuildLine(const nlohmann::json& build);
// How far a build is: its step over its total (at least 1), within 0 and 1.
double buildFraction(const nlohmann::json& build);
// While a build seeds data: the fraction seeded and what is seeded.
struct BuildSeed {
  double fraction = 0;
  std::string text;
};
std::optional<BuildSeed> buildSeed(const nlohmann::json& build);

// The body of the question that shows a machine's host key before it is
// pinned; then says what confirming does.
std::string hostKeyBody(const std::string& fingerprint, const std::string& then);

// The wizards' step names, and the first-hub wizard's header line for step.
const std::vector<std::string>& firstHubSteps();
const std::vector<std::string>& addHubSteps();
std::string firstHubStepLine(int step);
// Where a first-hub load that moves goes with the address's build record:
// the Build step when that build runs or is done, else the Key step.
int bootstrapNextStep(const nlohmann::json& build);
// The Build step's note for a done build, and the Registered step's note.
std::string firstHubBuiltNote(const std::string& address, const nlohmann::json& build);
std::string firstHubRegisteredNote(const std::string& address, const nlohmann::json& build);

}  // namespace gui
