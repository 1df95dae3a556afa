/*
 * Simulates hub administration entirely in State: builds, promotion and host keys are records and
 * arithmetic, and no machine is contacted. Long work has no thread or timer. A handler stores a
 * start time, runState derives progress from the clock, and settle applies the outcome the next
 * time an admin.hubs method is called. The admin wrapper therefore runs settle before each
 * handler, so that a finished build or promotion is seen as finished. A standby goes through scan,
 * add and build.set; a first hub goes through bootstrap, scan and bootstrap.set, and settle then
 * adds it to the list.
 */
#include "agentsim/hubs.h"

#include <algorithm>
#include <cstdio>

namespace agentsim {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// One GiB is 1,048,576 KiB. The type is 64 bits wide because 2000 GiB is already 2,097,152,000
// KiB, just under the 32-bit signed limit.
constexpr std::int64_t kGiBInKiB = std::int64_t{1} << 20;

// Each phase lasts one workStep, so the length of the list is the length of the build: eight steps
// here, five for a first hub. runRecord looks for the name "seed", so renaming that entry would
// drop the seed progress from the record.
const std::vector<std::string> kStandbyPhases = {"preflight", "remove old install", "install", "tunnel",
                                                 "pair",      "seed",               "verify",  "endpoint list"};
const std::vector<std::string> kFirstPhases = {"preflight", "install", "declare primary", "seed", "verify"};

// A reply without an error means the caller may go on. The sign-in is checked first, so a
// signed-out computer gets that message whatever its admin flag says.
Reply requireAdmin(const State& s) {
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  if (!s.auth.isAdmin) return Reply::fail(kFailed, "only administrators manage hubs");
  return Reply::ok();
}

// Checks length and characters, not structure: "a..b" passes, while "x;id" fails on the semicolon.
// The colon is there for IPv6 addresses, which must come without brackets.
bool validAddress(const std::string& a) {
  if (a.empty() || a.size() > 253 || a.front() == '-' || a.front() == '.') return false;
  return std::all_of(a.begin(), a.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':';
  });
}

// Names under the reserved .invalid do not resolve; a machine whose name
// says broken fails its preflight.
bool resolves(const std::string& a) { return !a.ends_with(".invalid"); }
bool brokenMachine(const std::string& a) { return a.find("broken") != std::string::npos; }

// A missing address becomes an empty string, which validAddress refuses, so absent and malformed
// input end in the same invalid-params failure.
std::string requireAddress(const json& params) {
  const std::string a = textParam(params, "address").value_or("");
  if (!validAddress(a)) throw Failure({kInvalidParams, "invalid params: address must be a DNS name or IP address", nullptr});
  return a;
}

// The reference points into the hub list, so it holds only until a hub is added or erased. An
// unknown id leaves by exception, so callers need no null check.
Hub& requireHub(State& s, const json& params) {
  const std::int64_t id = requireInt(params, "site_id");
  for (auto& h : s.hubs.list) {
    if (h.id == id) return h;
  }
  throw Failure({kFailed, "no hub has the site id " + std::to_string(id), nullptr});
}

// Returns null when no hub serves, which is the state that calls for a bootstrap. The first match
// is enough because settle gives a new hub the primary role only when there is none, and a
// promotion demotes the old one.
Hub* primaryHub(State& s) {
  for (auto& h : s.hubs.list) {
    if (h.role == "primary") return &h;
  }
  return nullptr;
}

// Whole steps since the start, rounded down: 3.9 s at a one-second step gives 3. The floor of one
// millisecond keeps a zero workStep from dividing by zero. The result is not capped, so it grows
// past the number of phases.
int stepsDone(const State& s, const HubBuildRun& r) {
  const auto step = std::max(s.workStep, std::chrono::milliseconds(1));
  return static_cast<int>((s.now() - r.started) / step);
}

