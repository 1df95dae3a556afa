/*
 * Fills a fresh state with one of six starting situations. loadScenario picks the one asked for
 * and holds the state's lock during the whole fill, so the helpers do not lock. The user scenario
 * is the base that admin, unreachable and no-engine change afterwards; signed-out and many are put
 * together on their own. Order counts: sign-in and volumes come first, because the account's usage
 * and the tokens' ids are worked out from them. Times are set relative to the state's start, so
 * the data looks equally old whenever it is loaded.
 */
#include "agentsim/scenarios.h"

#include <unistd.h>
#include "agent/agent.h"
#include "agentsim/admin.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "agentsim/hubs.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

// Each scenario builds on a signed-in user with a running engine and a few
// volumes of each kind, then changes what makes it different.
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Sizes are in GiB here; makeVolume turns them into bytes.
struct VolumeSpec {
  std::string name, type;
  std::int64_t sizeGiB;
  std::int64_t usedGiB, historyGiB;
};

// Builds a stopped, unmounted volume that the caller then changes. The id comes from the number of
// volumes already in the state, so each volume must be added before the next is made, or two would
// share an id and ports. The first gets id 1, SMB port 14451 and NFS port 20491.
Volume makeVolume(State& s, const VolumeSpec& spec) {
  Volume v;
  v.id = static_cast<std::int64_t>(s.volumes.size()) + 1;
  v.name = spec.name;
  v.type = spec.type;
  v.sizeBytes = spec.sizeGiB * kGiB;
  v.usedBytes = spec.usedGiB * kGiB;
  v.historyBytes = spec.historyGiB * kGiB;
  v.container = "zorva-" + spec.name;
  v.smbPort = static_cast<int>(14450 + v.id);
  v.nfsPort = static_cast<int>(20490 + v.id);
  // An eighth of the volume, at most 64 GiB: 500 GiB gives 62.5, and from 512 GiB on the cap
  // holds.
  v.cacheBytes = std::min<std::int64_t>(v.sizeBytes / 8, 64 * kGiB);
  // Spread by id so that the volumes differ: id 1 was written 10 minutes before the start and has
  // 80 days of history, id 2 17 minutes and 100 days. The oldest mark below, under 22 days old,
  // thus lies within the history.
  v.lastWrite = s.started - minutes(3 + 7 * v.id);
  v.historyFrom = s.started - hours(24 * (60 + 20 * v.id));
  // A few marks, odd seconds as a person would make them.
  const auto mark = [&](Clock::time_point at, std::string label, bool forGood) {
    // Left empty for a mark kept for good; otherwise the mark ends retentionDays after its own
    // second, not after today.
    std::optional<Clock::time_point> until;
    if (!forGood) until = at + hours(24 * v.retentionDays);
    v.marks.push_back({at, std::move(label), until});
  };
  mark(s.started - hours(24 * 2 + 3) - minutes(14) - seconds(7), "before the upgrade", false);
  mark(s.started - hours(24 * 9 + 5) - minutes(2) - seconds(41), "", false);
  mark(s.started - hours(24 * 21 + 16) - minutes(40), "quarter close", true);
  return v;
}

// "20261011-093000", the form of a default view name.
std::string compactUtc(Clock::time_point t) {
  const std::string r = rfc3339(t);
  // Cuts by position, so it depends on rfc3339 giving exactly "2026-10-11T09:30:00Z".
  return r.substr(0, 4) + r.substr(5, 2) + r.substr(8, 2) + "-" + r.substr(11, 2) + r.substr(14, 2) + r.substr(17, 2);
}

// Served by this computer's appliance, which has run for a while.
void runHere(Volume& v, Clock::time_point since) {
  // Sets the serving side only; a volume may run here without being mounted, so mount is a
  // separate step.
  v.local = v.up = v.online = v.connected = true;
  v.hostOs = "linux";
  v.appSince = since;
}

