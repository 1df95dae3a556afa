/*
 * Answers two read-only requests from the state: what hardware there is or whether one more
 * appliance fits, and which object stores the account has with the volumes on each. Both handlers
 * take the state's lock themselves; the helpers above them read the state under it and must not
 * lock. CPU, memory and disk sizes are constants, while the engine's status, the count of running
 * appliances and the engine folder come from the state.
 */
#include "agentsim/hw.h"

#include <algorithm>
#include <string>

#include "agent/agent.h"
#include "agentsim/volumeops.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

constexpr std::int64_t kDiskTotal = 1000LL * 1000 * 1000 * 1000;
constexpr std::int64_t kDiskFree = 412LL * 1000 * 1000 * 1000;
constexpr std::int64_t kEngineMemGiB = 8;
constexpr std::int64_t kAppMemMiB = 64;  // what one appliance takes of the engine

// Appliances running here; a stopped one takes none of the engine's memory.
std::int64_t runningHere(const State& s) {
  std::int64_t n = 0;
  // Adds 1 where both conditions hold, else 0.
  for (const auto& v : s.volumes) n += servedHere(v) && v.up;
  return n;
}

json canCreate(const State& s) {
  auto refuse = [](const std::string& message) {
    return json{{"can_create", false}, {"refusal", {{"message", message}}}};
  };
  if (s.engine.status != "Running") return refuse("the engine is not running on this computer; start it first");
  const std::int64_t fit = kEngineMemGiB * 1024 / kAppMemMiB;
  // 8 GiB at 64 MiB each is room for 128, so the 128th appliance still fits and a 129th is
  // refused.
  if (runningHere(s) + 1 > fit) {
    return refuse("the engine's " + std::to_string(kEngineMemGiB) + " GB of memory run at most " +
                  std::to_string(fit) + " appliances, and all of them are taken");
  }
  return {{"can_create", true}};
}

json hardware(const State& s) {
  // A stopped engine shows 0 CPUs and 0 GiB under vm, while engine_cpus and engine_mem_gib keep
  // the configured size.
  const bool runs = s.engine.status == "Running";
  return {{"host", {{"cpus", 8}, {"mem_gib", 16}}},
          {"vm", {{"cpus", runs ? 4 : 0}, {"mem_gib", runs ? kEngineMemGiB : 0}}},
          {"engine_cpus", 4},
          {"engine_mem_gib", kEngineMemGiB},
          {"engine_size_by_hand", false},
          {"os_reserve_cpus", 2},
          {"os_reserve_mem_gib", 4},
          {"running", runningHere(s)},
          {"vm_resizes_at_restart", false},
          {"want_vm_cpus", 4},
          {"want_vm_mem_gib", kEngineMemGiB},
          {"disk",
           {{"path", s.engineDir},
            {"total_bytes", kDiskTotal},
            {"free_bytes", kDiskFree},
            {"used_bytes", s.engineFilesBytes}}}};
}

Reply status(State& s, const json& p) {
  // Absent or null asks for the hardware record, a number for the room check.
  const auto need = intParam(p, "need_bytes");
  std::lock_guard g(s.mu);
  if (!need) return Reply::ok(hardware(s));
  if (*need <= 0) return Reply::fail(kInvalidParams, "invalid params: need_bytes must be above 0");
  return Reply::ok(canCreate(s));
}

Reply stores(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  json list = json::array();
  for (const auto& st : s.stores) {
    // Starts as an empty array, so that a store without volumes gives [] and not null.
    json used = json::array();
    for (const auto& v : s.volumes) {
      if (v.storageTargetId == st.id) used.push_back(v.name);
    }
    list.push_back({{"id", st.id},
                    {"name", st.name},
                    {"provider", st.provider},
                    {"bucket", st.bucket},
                    {"endpoint_url", st.endpoint},
                    {"state", st.state},
                    {"volumes", used}});
  }
  return Reply::ok(list);
}

}  // namespace

void addHardware(Methods& m) {
  m["hw.status"] = status;
  m["stores.list"] = stores;
}

}  // namespace agentsim