// Failure is tested first, because a failed run also outlasts its phases in time and would
// otherwise turn into "ok". A failAt of 0 means the run does not fail.
std::string runState(const State& s, const HubBuildRun& r) {
  const int done = stepsDone(s, r);
  if (r.failAt && done >= r.failAt) return "failed";
  if (done >= static_cast<int>(r.phases.size())) return "ok";
  return "running";
}

json runRecord(const State& s, const HubBuildRun& r) {
  const int total = static_cast<int>(r.phases.size());
  const int done = stepsDone(s, r);
  const std::string state = runState(s, r);
  // A running build counts the phase in progress, so a fresh run shows step 1 of 8 and one that is
  // three steps old shows step 4. A failed run stays at the step where it failed, however much
  // time passes.
  const int shown = state == "failed" ? r.failAt : std::min(done + (state == "running" ? 1 : 0), total);
  std::string log;
  for (int i = 0; i < shown; ++i) {
    log += "[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] " + r.phases[static_cast<size_t>(i)] + "\n";
  }
  json rec = {{"state", state}, {"step", shown}, {"total", total}};
  if (state == "failed") {
    rec["phase"] = r.failDetail;
    log += r.failDetail + "\n";
  } else if (state == "ok") {
    rec["phase"] = "done";
  } else {
    // The index is in range because "running" means that done is below the number of phases.
    rec["phase"] = r.phases[static_cast<size_t>(done)];
  }
  rec["log"] = log;
  // Only the phase in progress is compared, so a standby build carries this block from the fifth
  // elapsed step until the sixth. The percentage is fixed and does not move with the clock.
  if (state == "running" && r.phases[static_cast<size_t>(done)] == "seed") {
    rec["seed"] = {{"running", true}, {"pct", 50}, {"text", "seeding vault copies"}};
  }
  return rec;
}

// The outcome is fixed at the start: a broken machine gets failAt 1, so it reports "running" for
// one step and "failed" from then on.
HubBuildRun newRun(const State& s, const std::vector<std::string>& phases, const std::string& address) {
  HubBuildRun r{s.now(), phases, 0, ""};
  if (brokenMachine(address)) {
    r.failAt = 1;
    r.failDetail = "preflight: UDP 51820 does not answer on " + address;
  }
  return r;
}

// Gives a hub the figures of a standby that has just caught up. Used both for a newly built
// standby and for the former primary after a promotion.
void freshStandby(State& s, Hub& h) {
  h.replPct = 100;
  h.lagS = 4;
  h.pendingBytes = 0;
  h.speedBps = 0;
  h.lastHealthAt = s.now();
  h.lastHealthOk = true;
  h.lastHealthDetail.clear();
  // Disk figures are filled in only for a hub that has none; a former primary keeps its own sizes.
  if (!h.diskTotalKb) {
    h.diskTotalKb = 400 * kGiBInKiB;
    h.diskFreeKb = 310 * kGiBInKiB;
    h.dataKb = 84 * kGiBInKiB;
  }
}