void mount(Volume& v) {
  v.mounted = true;
  // An iSCSI volume appears as a disk, the others as a folder. The letter runs from b to u: id 5
  // becomes /dev/sdg.
  v.mountpoint = v.type == "iscsi" ? "/dev/sd" + std::string(1, static_cast<char>('b' + v.id % 20))
                                   : "/mnt/zorva/" + v.name;
}

// signedOut replaces the first entry by its position and noKerberos finds its entry by name, so
// kvm must stay first and the name kerberos must stay as it is.
std::vector<PreflightCheck> checksOfSetUpComputer() {
  return {
      {"kvm", "/dev/kvm is present and this user may use it", true, ""},
      {"memory", "16 GiB in this computer; the engine takes 8 GiB", true, ""},
      {"disk", "412 GB free where the engine keeps its files; 40 GB needed", true, ""},
      {"smb", "mount.cifs is installed", true, ""},
      {"nfs", "mount.nfs is missing, so NFS volumes cannot be mounted", false,
       "sudo apt install nfs-common"},
      {"iscsi", "iscsiadm is installed and iscsid runs", true, ""},
      {"kerberos", "realm HARBOUR.LAN in /etc/krb5.conf; a ticket for sam@HARBOUR.LAN is held", true, ""},
  };
}

// The check is there, and fails: nothing is set up for a realm.
void noKerberos(State& s) {
  for (auto& c : s.preflight) {
    if (c.name == "kerberos") c = {"kerberos", "no realm in /etc/krb5.conf, so no ticket can be had", false,
                                   "sudo apt install krb5-user"};
  }
}

// The 8 GiB and 4 CPUs repeat constants that hw.cpp keeps for itself; change both together, or
// hw.status will disagree with the engine's record.
Engine runningEngine() {
  Engine e;
  e.exists = true;
  e.status = "Running";
  e.memory = "8 GiB";
  e.cpus = "4";
  e.disk = "96 GiB";
  e.docker = "running";
  e.limactl = "ready";
  return e;
}

Auth signedInAs(bool admin) {
  Auth a;
  a.signedIn = true;
  a.isAdmin = admin;
  a.email = admin ? "robin@example.com" : "sam@example.com";
  a.api = defaultApi();
  a.tenant = "harbour-design";
  a.tokenId = 41;
  a.purchasedCapacityBytes = 2 * kTiB;
  return a;
}

// Needs s.auth and s.volumes filled before it is called. History counts as usage as well as live
// data: the six volumes of the user scenario come to 1169 GiB, of which projects gives 212 + 48.
// Deleted volumes are not counted.
Account teamAccount(const State& s) {
  Account a;
  a.plan = "team";
  a.email = s.auth.email;
  for (const auto& v : s.volumes) a.usedBytes += v.usedBytes + v.historyBytes;
  a.capacityBytes = a.purchasedCapacityBytes = s.auth.purchasedCapacityBytes;
  // Divided as whole numbers before the cast, so a part of a GiB is dropped; 2 TiB gives 2048.
  a.capacityGB = static_cast<double>(a.capacityBytes / kGiB);
  a.preservable = true;
  return a;
}

