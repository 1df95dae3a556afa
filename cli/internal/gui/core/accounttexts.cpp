/*
 * Turns records from the agent into finished sentences, labels and yes/no answers, and keeps no
 * state between calls. Values are read through field and then agent::num or agent::str, so a shape
 * is checked just where a list or an object decides the outcome. A token row takes several steps:
 * tokenList unwraps the answer, tokenListed filters it, shortHost cuts the name that tokenOwner
 * compares, and the owner found picks the text in tokenName. hasEngineFolder tells whether
 * engineFolderText has a folder to describe.
 */
#include "gui/core/accounttexts.h"

#include <format>

#include "agent/agent.h"
#include "gui/core/format.h"
#include "gui/core/state.h"
#include "hw/hw.h"

namespace gui {

using nlohmann::json;

namespace {

// Fractions are cut, not rounded: 7.9 reads as 7. A number sent as text, such as "4", reads as 0.
int64_t numOf(const json& rec, const char* key) { return agent::num(field(rec, key)); }

}  // namespace

std::string roomText(const json& hw) {
  const json& host = field(hw, "host");
  std::string s = std::format("The engine: {} cores, {} GB", numOf(hw, "engine_cpus"), numOf(hw, "engine_mem_gib"));
  // The note must be added before the semicolon part, so that it stands next to the engine's size.
  // The flag counts when it is JSON true; the text "true" does not.
  if (flag(hw, "engine_size_by_hand")) s += " (set by hand)";
  s += std::format("; this computer: {} cores, {} GB, {} cores and {} GB kept for the operating system; {} running.",
                   numOf(host, "cpus"), numOf(host, "mem_gib"), numOf(hw, "os_reserve_cpus"),
                   numOf(hw, "os_reserve_mem_gib"), numOf(hw, "running"));
  // The size in use comes from the vm record, the coming one from want_vm_* beside it: 4 cores and
  // 8 GB now, 6 cores and 12 GB at the next start.
  if (flag(hw, "vm_resizes_at_restart")) {
    const json& vm = field(hw, "vm");
    s += std::format(" The engine ({} cores, {} GB now) is set to {} cores and {} GB at its next start.",
                     numOf(vm, "cpus"), numOf(vm, "mem_gib"), numOf(hw, "want_vm_cpus"), numOf(hw, "want_vm_mem_gib"));
  }
  return s;
}

std::string planName(const json& account, const json& auth) {
  const std::string plan = agent::str(field(account, "plan"));
  if (!plan.empty()) return title(plan) + " plan";
  const std::string tenant = agent::str(field(auth, "tenant"));
  if (!tenant.empty() && tenant.find('@') == std::string::npos) return tenant;
  return "Your plan";
}

std::string planLine(const std::string& planName, int64_t capacityBytes) {
  return planName + " · " + agent::GiB(capacityBytes);
}

// The result is not capped: 300 used of 100 gives 3.0, and 5 used of capacity 0 gives 5.0. A
// caller that needs at most 1 must limit it.
double usageFraction(int64_t usedBytes, int64_t capacityBytes) {
  const double divisor = capacityBytes < 1 ? 1.0 : static_cast<double>(capacityBytes);
  return static_cast<double>(usedBytes) / divisor;
}

std::string usedLine(int64_t usedBytes, const std::string& email) {
  return agent::GiB(usedBytes) + " used, locked history included · " + email;
}

std::string accountStateNote(const json& account) {
  const std::string state = agent::str(field(account, "state"));
  // The comparison is exact, so "Active" with a capital gets a note.
  if (state.empty() || state == "active") return "";
  return "Account " + state + ". " + agent::str(field(account, "state_detail"));
}

std::string enrolmentName(const json& reply) {
  return "another computer (enrolment code, one use, valid until " + when(agent::str(field(reply, "expires_at"))) +
         ")";
}

// Returns a copy, so the list does not depend on how long the answer lives.
json tokenList(const json& answer) {
  if (const json& wrapped = field(answer, "tokens"); wrapped.is_array()) return wrapped;
  if (answer.is_array()) return answer;
  return json::array();
}

bool tokenListed(const json& token) {
  // An item that is no record names no token: its Revoke would send id 0.
  if (!token.is_object()) return false;
  const std::string state = agent::str(field(token, "state"));
  return state.empty() || state == "active";
}

// Without a dot, find gives npos and substr keeps the whole name; ".hidden" gives the empty text.
std::string shortHost(std::string_view host) { return std::string(host.substr(0, host.find('.'))); }

TokenOwner tokenOwner(const json& token, const json& auth, const std::string& shortHostName) {
  // The id is tested before the label, so a token that matches both is the app's. Ids are compared
  // as whole numbers: 41.7 equals 41.
  if (agent::num(field(token, "id")) == agent::num(field(auth, "token_id"))) return TokenOwner::ThisApp;
  // Expects a name already cut by shortHost: the label "cli:studio" does not match "studio.lan".
  if (agent::str(field(token, "label")) == "cli:" + shortHostName) return TokenOwner::ThisCommand;
  return TokenOwner::Other;
}

std::string tokenName(const json& token, TokenOwner owner) {
  switch (owner) {
    case TokenOwner::ThisApp: return "This computer (app)";
    case TokenOwner::ThisCommand: return "This computer (zorva command)";
    case TokenOwner::Other: break;
  }
  return agent::str(field(token, "label"));
}

std::string tokenCreated(const json& token) { return "Created " + shortDate(agent::str(field(token, "created_at"))); }

std::string tokenExpires(const json& token) {
  const std::string at = agent::str(field(token, "expires_at"));
  return at.empty() ? "Never" : "Expires " + shortDate(at);
}

bool hasEngineFolder(const json& hw) {
  const json& disk = field(hw, "disk");
  // An empty disk object counts as no folder; engineFolderText would then give its prefix alone.
  return disk.is_object() && !disk.empty();
}

std::string engineFolderText(const json& hw) {
  const json& disk = field(hw, "disk");
  std::string s = "Engine folder: " + agent::str(field(disk, "path"));
  // With a missing or zero total the sizes are left out and the path stands alone.
  if (const int64_t total = numOf(disk, "total_bytes"); total > 0) {
    s += " · " + hw::GB(numOf(disk, "free_bytes")) + " free of " + hw::GB(total);
  }
  return s;
}

Confirmation moveFolderConfirmation(bool running, int64_t filesBytes, const std::string& chosen,
                                    const std::string& current) {
  const std::string size = hw::GB(filesBytes);
  if (running) {
    return {"Stop the engine and move its folder?",
            "The engine stops safely first: every volume on this computer is unmounted after its last change has "
            "reached the vault, which can take a while if much is waiting to upload. Its files (" +
                size + ") are then copied to " + chosen + ", checked, and removed from " + current +
                ", and the engine starts again from there with the volumes mounted as before.",
            "Stop and move"};
  }
  return {"Move the engine folder?",
          "Its files (" + size + ") are copied to " + chosen + ", checked, and removed from " + current + ".", "Move"};
}

ImageCheck imageCheckText(const json& reply) {
  // An error wins over any count in the same reply, and offerUpdate keeps its default of false.
  if (const std::string err = agent::str(field(reply, "error")); !err.empty()) return {"Appliance images: " + err};
  const int64_t behind = numOf(reply, "behind");
  if (behind == 0) return {"Every appliance runs the current image."};
  return {std::format("{} appliance{} run an older image.", behind, behind == 1 ? "" : "s"), true};
}

std::string logText(const json& answer) {
  std::string out;
  const json& lines = field(answer, "lines");
  if (!lines.is_array()) return out;
  // Items that are no text are converted too: 7 becomes "7", and null becomes an empty line.
  for (const auto& l : lines) out += agent::str(l) + "\n";
  return out;
}

std::string closeBody(bool preservable) {
  const std::string del = "Delete everything: every volume and its history is destroyed, with no undo.\n\nType CLOSE to continue.";
  if (!preservable) return del;
  return "Keep the data: your volumes stay in the vault behind a recovery key (shown once; without it nobody can "
         "get them back) and you are signed out everywhere. " +
         del;
}

// Each inner pair starts with a text, so the JSON library builds an object here and not a list of
// lists.
json reportContext(const std::string& version) { return {{"app", "desktop-linux"}, {"app_version", version}}; }

}  // namespace gui