// Brings long work up to the clock: builds end, a promotion swaps roles.
void settle(State& s) {
  for (auto& h : s.hubs.list) {
    // The "running" mark makes the outcome apply once. Without it each call would set the health
    // and lag again and undo what poll or demote had changed since.
    if (!h.build || h.onboardState != "running") continue;
    const std::string st = runState(s, *h.build);
    if (st == "running") continue;
    h.onboardState = st;
    if (st == "failed") {
      h.onboardDetail = h.build->failDetail;
    } else {
      h.onboardDetail.clear();
      // Set when the build succeeds and cleared again by onboardRevoke.
      h.primaryAccess = true;
      freshStandby(s, h);
    }
  }
  for (auto& [address, m] : s.hubs.machines) {
    // An empty hubName marks a build that has not become a hub yet. It is filled below, so the
    // same build does not add a second hub, even after its hub is retired.
    if (!m.build || !m.hubName.empty() || runState(s, *m.build) != "ok") continue;
    Hub h;
    h.id = ++s.hubs.lastId;
    // Without a name the hub takes the first label of its address: "hub-x.example.net" becomes
    // "hub-x". An address without a dot is used whole.
    h.name = m.name.empty() ? address.substr(0, address.find('.')) : m.name;
    // Several first-hub builds can run at once, since bootstrapSet only requires that nobody
    // serves yet. The first one handled here becomes primary and the next one joins as secondary.
    h.role = primaryHub(s) ? "secondary" : "primary";
    h.address = address;
    h.fingerprint = hostKeyOf(s, address);
    h.onboardState = "ok";
    h.diskTotalKb = 400 * kGiBInKiB;
    h.diskFreeKb = 399 * kGiBInKiB;
    h.lastHealthAt = s.now();
    h.lastHealthOk = true;
    h.state = "active";
    m.hubName = h.name;
    // The provisioning key ends with the build. From here on bootstrap returns no command for the
    // machine unless a rebuild is asked for.
    m.revoked = true;
    s.hubs.list.push_back(h);
  }
  HubPromotion& p = s.hubs.promotion;
  // A promotion takes three steps, and the roles stay as they were until then.
  if (p.state == "running" && s.now() >= p.started + 3 * s.workStep) {
    p.finished = s.now();
    Hub* target = nullptr;
    for (auto& h : s.hubs.list) {
      // Looked up again by id, because the hub may have been retired while the promotion ran;
      // target then stays null and the promotion fails.
      if (h.id == p.siteId) target = &h;
    }
    if (!target) {
      p.state = "failed";
      p.detail = "the hub was retired meanwhile";
    } else if (p.tooFar) {
      p.state = "failed";
      p.detail = "its lag is above the accepted lag";
    } else {
      Hub* old = primaryHub(s);
      if (old) {
        old->role = "secondary";
        // The peer counts move to the new primary before they are zeroed on the old one; the other
        // order would lose them.
        target->wgPeers = old->wgPeers;
        target->wgPeersRecent = old->wgPeersRecent;
        freshStandby(s, *old);
        old->wgPeers = old->wgPeersRecent = 0;
      }
      target->role = "primary";
      // A primary replicates from nobody. replRecord prints these values whenever they are set,
      // whatever the role, so leaving them would show a lag for the primary.
      target->lagS.reset();
      target->replPct.reset();
      p.state = "ok";
    }
  }
}

std::string primaryName(State& s) {
  Hub* p = primaryHub(s);
  return p ? p->name : "";
}

// Builds the full record for the hub list. Optional figures are left out when unset rather than
// sent as zero, so a reader must test for the key.
json hubRecord(const Hub& h) {
  json r = {{"id", h.id},
            {"name", h.name},
            {"role", h.role},
            {"address", h.address},
            {"state", h.state},
            {"onboard_state", h.onboardState},
            {"onboard_detail", h.onboardDetail},
            {"enabled", h.enabled},
            {"disk_total_kb", h.diskTotalKb},
            {"disk_free_kb", h.diskFreeKb},
            {"data_kb", h.dataKb},
            {"last_health_at", h.lastHealthAt ? rfc3339(*h.lastHealthAt) : ""},
            {"last_health_ok", h.lastHealthOk},
            {"last_health_detail", h.lastHealthDetail},
            {"identity_ok", h.identityOk}};
  if (h.soldPct) r["sold_pct"] = *h.soldPct;
  // A hub that was added but not built has no disk size, and the guard avoids dividing by it. For
  // hub-a, 2000 GiB in all with 760 free gives 62 percent used.
  if (h.diskTotalKb > 0) {
    r["disk_used_pct"] = 100.0 * static_cast<double>(h.diskTotalKb - h.diskFreeKb) / static_cast<double>(h.diskTotalKb);
  }
  r["retiring"] = h.retiringStep.empty() ? json::object() : json{{"step", h.retiringStep}};
  if (h.role == "primary") {
    r["wg_peers"] = h.wgPeers;
    r["wg_peers_recent"] = h.wgPeersRecent;
    // True when peers are configured but none was seen recently. A primary without any peers does
    // not count as serving nobody.
    r["serving_nobody"] = h.wgPeers > 0 && h.wgPeersRecent == 0;
  } else {
    if (h.replPct) r["repl_pct"] = *h.replPct;
    if (h.lagS) r["lag_s"] = *h.lagS;
    r["pending_bytes"] = h.pendingBytes;
    if (h.speedBps) r["speed_bps"] = *h.speedBps;
    if (h.etaS) r["eta_s"] = *h.etaS;
    r["pass_failing"] = h.passFailing;
    r["last_pass_detail"] = h.lastPassDetail;
    r["last_pass_result"] = h.lastPassResult;
  }
  return r;
}