void fewVolumes(State& s) {
  const auto t0 = s.started;

  Volume projects = makeVolume(s, {"projects", "smb", 500, 212, 48});
  projects.encryption = "customer";
  projects.writebackProfile = "files";
  projects.compressionRatio = 1.62;
  projects.dedupRatio = 2.4;
  runHere(projects, t0 - hours(27));
  mount(projects);
  // Looked into before: one view still open, one released, a copy made
  // from that second and a mark deleted since.
  const auto cleanup = t0 - hours(24 * 3 + 4) - minutes(12);
  projects.views.push_back({"before-cleanup", cleanup, true, false});
  // The name and the second are worked out from the same offset. Change both together, or the
  // default-style name would tell another time than the view shows.
  projects.views.push_back({"tt-" + compactUtc(t0 - hours(24 * 6) - minutes(31)), t0 - hours(24 * 6) - minutes(31),
                            false, false});
  projects.deletedMarks.push_back({t0 - hours(24 * 4 + 7) - minutes(3) - seconds(19), "old draft",
                                   t0 + hours(24 * 3)});
  s.recoveries.push_back({++s.lastRecoveryId, projects.id, "projects-before-cleanup", cleanup, t0 - hours(2), projects});
  s.volumes.push_back(projects);

  Volume photos = makeVolume(s, {"photos", "smb", 300, 188, 12});
  photos.compression = "deflate";
  photos.compressionLevel = 6;
  photos.compressionRatio = 1.04;
  photos.activity = Activity::Uploading;
  runHere(photos, t0 - hours(27));
  mount(photos);
  s.volumes.push_back(photos);

  Volume builds = makeVolume(s, {"builds", "nfs", 200, 61, 90});
  builds.writebackProfile = "files";
  builds.compressionRatio = 2.8;
  builds.dedupRatio = 3.1;
  runHere(builds, t0 - hours(5));
  mount(builds);
  s.volumes.push_back(builds);

  // Set aside: its container is here but stopped.
  Volume archive = makeVolume(s, {"archive", "nfs", 400, 350, 20});
  archive.compression = "off";
  archive.compressionLevel = 0;
  archive.dedupRatio = 1.2;
  archive.local = true;
  archive.appSince = t0 - hours(50);
  s.volumes.push_back(archive);

  Volume vmstore = makeVolume(s, {"vmstore", "iscsi", 250, 140, 35});
  vmstore.writebackProfile = "vm";
  vmstore.compressionRatio = 1.35;
  vmstore.dedupRatio = 1.9;
  vmstore.activity = Activity::Uploading;
  // A target 50 GiB above the present size of 250 GiB.
  vmstore.resizeTo = 300 * kGiB;
  runHere(vmstore, t0 - hours(3));
  mount(vmstore);
  s.volumes.push_back(vmstore);

  // Moved to a Mac; the old container stays here, retired.
  Volume ledger = makeVolume(s, {"ledger", "iscsi", 20, 9, 4});
  ledger.writebackProfile = "database";
  ledger.compressionRatio = 1.5;
  // up stays false: the volume is online, but on the other computer, so it takes no room in this
  // engine.
  ledger.local = ledger.retired = true;
  ledger.appSince = t0 - hours(80);
  ledger.hostOs = "macos";
  ledger.online = ledger.connected = true;
  // Its key was made on the Mac, so this computer needs it pasted.
  ledger.encryption = "customer";
  // Lets the key-needed answer be seen: requireKey refuses a customer-encrypted volume while its
  // key is not here.
  ledger.keyHere = false;
  s.volumes.push_back(ledger);

  // Gets id 7 but goes to the deleted list and not to volumes, so it must be the last one made:
  // another makeVolume after it would give 7 again.
  Volume scans = makeVolume(s, {"old-scans", "smb", 50, 31, 6});
  // The default would be 52 minutes before the start, which is later than the deletion three days
  // ago.
  scans.lastWrite = t0 - hours(24 * 9);
  s.deleted.push_back({scans, t0 - hours(24 * 3)});
}

void ownStores(State& s) {
  // The tests count on two stores with the verified one first.
  s.stores = {
      {1, "studio-archive", "aws", "harbour-blocks", "https://s3.eu-central-1.amazonaws.com", "verified"},
      {2, "nas-minio", "minio", "zorva", "http://192.168.1.40:9000", "unreachable"},
  };
  // No volume of this scenario has this container name or these ports, which makeVolume would give
  // to id 49.
  s.orphans = {{"zorva-render-old", "Up 3 days", "14499, 20499"}};
}

