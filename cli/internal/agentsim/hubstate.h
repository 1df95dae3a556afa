// The control plane's hubs as the stand-in keeps them: hubs with roles,
// machines waiting for a first build, the running promotion. Long work
// (builds, promotions) is kept as a start time and read against the
// state's clock, so it moves on by itself and tests can step it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agentsim {

struct HubBuildRun {
  std::chrono::system_clock::time_point started;
  std::vector<std::string> phases;
  int failAt = 0;  // the step that fails, counted from 1; 0: none does
  std::string failDetail;
};

struct Hub {
  std::int64_t id = 0;
  std::string name, role = "secondary", address, fingerprint;
  bool enabled = true;
  std::int64_t diskTotalKb = 0, diskFreeKb = 0, dataKb = 0;
  std::optional<double> soldPct;
  std::string state;
  std::string onboardState, onboardDetail;  // "", "running", "ok", "failed"
  std::optional<HubBuildRun> build;
  std::optional<double> replPct;
  std::optional<double> lagS;
  std::int64_t pendingBytes = 0;
  std::optional<double> speedBps, etaS;
  std::optional<std::chrono::system_clock::time_point> lastHealthAt;
  bool lastHealthOk = false;
  std::string lastHealthDetail;
  bool identityOk = true;
  std::int64_t wgPeers = 0, wgPeersRecent = 0;
  bool passFailing = false;
  std::string lastPassDetail, lastPassResult;
  bool primaryAccess = false;  // the primary's shell access for builds
  std::string retiringStep;
};

// A machine with a provisioning key for a first build.
struct HubMachine {
  std::string address, key, name;
  bool revoked = false;  // built: its key is gone
  std::optional<HubBuildRun> build;
  std::string hubName;  // the hub the build registered
};

struct HubPromotion {
  std::string state;  // "", "running", "ok", "failed"
  std::string site, detail;
  std::int64_t siteId = 0;
  bool tooFar = false;
  std::chrono::system_clock::time_point started, finished;
};

struct Hubs {
  std::vector<Hub> list;
  std::int64_t lastId = 0;
  std::map<std::string, HubMachine> machines;  // by address
  HubPromotion promotion;
  // Bumped to give the machine at an address a new SSH host key.
  std::map<std::string, int> keyGeneration;
  std::string onboardKeyError;  // set: admin.hubs.onboard_key fails with it
  bool apiKeyReadable = true;
};

}  // namespace agentsim