// Unlike hubRecord this does not branch on the role: the lag and progress keys depend only on
// whether the values are set.
json replRecord(const Hub& h) {
  json r = {{"name", h.name},          {"role", h.role},
            {"last_health_ok", h.lastHealthOk}, {"pending_bytes", h.pendingBytes},
            {"pass_failing", h.passFailing},    {"last_pass_detail", h.lastPassDetail},
            {"last_pass_result", h.lastPassResult}};
  if (h.replPct) r["repl_pct"] = *h.replPct;
  if (h.lagS) r["lag_s"] = *h.lagS;
  if (h.speedBps) r["speed_bps"] = *h.speedBps;
  if (h.etaS) r["eta_s"] = *h.etaS;
  return r;
}

// Every method takes the lock, checks the caller, brings long work up to
// the clock and then acts.
template <class F>
Handler admin(F fn) {
  return [fn](State& s, const json& params) -> Reply {
    // Held until fn returns, so the references that handlers take into the hub list stay valid. A
    // Failure thrown by fn releases it too.
    std::lock_guard g(s.mu);
    if (Reply r = requireAdmin(s); r.error) return r;
    settle(s);
    return fn(s, params);
  };
}

Reply list(State& s, const json&) {
  json hubs = json::array();
  for (const auto& h : s.hubs.list) hubs.push_back(hubRecord(h));
  return Reply::ok({{"hubs", hubs}, {"needs_bootstrap", primaryHub(s) == nullptr}, {"primary", primaryName(s)}});
}

Reply replication(State& s, const json&) {
  json hubs = json::array();
  for (const auto& h : s.hubs.list) hubs.push_back(replRecord(h));
  return Reply::ok({{"hubs", hubs}});
}

Reply promoteStatus(State& s, const json&) {
  const HubPromotion& p = s.hubs.promotion;
  json r = {{"state", p.state}, {"site", p.site}, {"detail", p.detail}};
  // The time is blank unless the last promotion has ended, so the stored value is not shown while
  // one runs or before the first one.
  r["finished"] = p.state == "ok" || p.state == "failed" ? rfc3339(p.finished) : "";
  return Reply::ok(r);
}

Reply buildOf(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  if (!h.build) return Reply::ok(json::object());
  return Reply::ok(runRecord(s, *h.build));
}

// An unreachable hub is a result, not an error: the reply succeeds with ok set to false, and the
// reason is kept in the hub's health detail.
Reply poll(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  h.lastHealthAt = s.now();
  h.lastHealthOk = !brokenMachine(h.address) && resolves(h.address);
  h.lastHealthDetail = h.lastHealthOk ? "" : "ssh: connect to " + h.address + " port 22: no route to host";
  return Reply::ok({{"ok", h.lastHealthOk}});
}

// Reports the key without storing it. The caller passes it back as the fingerprint to add, address
// or bootstrap.set, where checkConfirmedKey compares it with the key shown at that moment.
Reply scan(State& s, const json& params) {
  const std::string a = requireAddress(params);
  if (!resolves(a)) return Reply::fail(kFailed, a + " does not resolve");
  return Reply::ok({{"fingerprint", hostKeyOf(s, a)}});
}

