/*
 * Answers the engine's status, start and stop requests against the engine record in the state.
 * Both long requests have the same shape: check and set busy under the lock, let go of it while
 * workSteps tells progress, then take it again to write the outcome and publish vm.changed. The
 * busy flag is what holds across the unlocked stretch, so a second start or stop is refused while
 * one runs.
 */
#include "agentsim/vm.h"

#include <chrono>
#include <string>
#include <vector>

#include "agentsim/mount.h"

namespace agentsim {

namespace {

Reply busy() {
  return Reply::fail(kFailed, "the engine is being set up or stopped; try again once that is done");
}

Reply status(State& s, const json&) {
  std::lock_guard g(s.mu);
  return Reply::ok(vmRecord(s));
}

Reply prepare(State& s, const json&) {
  std::vector<std::string> steps;
  {
    std::lock_guard g(s.mu);
    if (s.engine.busy) return busy();
    if (s.engine.exists && s.engine.status == "Running") return Reply::ok();
    // Set before the lock is released, so that a second request finds it during the work steps.
    s.engine.busy = true;
    if (s.engine.exists) {
      steps = {"Starting the engine…"};
    } else {
      steps = {"Downloading the engine image (about 600 MB)…", "Unpacking the engine image…",
               "Starting the engine's virtual machine…", "Starting the container runtime…"};
    }
  }
  if (!s.workSteps("vm.progress", steps)) return Reply::fail(kFailed, "the agent stopped before the engine was ready");
  std::lock_guard g(s.mu);
  // The copy overwrites the whole record, so exists, status and busy are set after it; set before,
  // they would be lost.
  s.engine = s.engineReady;
  s.engine.exists = true;
  s.engine.status = "Running";
  s.engine.busy = false;
  s.publish("vm.changed", vmRecord(s));
  return Reply::ok();
}

Reply stopSafely(State& s, const json&) {
  {
    std::lock_guard g(s.mu);
    if (s.engine.busy) return busy();
    if (!s.engine.exists || s.engine.status.empty()) return Reply::fail(kFailed, "the engine is not set up");
    if (s.engine.status != "Running") return Reply::fail(kFailed, "the engine is not running");
    if (!s.engine.held.empty()) return Reply::fail(kFailed, s.engine.held);
    s.engine.busy = true;
  }
  if (!s.workSteps("vm.progress", {"Waiting for the last changes to reach the vault…"})) {
    return Reply::fail(kFailed, "the agent stopped before the engine did");
  }
  {
    std::lock_guard g(s.mu);
    // One reading of the clock for the whole loop gives the appliances stopped together the same
    // appSince.
    const auto now = s.now();
    bool unmounted = false;
    for (auto& v : s.volumes) {
      if (v.mounted) {
        v.mounted = false;
        v.mountpoint.clear();
        unmounted = true;
      }
      if (v.up) {
        v.up = false;
        v.appSince = now;
      }
      // Everything written reached the vault before the stop.
      v.activity = Activity::Quiet;
    }
    if (unmounted) s.publish("mount.changed", mountList(s));
  }
  if (!s.workSteps("vm.progress", {"Stopping the engine…"})) return Reply::fail(kFailed, "the agent stopped before the engine did");
  std::lock_guard g(s.mu);
  s.engine.status = "Stopped";
  s.engine.busy = false;
  s.publish("vm.changed", vmRecord(s));
  return Reply::ok();
}

}  // namespace

// Reads the engine without locking, so the caller holds mu. The busy flag is left out of the
// record.
json vmRecord(const State& s) {
  const Engine& e = s.engine;
  return {
      {"status", e.status}, {"exists", e.exists}, {"held", e.held},     {"stop_says", e.stopSays},
      {"memory", e.memory}, {"cpus", e.cpus},     {"disk", e.disk},     {"docker", e.docker},
      {"limactl", e.limactl}, {"warning", e.warning},
  };
}

void addVm(Methods& m) {
  m["vm.status"] = status;
  m["vm.prepare"] = prepare;
  m["engine.stop_safely"] = stopSafely;
}

}  // namespace agentsim
