/*
 * Serves the engine's start and folder move, an appliance's log and the update of older appliance
 * images, all worked out on the shared State. The longer calls run in three stages: check and mark
 * under mu, let workSteps play the progress messages with mu released, then take mu again to store
 * the result and publish it. Between the two locked stages engine.busy holds the engine for start
 * and moveDir, which turn away a second call while it is set. The image check and the update share
 * olderImage, the set of containers whose image is behind.
 */
#include "agentsim/engineops.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agentsim/appliance.h"
#include "agentsim/vm.h"

namespace agentsim {

namespace {

Reply busy() {
  return Reply::fail(kFailed, "the engine is being set up, started, stopped or moved; try again once that is done");
}

// An engine that runs already is a plain success, with no progress and no vm.changed. The busy
// test comes first, so a second start during the first one is refused and does not play the steps
// twice.
Reply start(State& s, const json&) {
  {
    std::lock_guard g(s.mu);
    if (s.engine.busy) return busy();
    if (!s.engine.exists || s.engine.status.empty()) return Reply::fail(kFailed, "the engine is not set up");
    if (s.engine.status == "Running") return Reply::ok();
    s.engine.busy = true;
  }
  if (!s.workSteps("vm.progress", {"Starting the engine…"})) {
    return Reply::fail(kFailed, "the agent stopped before the engine started");
  }
  std::lock_guard g(s.mu);
  // Status and busy are both set before the record is built, under one lock, so that listeners get
  // the finished state.
  s.engine.status = "Running";
  s.engine.busy = false;
  s.publish("vm.changed", vmRecord(s));
  return Reply::ok();
}

// The "/" added to dir keeps siblings apart: "/data/engine2" is not inside "/data/engine", while
// "/data/engine/x" is. dir must come without a trailing slash.
bool inside(const std::string& path, const std::string& dir) {
  return path == dir || path.starts_with(dir + "/");
}

Reply moveDir(State& s, const json& p) {
  // A missing path becomes the empty text and is refused below. Trailing slashes go first, so that
  // "/data/" and "/data" compare as the same folder; a lone "/" is kept.
  std::string path = textParam(p, "path").value_or("");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/') {
    return Reply::fail(kInvalidParams, "invalid params: path must be an absolute folder");
  }
  bool running = false;
  std::string from;
  {
    std::lock_guard g(s.mu);
    if (s.engine.busy) return busy();
    // Copied, because the messages further down name the old folder after mu has been released.
    from = s.engineDir;
    // This test must precede the next one: inside also holds for equal paths and would give the
    // wrong reason.
    if (path == from) return Reply::fail(kFailed, "the engine folder is already " + path);
    if (inside(path, from)) return Reply::fail(kFailed, path + " lies inside the engine folder " + from);
    for (const char* system : {"/proc", "/sys", "/dev", "/run"}) {
      if (inside(path, system)) return Reply::fail(kFailed, path + " cannot hold the engine's files");
    }
    running = s.engine.status == "Running";
    // A running engine is stopped only with the caller's consent, the "stop" parameter; missing
    // counts as no.
    if (running && !boolParam(p, "stop").value_or(false)) {
      return Reply::fail(kFailed, "the engine runs; it must stop to move its folder");
    }
    s.engine.busy = true;
  }
  // Three steps for an engine at rest, five for a running one, which is stopped before the copy
  // and started from the new folder after it.
  std::vector<std::string> messages;
  if (running) messages.push_back("Stopping the engine safely…");
  messages.push_back("Copying the engine's files to " + path + "…");
  messages.push_back("Checking the copy…");
  messages.push_back("Removing the engine's files from " + from + "…");
  if (running) messages.push_back("Starting the engine from " + path + "…");
  if (!s.workSteps("vm.progress", messages)) return Reply::fail(kFailed, "the agent stopped before the move was done");
  std::lock_guard g(s.mu);
  // The new folder counts only once every step has passed. The engine's status is not touched,
  // since the move hands the engine back as it was found.
  s.engineDir = path;
  s.engine.busy = false;
  s.publish("vm.changed", vmRecord(s));
  return Reply::ok({{"path", path}});
}

// Composes the log from the volume's record and answers its last lines. The times all derive from
// appSince, so they stay the same from call to call until that changes.
Reply logs(State& s, const json& p) {
  const std::string container = textParam(p, "container").value_or("");
  const std::int64_t lines = intParam(p, "lines").value_or(80);
  if (container.empty()) return Reply::fail(kInvalidParams, "invalid params: container is required");
  if (lines <= 0) return Reply::fail(kInvalidParams, "invalid params: lines must be above 0");
  std::lock_guard g(s.mu);
  // Points into s.volumes, so it holds only while mu is held, which is until the reply is built.
  const Volume* vol = nullptr;
  for (const auto& v : s.volumes) {
    if (v.local && v.container == container) vol = &v;
  }
  if (!vol) return Reply::fail(kFailed, "no appliance named " + container + " is on this computer");
  const auto t0 = vol->appSince;
  std::vector<std::string> all = {
      rfc3339(t0) + " appliance " + container + " starting (" + vol->type + ")",
      rfc3339(t0) + " cache: " + std::to_string(vol->cacheBytes >> 30) + " GiB at /cache",
      rfc3339(t0) + " vault: connected, history from " + rfc3339(vol->historyFrom),
      rfc3339(t0) + " serving " + vol->name + (vol->type == "iscsi" ? " on port 3260" : vol->type == "nfs" ? " on port " + std::to_string(vol->nfsPort) : " on port " + std::to_string(vol->smbPort)),
  };
  for (int i = 1; i <= 6; ++i) {
    all.push_back(rfc3339(t0 + std::chrono::minutes(10 * i)) + " upload: " + std::to_string(12 * i) +
                  " blocks sent, <none> waiting");
  }
  if (!vol->up) all.push_back(rfc3339(t0) + " stopped");
  // Keeps the tail: 10 entries with lines = 3 skip 7, and fewer entries than asked for skip none.
  // The cast needs the check above that lines is positive.
  const auto skip = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
  json out = json::array();
  for (size_t i = skip; i < all.size(); ++i) out.push_back(all[i]);
  return Reply::ok({{"container", container}, {"lines", out}});
}

// Each volume adds 0 or 1: it counts when it is local and its container is in olderImage. Call it
// with mu held.
std::int64_t behind(const State& s) {
  std::int64_t n = 0;
  for (const auto& v : s.volumes) n += v.local && s.olderImage.count(v.container);
  return n;
}

Reply imageCheck(State& s, const json&) {
  std::lock_guard g(s.mu);
  // A missing engine is no failure of the call: the reply is ok and carries the reason in "error",
  // which is empty otherwise.
  if (!s.engine.exists || s.engine.status.empty()) {
    return Reply::ok({{"behind", 0}, {"error", "the engine is not set up on this computer"}});
  }
  return Reply::ok({{"behind", behind(s)}, {"error", ""}});
}

Reply update(State& s, const json&) {
  // The names are copied under the lock, as the volumes may change while the steps run without it.
  std::vector<std::string> names;
  {
    std::lock_guard g(s.mu);
    if (s.engine.status != "Running") return Reply::fail(kFailed, "the engine is not running");
    for (const auto& v : s.volumes) {
      if (v.local && s.olderImage.count(v.container)) names.push_back(v.container);
    }
  }
  for (const auto& c : names) {
    if (!s.workSteps("appliance.progress", {"Updating " + c + "…"})) {
      return Reply::fail(kFailed, "the agent stopped before " + c + " was updated");
    }
    // This lock ends with each round, before the next workSteps. Each container leaves olderImage
    // as soon as it is done, so a stop halfway keeps the updates made so far.
    std::lock_guard g(s.mu);
    s.olderImage.erase(c);
  }
  std::lock_guard g(s.mu);
  // Sent once after the last container, and also when there was nothing to update.
  s.publish("appliance.changed", applianceList(s));
  return Reply::ok({{"updated", names.size()}});
}

}  // namespace

void addEngineOps(Methods& m) {
  m["vm.start"] = start;
  m["vm.move_dir"] = moveDir;
  m["appliance.logs"] = logs;
  m["appliance.image.check"] = imageCheck;
  m["appliance.update"] = update;
}

}  // namespace agentsim