// The key pinned is the one the operator confirmed; a machine that shows
// another one now is refused, never re-pinned quietly.
Reply checkConfirmedKey(const State& s, const std::string& address, const json& params) {
  const std::string want = textParam(params, "fingerprint").value_or("");
  if (want.empty()) return Reply::fail(kInvalidParams, "invalid params: fingerprint is required");
  if (!resolves(address)) return Reply::fail(kFailed, address + " does not resolve");
  const std::string now = hostKeyOf(s, address);
  if (now != want) {
    return Reply::fail(kFailed, "the host key of " + address + " is now " + now + ", not the confirmed " + want +
                                    "; nothing was changed");
  }
  return Reply::ok();
}

Reply moveAddress(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  const std::string a = requireAddress(params);
  if (Reply r = checkConfirmedKey(s, a, params); r.error) return r;
  h.address = a;
  h.fingerprint = hostKeyOf(s, a);
  return Reply::ok();
}

Reply enable(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  const auto on = boolParam(params, "enabled");
  if (!on) return Reply::fail(kInvalidParams, "invalid params: enabled is required");
  if (h.role == "primary") return Reply::fail(kFailed, "the primary cannot be disabled");
  h.enabled = *on;
  return Reply::ok();
}

// Takes a hub that is already secondary and leaves its role alone. It marks a resync from the
// primary by setting the lag to 30 s and clearing the last pass result, so a later promotion that
// accepts less than 30 s will fail.
Reply demote(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  if (h.role != "secondary") return Reply::fail(kFailed, h.name + " is not a standby");
  if (!primaryHub(s)) return Reply::fail(kFailed, "no hub serves to resync from");
  h.lagS = 30;
  h.lastPassResult.clear();
  return Reply::ok();
}

// Starts or repeats a standby build; a finished or failed one may be started again, and its old
// record is replaced. The "running" mark is what settle looks for when the build ends.
Reply buildSet(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  if (h.role == "primary") return Reply::fail(kFailed, h.name + " is the primary; it is not built by one");
  if (!primaryHub(s)) return Reply::fail(kFailed, "no primary serves to build " + h.name);
  if (h.onboardState == "running") return Reply::fail(kFailed, "a build of " + h.name + " is running");
  h.build = newRun(s, kStandbyPhases, h.address);
  h.onboardState = "running";
  h.onboardDetail.clear();
  return Reply::ok();
}

Reply onboardRevoke(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  h.primaryAccess = false;
  return Reply::ok();
}

Reply acceptDeletions(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  if (!h.passFailing) return Reply::fail(kFailed, "no data pass of " + h.name + " is held");
  h.passFailing = false;
  h.lastPassResult = "accepted";
  return Reply::ok();
}

Reply promote(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  // A missing value becomes -1 and is refused, so the operator has to state the accepted lag; 0 is
  // allowed.
  const std::int64_t accept = intParam(params, "accept_lag_s").value_or(-1);
  if (accept < 0) return Reply::fail(kInvalidParams, "invalid params: accept_lag_s must be 0 or more");
  if (h.role == "primary") return Reply::fail(kFailed, h.name + " is already the primary");
  if (s.hubs.promotion.state == "running") return Reply::fail(kFailed, "a promotion is running");
  if (!h.identityOk) return Reply::fail(kFailed, h.name + "'s identity does not match; it cannot take over");
  // The lag is judged now but reported by settle three steps later. An unknown lag counts as too
  // far. With a lag of 42 s, accepting 102 lets the promotion through and accepting 41 makes it
  // fail.
  s.hubs.promotion = HubPromotion{"running", h.name, "", h.id, !h.lagS || *h.lagS > static_cast<double>(accept),
                                  s.now(), {}};
  return Reply::ok();
}

Reply retire(State& s, const json& params) {
  Hub& h = requireHub(s, params);
  // The primary may go only when it is the last hub. The list is then empty and needs_bootstrap
  // turns true.
  if (h.role == "primary" && s.hubs.list.size() > 1) {
    return Reply::fail(kFailed, h.name + " serves; promote another hub before retiring it");
  }
  // The id is copied because h refers into the list, and erase_if moves elements while it
  // compares; h.id could change halfway through.
  const std::int64_t id = h.id;
  std::erase_if(s.hubs.list, [&](const Hub& x) { return x.id == id; });
  return Reply::ok();
}