void manyVolumes(State& s) {
  static const char* const kTypes[] = {"smb", "nfs", "iscsi"};
  static const char* const kOs[] = {"windows", "macos", "linux"};
  for (int i = 1; i <= 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "vol-%03d", i);
    const std::int64_t size = 10 + (i * 37) % 490;
    // All whole-number arithmetic, so each run gives the same volumes. For i = 1 the size is 10 +
    // 37 = 47 GiB, used is 47 * 21 / 100 = 9, history is 47 * 1 / 10 = 4 and the type is nfs.
    // Sizes stay within 10 to 499 GiB, usage stays below 90 percent, and every ninth volume has no
    // history.
    Volume v = makeVolume(s, {name, kTypes[i % 3], size, size * (20 + i % 70) / 100, size * (i % 9) / 10});
    v.compressionRatio = i % 5 == 0 ? 0 : 1.1 + (i % 17) / 10.0;
    v.dedupRatio = i % 4 == 0 ? 0 : 1.2 + (i % 13) / 10.0;
    // Over 200 volumes this gives 86 running and mounted, 29 running but not mounted, 29 stopped
    // here, 28 online on another computer and 28 running nowhere. The 115 running here must stay
    // below the 128 that hw.cpp lets the engine hold, since a test expects room for one more.
    switch (i % 7) {
      case 0:
      case 1:
      case 2:
        runHere(v, s.started - hours(1 + i % 40));
        mount(v);
        if (i % 7 == 1) v.activity = Activity::Uploading;
        break;
      case 3:
        runHere(v, s.started - hours(2));
        break;
      case 4:
        v.local = true;
        v.appSince = s.started - hours(6 + i % 30);
        break;
      case 5:
        // The same remainder picks the type, so here smb goes with windows, nfs with macos and
        // iscsi with linux.
        v.hostOs = kOs[i % 3];
        v.online = v.connected = true;
        break;
      default:
        break;  // not running anywhere
    }
    // Number 17 runs here unmounted and is to grow from 149 to 199 GiB.
    if (i == 17) v.resizeTo = v.sizeBytes + 50 * kGiB;
    // 23 leaves 2 when divided by 7, so the volume with the write stop is one that is running and
    // mounted.
    if (i == 23) {
      v.writeStopMessage = "the plan's capacity is reached; delete history or buy more room";
      v.writeStopState = "pending_on";
    }
    // v is moved from here on, so every change to it has to come before this line.
    s.volumes.push_back(std::move(v));
  }
}

// The engine's folder and this computer's tokens: the app's, the command
// line's (labelled with this computer's short name, as the command makes
// it), a script's and one revoked.
void engineFolder(State& s) {
  s.engineDir = "/home/sam/.local/share/zorva/engine";
  s.engineFilesBytes = 40 * kGiB;
}

// Needs s.auth filled first: the ids count up from the signed-in token, 41 to 44.
void accountTokens(State& s) {
  char host[256] = {};
  // One byte less than the zeroed buffer, so the text is terminated even if the name was cut. On
  // failure the name is empty and the label is just "cli:".
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string shortName(host);
  // Without a dot find gives npos and the whole name stays; "studio.lan" becomes "studio".
  shortName = shortName.substr(0, shortName.find('.'));
  const auto t0 = s.started;
  auto at = [](Clock::time_point t) { return rfc3339(t); };
  s.tokens = {
      {s.auth.tokenId, "desktop", "active", at(t0 - hours(24 * 40)), at(t0 + hours(24 * 50)), ""},
      {s.auth.tokenId + 1, "cli:" + shortName, "active", at(t0 - hours(24 * 40)), "", ""},
      {s.auth.tokenId + 2, "backup script on nas", "active", at(t0 - hours(24 * 12)), at(t0 + hours(24 * 78)), ""},
      {s.auth.tokenId + 3, "old laptop", "revoked", at(t0 - hours(24 * 200)), at(t0 - hours(24 * 110)),
       at(t0 - hours(24 * 120))},
  };
}

// Sign-in and volumes must be in place before teamAccount and accountTokens read them. identity
// and engineReady get the same values as auth and engine, and stay filled in the scenarios that
// clear those two.
void user(State& s, bool admin) {
  s.auth = s.identity = signedInAs(admin);
  s.engine = s.engineReady = runningEngine();
  fewVolumes(s);
  ownStores(s);
  s.account = teamAccount(s);
  s.preflight = checksOfSetUpComputer();
  engineFolder(s);
  accountTokens(s);
  // These are container names, as makeVolume forms them for projects and builds.
  s.olderImage = {"zorva-projects", "zorva-builds"};
}

