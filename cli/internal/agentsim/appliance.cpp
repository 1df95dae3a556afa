/*
 * Lists the appliance containers and removes orphaned ones, working on the shared state. The two
 * list builders take no lock themselves, so the method handlers hold s.mu around them. A removal
 * checks its target, publishes progress, waits one work step with the lock released, then checks
 * again before it erases the orphan and publishes the appliance list.
 */
#include "agentsim/appliance.h"

#include <algorithm>
#include <chrono>

namespace agentsim {

namespace {

// Picks one unit and rounds down: 90 seconds give "1 minute", 47 hours stay "47 hours" and 48
// hours become "2 days". Zero or negative ages read "1 second".
std::string span(std::chrono::seconds d) {
  const auto n = d.count();
  auto words = [](long long k, const char* unit) {
    return std::to_string(k) + " " + unit + (k == 1 ? "" : "s");
  };
  if (n < 60) return words(n < 1 ? 1 : n, "second");
  if (n < 3600) return words(n / 60, "minute");
  if (n < 48 * 3600) return words(n / 3600, "hour");
  return words(n / 86400, "day");
}

}  // namespace

std::string containerStatus(const Volume& v, Clock::time_point now) {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - v.appSince);
  return v.up ? "Up " + span(age) : "Exited (0) " + span(age) + " ago";
}

json applianceList(const State& s) {
  json list = json::array();
  const auto now = s.now();
  for (const auto& v : s.volumes) {
    if (!v.local) continue;
    list.push_back({
        {"container", v.container},
        {"status", containerStatus(v, now)},
        {"retired", v.retired},
        {"offline_since", v.offlineSince},
    });
  }
  return list;
}

namespace {

json orphanList(const State& s) {
  json list = json::array();
  for (const auto& o : s.orphans) list.push_back({{"container", o.container}, {"status", o.status}, {"ports", o.ports}});
  return list;
}

// Stops an appliance that no volume of the account owns, patiently: its
// last writes reach the vault before it goes.
Reply removeOrphan(State& s, const json& params) {
  const std::string container = textParam(params, "container").value_or("");
  if (container.empty()) return Reply::fail(kInvalidParams, "invalid params: container is required");
  std::unique_lock lk(s.mu);
  for (const auto& v : s.volumes) {
    // Volumes count here even when they are not local, so a name that any volume holds is refused.
    if (v.container == container) {
      return Reply::fail(kFailed, container + " is the appliance of " + v.name + "; delete the volume instead");
    }
  }
  auto known = [&] {
    return std::any_of(s.orphans.begin(), s.orphans.end(), [&](const Orphan& o) { return o.container == container; });
  };
  if (!known()) return Reply::fail(kFailed, "no appliance named " + container + " is on this computer");
  s.publish("appliance.progress", {{"message", "Stopping " + container + "…"}});
  // Copied while the lock is held, because the wait below runs without it.
  const auto step = s.workStep;
  lk.unlock();
  const bool went = s.pause(step);
  lk.lock();
  if (!went) return Reply::fail(kFailed, "the agent stopped before " + container + " did");
  // Another request may have removed the same orphan during the wait; the later one then fails
  // here.
  if (!known()) return Reply::fail(kFailed, container + " was removed meanwhile");
  std::erase_if(s.orphans, [&](const Orphan& o) { return o.container == container; });
  // The event carries the local volumes' appliances, not the remaining orphans.
  s.publish("appliance.changed", applianceList(s));
  return Reply::ok();
}

}  // namespace

void addAppliance(Methods& m) {
  m["appliance.list"] = [](State& s, const json&) {
    std::lock_guard g(s.mu);
    return Reply::ok(applianceList(s));
  };
  m["appliance.orphans"] = [](State& s, const json&) {
    std::lock_guard g(s.mu);
    return Reply::ok(orphanList(s));
  };
  m["appliance.remove"] = removeOrphan;
}

}  // namespace agentsim