// Builds the shell lines that prepare a machine for onboarding. The configured error comes first,
// so it is reported even when no primary serves.
Reply onboardKey(State& s, const json&) {
  if (!s.hubs.onboardKeyError.empty()) return Reply::fail(kFailed, s.hubs.onboardKeyError);
  const std::string p = primaryName(s);
  if (p.empty()) return Reply::fail(kFailed, "no primary serves, so there is no onboarding key");
  const std::string api = s.hubs.apiKeyReadable ? "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMgmtcontrolplane command=\"/usr/local/sbin/zorva-hub-manage\" zorva-manage" : "";
  std::string cmd = "sudo tee /etc/sudoers.d/odrell <<<'odrell ALL=(ALL) NOPASSWD:ALL'\n"
                    "echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOnboard" + p + " zorva-onboard-" + p +
                    "' >> ~/.ssh/authorized_keys\n";
  if (!api.empty()) cmd += "echo '" + api + "' >> ~/.ssh/authorized_keys\n";
  // The doubled backslash reaches sed as \?, which makes the # optional, so the line is rewritten
  // whether or not it was commented out. It comes after the lines that install the keys.
  cmd += "sudo sed -i 's/^#\\?PasswordAuthentication.*/PasswordAuthentication no/' /etc/ssh/sshd_config";
  return Reply::ok({{"prep_command", cmd}, {"api_key_line", api}});
}

// Only records the hub; buildSet starts its build separately. Both the name and the address must
// be new to the list, because machineBuild finds a hub by its name.
Reply add(State& s, const json& params) {
  const std::string name = textParam(params, "name").value_or("");
  const std::string a = requireAddress(params);
  if (name.empty()) return Reply::fail(kInvalidParams, "invalid params: name is required");
  if (!primaryHub(s)) return Reply::fail(kFailed, "no primary serves; set up the first hub instead");
  for (const auto& h : s.hubs.list) {
    if (h.name == name) return Reply::fail(kFailed, "a hub named " + name + " exists");
    if (h.address == a) return Reply::fail(kFailed, a + " is already the hub " + h.name);
  }
  if (Reply r = checkConfirmedKey(s, a, params); r.error) return r;
  Hub h;
  h.id = ++s.hubs.lastId;
  h.name = name;
  h.address = a;
  h.fingerprint = hostKeyOf(s, a);
  s.hubs.list.push_back(h);
  return Reply::ok({{"id", h.id}});
}

std::string provisioningCommand(const HubMachine& m) {
  return "sudo tee /etc/sudoers.d/odrell <<<'odrell ALL=(ALL) NOPASSWD:ALL'\n"
         "echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + m.key + " zorva-provision-" + m.address +
         "' >> ~/.ssh/authorized_keys";
}

// Finds the hub by name on each call, so the role shown is the current one. After the hub is
// retired the build record remains, without a "hub" entry.
json machineBuild(const State& s, const HubMachine& m) {
  if (!m.build) return {{"state", "not started"}, {"step", 0}, {"total", 0}, {"address", m.address}};
  json b = runRecord(s, *m.build);
  b["address"] = m.address;
  if (!m.hubName.empty()) {
    for (const auto& h : s.hubs.list) {
      if (h.name == m.hubName) b["hub"] = {{"name", h.name}, {"role", h.role}};
    }
  }
  return b;
}