// Signed in on a computer whose engine is not set up yet: the volumes run
// elsewhere or nowhere.
void noEngine(State& s) {
  user(s, false);
  // engineReady keeps the finished engine. In the volumes, online, connected and hostOs are left
  // as they were, so those that ran here now look served by some other computer, while archive,
  // which never had them, runs nowhere.
  s.engine = Engine{};
  s.olderImage.clear();
  for (auto& v : s.volumes) {
    v.local = v.up = v.mounted = v.retired = false;
    v.mountpoint.clear();
  }
  s.account.overageMessage = "You use more than your plan holds; the extra is billed at the end of the month.";
  // Replaces the sum that teamAccount made, so it must come after user(): 2048 + 120 = 2168 GiB
  // used, to agree with the overage message.
  s.account.usedBytes = s.account.capacityBytes + 120 * kGiB;
}

void signedOut(State& s) {
  s.identity = signedInAs(false);
  s.identity.tokenId = 0;
  s.identity.purchasedCapacityBytes = 500 * kGiB;
  s.auth = Auth{};
  s.engineReady = runningEngine();
  // Filled by hand, because teamAccount reads s.auth, which is empty in this scenario.
  s.account.plan = "personal";
  s.account.email = s.identity.email;
  s.account.capacityBytes = s.account.purchasedCapacityBytes = 500 * kGiB;
  s.account.capacityGB = 500;
  s.preflight = checksOfSetUpComputer();
  // Position 0 is the kvm check.
  s.preflight[0] = {"kvm", "/dev/kvm is present, but this user may not use it", false,
                    "sudo usermod -aG kvm $USER && newgrp kvm"};
  noKerberos(s);
}

void unreachable(State& s) {
  user(s, false);
  s.auth.reachable = false;
  s.auth.cpMessage = "The control plane at " + s.auth.api +
                     " cannot be reached (connection timed out). Volumes keep working here; their "
                     "changes upload once it answers again.";
  const std::string since = rfc3339(s.started - minutes(25));
  std::string waiting;
  // The appliances stay up and only lose the connection; just the running ones get the time it was
  // lost, 25 minutes before the start.
  for (auto& v : s.volumes) {
    v.online = false;
    if (v.up) v.offlineSince = since;
    // Joins the names as they are found: photos and vmstore upload in the user scenario, so this
    // gives "photos and vmstore". The sentence below needs at least one uploading volume to make
    // sense.
    if (v.up && v.activity == Activity::Uploading) waiting += (waiting.empty() ? "" : " and ") + v.name;
  }
  s.engine.held = "The changes of " + waiting +
                  " cannot reach the vault while the control plane does not answer; the engine can stop once "
                  "they have.";
}

void many(State& s) {
  s.auth = s.identity = signedInAs(false);
  // Raised before teamAccount copies it into the account.
  s.auth.purchasedCapacityBytes = s.identity.purchasedCapacityBytes = 100 * kTiB;
  s.engine = s.engineReady = runningEngine();
  manyVolumes(s);
  s.account = teamAccount(s);
  s.preflight = checksOfSetUpComputer();
  noKerberos(s);
}

}  // namespace

// Keep this list in step with the branches of loadScenario.
std::vector<std::string> scenarioNames() {
  return {"signed-out", "user", "admin", "unreachable", "many", "no-engine"};
}

bool loadScenario(State& s, std::string_view name) {
  std::lock_guard g(s.mu);
  if (name == "signed-out") {
    signedOut(s);
  } else if (name == "user") {
    user(s, false);
  } else if (name == "admin") {
    user(s, true);
    scenarioHubs(s);
    fillAdmin(s);
  } else if (name == "unreachable") {
    unreachable(s);
  } else if (name == "many") {
    many(s);
  } else if (name == "no-engine") {
    noEngine(s);
  } else {
    // Returns before anything was changed, so the state keeps its scenario name too.
    return false;
  }
  s.scenario = std::string(name);
  return true;
}

}  // namespace agentsim