// The lookup creates a missing entry, and an empty address marks it as new. A new key is made only
// then, or when a rebuild is asked for after the old key was revoked; otherwise repeated calls
// return the same key.
HubMachine& machineFor(State& s, const std::string& a, bool rebuild) {
  HubMachine& m = s.hubs.machines[a];
  if (m.address.empty() || (rebuild && m.revoked)) {
    m.address = a;
    char key[32];
    // Mixing in lastId changes the hash input once a hub has been added, so a rebuild does not
    // start from the same string. A 64-bit hash takes at most 16 hex digits, which fits the
    // buffer.
    std::snprintf(key, sizeof key, "%08zx", std::hash<std::string>{}(a + std::to_string(s.hubs.lastId)));
    m.key = key;
    m.revoked = false;
  }
  return m;
}

// Asking with an address also records the machine, so it appears under "builds" as "not started"
// even if its name does not resolve. bootstrapSet depends on that record.
Reply bootstrap(State& s, const json& params) {
  const std::optional<std::string> address = textParam(params, "address");
  const bool rebuild = boolParam(params, "rebuild").value_or(false);
  json r = {{"needs_bootstrap", primaryHub(s) == nullptr}};
  if (address && !address->empty()) {
    const std::string a = requireAddress(params);
    HubMachine& m = machineFor(s, a, rebuild);
    r["resolves"] = resolves(a);
    r["prep_command"] = m.revoked ? "" : provisioningCommand(m);
    r["build"] = m.build ? machineBuild(s, m) : json::object();
  }
  json builds = json::array();
  for (const auto& [a, m] : s.hubs.machines) builds.push_back(machineBuild(s, m));
  r["builds"] = builds;
  return Reply::ok(r);
}

Reply bootstrapSet(State& s, const json& params) {
  const std::string a = requireAddress(params);
  const bool rebuild = boolParam(params, "rebuild").value_or(false);
  const std::string name = textParam(params, "name").value_or("");
  if (primaryHub(s)) return Reply::fail(kFailed, "a hub already serves; add a hub instead");
  auto it = s.hubs.machines.find(a);
  // The machine must have come through bootstrap and still hold a live key. As a successful build
  // revokes the key, a rebuild needs the rebuild flag twice: there to get a new key, and here to
  // pass the "is built" check.
  if (it == s.hubs.machines.end() || it->second.revoked) {
    return Reply::fail(kFailed, "no provisioning key for " + a + " is here; load the key step first");
  }
  HubMachine& m = it->second;
  if (m.build && runState(s, *m.build) == "running") return Reply::fail(kFailed, "a build of " + a + " is running");
  if (m.build && runState(s, *m.build) == "ok" && !rebuild) return Reply::fail(kFailed, a + " is built");
  if (Reply r = checkConfirmedKey(s, a, params); r.error) return r;
  m.name = name;
  // Cleared so that settle turns the new build into a hub; a name left from an earlier build would
  // make it skip the machine.
  m.hubName.clear();
  m.build = newRun(s, kFirstPhases, a);
  return Reply::ok({{"fingerprint", hostKeyOf(s, a)}});
}

Reply bootstrapGet(State& s, const json& params) {
  const std::string a = requireAddress(params);
  auto it = s.hubs.machines.find(a);
  if (it == s.hubs.machines.end()) return Reply::ok(json::object());
  return Reply::ok(machineBuild(s, it->second));
}

Reply bootstrapDelete(State& s, const json& params) {
  const std::string a = requireAddress(params);
  auto it = s.hubs.machines.find(a);
  if (it == s.hubs.machines.end()) return Reply::fail(kFailed, "no machine " + a + " is known here");
  // A running build keeps its machine. Any other entry can be erased, and a hub already made from
  // it stays in the list.
  if (it->second.build && runState(s, *it->second.build) == "running") {
    return Reply::fail(kFailed, "the build of " + a + " is running");
  }
  s.hubs.machines.erase(it);
  return Reply::ok();
}

}  // namespace

// The result depends only on the address and its generation, so repeated scans agree. Raising the
// generation changes the seed from "hub-c.example.net#0" to "hub-c.example.net#1", as if the
// machine had been reinstalled.
std::string hostKeyOf(const State& s, const std::string& address) {
  auto gen = s.hubs.keyGeneration.find(address);
  const std::string seed = address + "#" + std::to_string(gen == s.hubs.keyGeneration.end() ? 0 : gen->second);
  // FNV-1a, three rounds, shown in the form ssh-keygen prints.
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "SHA256:";
  std::uint64_t h = 1469598103934665603ull;
  for (int round = 0; round < 43; ++round) {
    // Each round hashes the whole seed again on top of the previous state and yields one character
    // from six bits. The 43 rounds match the length of an unpadded base64 SHA-256. The cast keeps
    // bytes above 127 from being sign-extended.
    for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ static_cast<std::uint64_t>(round)) * 1099511628211ull;
    out += kDigits[(h >> 29) % 64];
  }
  return out;
}

void scenarioHubs(State& s) {
  const auto t0 = s.started;
  Hub a;
  a.id = 1;
  a.name = "hub-a";
  a.role = "primary";
  a.address = "hub-a.example.net";
  a.soldPct = 62;
  a.state = "active";
  a.onboardState = "ok";
  a.diskTotalKb = 2000 * kGiBInKiB;
  a.diskFreeKb = 760 * kGiBInKiB;
  a.dataKb = 1180 * kGiBInKiB;
  a.lastHealthAt = t0 - minutes(3);
  a.lastHealthOk = true;
  a.wgPeers = 14;
  a.wgPeersRecent = 11;
  a.fingerprint = hostKeyOf(s, a.address);

  // The role is not set here, so hub-b keeps the default of Hub, which the tests see as
  // "secondary".
  Hub b;
  b.id = 2;
  b.name = "hub-b";
  b.address = "hub-b.example.net";
  b.state = "standby";
  b.onboardState = "ok";
  b.diskTotalKb = 2000 * kGiBInKiB;
  b.diskFreeKb = 790 * kGiBInKiB;
  b.dataKb = 1172 * kGiBInKiB;
  b.replPct = 99.4;
  b.lagS = 42;
  b.pendingBytes = 0;
  b.speedBps = 18.5 * 1024 * 1024;
  b.lastHealthAt = t0 - minutes(2);
  b.lastHealthOk = true;
  b.primaryAccess = true;
  b.fingerprint = hostKeyOf(s, b.address);

  s.hubs.list = {a, b};
  // Must match the highest id above, since new hubs take ++lastId; the next one gets 3.
  s.hubs.lastId = 2;
  s.hubs.promotion.finished = t0 - hours(24 * 40);
}

// Names ending in .set start work, while the same name without it reads; bootstrap is the
// exception, as it also records the machine. A handler registered without admin would run without
// the lock, the caller check and settle.
void addHubs(Methods& m) {
  m["admin.hubs.list"] = admin(list);
  m["admin.hubs.replication"] = admin(replication);
  m["admin.hubs.promote_status"] = admin(promoteStatus);
  m["admin.hubs.build"] = admin(buildOf);
  m["admin.hubs.poll"] = admin(poll);
  m["admin.hubs.scan"] = admin(scan);
  m["admin.hubs.address"] = admin(moveAddress);
  m["admin.hubs.enable"] = admin(enable);
  m["admin.hubs.demote"] = admin(demote);
  m["admin.hubs.build.set"] = admin(buildSet);
  m["admin.hubs.onboard_revoke"] = admin(onboardRevoke);
  m["admin.hubs.accept_deletions"] = admin(acceptDeletions);
  m["admin.hubs.promote"] = admin(promote);
  m["admin.hubs.retire"] = admin(retire);
  m["admin.hubs.onboard_key"] = admin(onboardKey);
  m["admin.hubs.add"] = admin(add);
  m["admin.hubs.bootstrap"] = admin(bootstrap);
  m["admin.hubs.bootstrap.set"] = admin(bootstrapSet);
  m["admin.hubs.bootstrap.get"] = admin(bootstrapGet);
  m["admin.hubs.bootstrap.delete"] = admin(bootstrapDelete);
}

}  // namespace agentsim
