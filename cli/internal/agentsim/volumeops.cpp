/*
 * Carries out what a user asks of a volume: creating it, running its appliance here, mounting,
 * growing, deleting and restoring it. A handler that changes a live volume does so under the
 * state's lock and publishes the list that changed; refusals leave as a failed Reply or a thrown
 * Failure. Long operations first mark the volume with busy or resizeTo, then release the lock
 * between steps, so the operations that test that mark stay out meanwhile. A Volume reference does
 * not outlive such a gap: the volume is looked up again by id.
 */
#include "agentsim/volumeops.h"

#include <algorithm>
#include <chrono>
#include <format>
#include <regex>
#include <string>

#include "agent/agent.h"
#include "agentsim/appliance.h"
#include "agentsim/keys.h"
#include "agentsim/mount.h"
#include "agentsim/volumes.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;

namespace {

constexpr std::int64_t kMaxGiB = 65536;

Failure failure(std::string message) { return Failure({kFailed, std::move(message), nullptr}); }
Failure badParams(const std::string& why) { return Failure({kInvalidParams, "invalid params: " + why, nullptr}); }

// True when the server still hears from an appliance that does not count as here. A volume that is
// neither online nor connected is not served elsewhere by this test, so deploy may start it here.
bool servedElsewhere(const Volume& v) { return !servedHere(v) && (v.online || v.connected); }

void requireEngine(const State& s) {
  if (s.engine.status != "Running") throw failure("the engine is not running on this computer; start it first");
}

// Needed because afterSteps releases the lock: the flag keeps a second long operation off the
// volume while the first one pauses.
void requireIdle(const Volume& v) {
  if (v.busy) throw failure("the appliance of " + v.name + " is busy; try again once it is done");
}

void mountHere(Volume& v) {
  v.mounted = true;
  // An iSCSI volume appears as a block device, so it gets a device name and no folder. The
  // remainder keeps the letter from b to u: id 3 gives /dev/sde, id 20 gives /dev/sdb.
  v.mountpoint = v.type == "iscsi" ? "/dev/sd" + std::string(1, static_cast<char>('b' + v.id % 20))
                                   : "/mnt/zorva/" + v.name;
}

void unmount(Volume& v) {
  v.mounted = false;
  v.mountpoint.clear();
}

// The appliance runs here from now on, with the settings saved last.
void startHere(State& s, Volume& v) {
  const auto now = s.now();
  if (v.container.empty()) v.container = "zorva-" + v.name;
  v.local = v.up = v.connected = true;
  v.retired = false;
  v.hostOs = "linux";
  v.online = s.auth.reachable;
  v.offlineSince = s.auth.reachable ? "" : rfc3339(now);
  v.appSince = now;
  v.ran.reset();
}

void tellAppliances(State& s) { s.publish("appliance.changed", applianceList(s)); }

// Long work in steps: each message goes out as appliance.progress, then a
// pause without the lock. Afterwards the volume is looked up again, since
// it may have been deleted meanwhile; a Failure when it was or the agent
// stopped.
Volume& afterSteps(State& s, std::unique_lock<std::mutex>& lk, std::int64_t id, const std::vector<std::string>& steps) {
  for (const auto& message : steps) {
    s.publish("appliance.progress", {{"message", message}});
    const auto step = s.workStep;
    lk.unlock();
    const bool went = s.pause(step);
    lk.lock();
    // The lookup comes before the check for a stop, because clearing busy needs a volume that
    // still exists. On success busy stays set and the lock is held again; the caller clears the
    // flag.
    Volume* v = s.findVolume(id);
    if (!v) throw failure("the volume was deleted meanwhile");
    if (!went) {
      v->busy = false;
      throw failure("the agent stopped before " + v->name + " was done");
    }
  }
  return *s.findVolume(id);
}

// The check for a running appliance comes before requireIdle, so asking again for what already
// runs is answered with success, even while another operation has it busy.
Reply deploy(State& s, const json& p) {
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  requireEngine(s);
  if (servedElsewhere(v)) {
    return Reply::fail(kFailed, v.name + " is served by " + hostWord(v.hostOs) + "; move it here instead");
  }
  requireKey(v);
  if (servedHere(v) && v.up) return Reply::ok();
  requireIdle(v);
  v.busy = true;
  const std::int64_t id = v.id;
  // From here on w stands for the volume; v may dangle, as the list can have changed during the
  // pauses. The message is built from v.name before the first pause.
  Volume& w = afterSteps(s, lk, id, {"Starting the appliance for " + v.name + "…"});
  w.busy = false;
  startHere(s, w);
  tellAppliances(s);
  return Reply::ok();
}

// Differs from deploy in needing the other side: the server must still hear from the serving
// computer, since its unsent writes are uploaded before the appliance starts here.
Reply move(State& s, const json& p) {
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  requireEngine(s);
  if (servedHere(v) && v.up) return Reply::ok();
  if (!v.online) {
    return Reply::fail(kFailed, "the computer that serves " + v.name + " does not answer the server");
  }
  requireKey(v);
  requireIdle(v);
  v.busy = true;
  const std::string name = v.name, there = hostWord(v.hostOs);
  Volume& w = afterSteps(s, lk, v.id,
                         {"Waiting for " + there + " to upload what " + name + " still holds…",
                          "Starting the appliance for " + name + " here…"});
  w.busy = false;
  startHere(s, w);
  tellAppliances(s);
  return Reply::ok();
}

// Serves a stopped appliance too: servedHere does not look at up, and startHere sets it. The
// container and, when given, the name must match the volume, so a stale request does not hit
// another one.
Reply restart(State& s, const json& p) {
  const std::string container = textParam(p, "container").value_or("");
  const auto name = textParam(p, "name");
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  if (container != v.container) throw badParams("container is not the appliance of volume " + std::to_string(v.id));
  if (name && *name != v.name) throw badParams("name is not the name of volume " + std::to_string(v.id));
  if (!servedHere(v)) return Reply::fail(kFailed, "the appliance of " + v.name + " does not run on this computer");
  requireEngine(s);
  requireKey(v);
  requireIdle(v);
  v.busy = true;
  Volume& w = afterSteps(s, lk, v.id, {"Restarting " + container + "; its uploads finish first…"});
  w.busy = false;
  startHere(s, w);
  tellAppliances(s);
  return Reply::ok();
}

// Mount options the desktop program may pass; any other value is refused
// before it could reach a mount command.
void checkOption(const json& p, const char* key, std::initializer_list<const char*> allowed) {
  // An absent option passes, and the loop's return is the way out for a listed value; a non-text
  // value already fails in textParam.
  const auto value = textParam(p, key);
  if (!value) return;
  for (const char* a : allowed) {
    if (*value == a) return;
  }
  throw badParams(std::string(key) + " \"" + *value + "\" is not one of the choices");
}

// A view is read from the vault through the engine, not the appliance.
Reply attachView(State& s, Volume& v, const std::string& name) {
  auto it = std::find_if(v.views.begin(), v.views.end(), [&](const View& w) { return w.name == name; });
  if (it == v.views.end()) return Reply::fail(kFailed, v.name + " has no view named " + name);
  if (!it->open) return Reply::fail(kFailed, "the view " + name + " of " + v.name + " is released; open it again first");
  requireEngine(s);
  if (it->mounted) return Reply::ok();
  it->mounted = true;
  s.publish("mount.changed", mountList(s));
  return Reply::ok();
}

Reply attach(State& s, const json& p) {
  checkOption(p, "vers", {"4.1", "4.0", "3"});
  checkOption(p, "sec", {"sys", "krb5", "krb5i", "krb5p"});
  checkOption(p, "mode", {"password", "krb5"});
  checkOption(p, "fstype", {"ext4", "ext3", "xfs", "none"});
  const auto viewName = textParam(p, "view");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  requireKey(v);
  // A view branches off here, past the resize and appliance checks below, since it needs the
  // engine but no appliance.
  if (viewName) return attachView(s, v, *viewName);
  if (v.resizeTo > 0) return Reply::fail(kFailed, v.name + " is being resized; it is mounted again when that is done");
  if (!servedHere(v) || !v.up) {
    return Reply::fail(kFailed, "the appliance of " + v.name + " does not run on this computer; start it first");
  }
  if (v.mounted) return Reply::ok();
  mountHere(v);
  s.publish("mount.changed", mountList(s));
  return Reply::ok();
}

Reply detach(State& s, const json& p) {
  const auto name = textParam(p, "name");
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(p);
  if (name && *name != v.name) throw badParams("name is not the name of volume " + std::to_string(v.id));
  if (!v.mounted) return Reply::ok();
  unmount(v);
  s.publish("mount.changed", mountList(s));
  return Reply::ok();
}

// Grows a volume to a whole number of GiB above its present size; 10 GiB to 10 GiB is refused as
// much as a smaller size. The lock is dropped in the pause of each step, with resizeTo above zero
// telling attach, freeSpace, removeVolume and a second resize to refuse.
Reply resize(State& s, const json& p) {
  const std::int64_t to = requireInt(p, "size_bytes");
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  if (to <= 0 || to % kGiB != 0) throw badParams("size_bytes must be a whole number of GiB");
  if (to / kGiB > kMaxGiB) throw badParams("size_bytes is above 65536 GiB");
  if (v.resizeTo > 0) return Reply::fail(kFailed, "a resize of " + v.name + " is already running");
  if (to <= v.sizeBytes) {
    return Reply::fail(kFailed, v.name + " is " + std::to_string(v.sizeBytes / kGiB) + " GiB; a volume only grows");
  }
  requireKey(v);
  const std::int64_t id = v.id;
  v.resizeTo = to;
  bool remount = false;
  // Five steps, each told through the volume record's resize record; the
  // mount is away while the filesystem grows.
  for (int step = 1; step <= 5; ++step) {
    Volume* w = s.findVolume(id);
    if (!w) return Reply::fail(kFailed, "the volume was deleted while it grew");
    w->resizeStep = step;
    if (step == 4 && w->mounted) {
      unmount(*w);
      remount = true;
      s.publish("mount.changed", mountList(s));
    }
    s.publish("volumes.changed", volumeList(s));
    const auto pause = s.workStep;
    lk.unlock();
    const bool went = s.pause(pause);
    lk.lock();
    if (!went) {
      // sizeBytes is written after the last step, so a stop here leaves the volume at its old
      // size; clearing both fields lets a later resize begin.
      if (Volume* x = s.findVolume(id)) x->resizeTo = x->resizeStep = 0;
      return Reply::fail(kFailed, "the agent stopped before the resize was done");
    }
  }
  Volume* w = s.findVolume(id);
  if (!w) return Reply::fail(kFailed, "the volume was deleted while it grew");
  w->sizeBytes = to;
  w->resizeTo = w->resizeStep = 0;
  // The appliance may have gone during the pauses; then the volume grows but stays unmounted.
  if (remount && servedHere(*w) && w->up) {
    mountHere(*w);
    s.publish("mount.changed", mountList(s));
  }
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok();
}

Reply freeSpace(State& s, const json& p) {
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  if (v.resizeTo > 0) return Reply::fail(kFailed, "a resize of " + v.name + " is running; free up space when it is done");
  if (!servedHere(v) || !v.up) return Reply::fail(kFailed, "the appliance of " + v.name + " does not run on this computer");
  requireKey(v);
  requireIdle(v);
  v.busy = true;
  const std::string name = v.name;
  Volume& w = afterSteps(s, lk, v.id,
                         {"Uploading what " + name + " still holds…", "Restarting the appliance of " + name +
                                                                          " without its write cache…"});
  w.busy = false;
  w.activity = Activity::Quiet;
  w.lastWrite = s.now();
  startHere(s, w);
  tellAppliances(s);
  return Reply::ok();
}

Reply removeVolume(State& s, const json& p) {
  std::unique_lock lk(s.mu);
  Volume& v = s.requireVolume(p);
  if (v.resizeTo > 0) return Reply::fail(kFailed, v.name + " is being resized; delete it when that is done");
  requireIdle(v);
  v.busy = true;
  // Its views go with it.
  bool mounted = v.mounted;
  for (auto& w : v.views) {
    mounted = mounted || w.mounted;
    w.mounted = w.open = false;
  }
  if (mounted) {
    unmount(v);
    s.publish("mount.changed", mountList(s));
  }
  const std::int64_t id = v.id;
  const bool local = v.local;
  Volume& w = afterSteps(s, lk, id, {"Waiting for the last writes of " + v.name + " to reach the vault…"});
  // A copy, because the entry in volumes is erased below. Its appliance flags are cleared so that
  // a restored volume comes back idle and without an appliance here.
  DeletedVolume d{w, s.now()};
  d.volume.busy = false;
  d.volume.local = d.volume.up = d.volume.online = d.volume.connected = d.volume.retired = false;
  d.volume.offlineSince.clear();
  d.volume.activity = Activity::Quiet;
  s.deleted.push_back(std::move(d));
  std::erase_if(s.volumes, [id](const Volume& x) { return x.id == id; });
  s.publish("volumes.changed", volumeList(s));
  if (local) tellAppliances(s);
  return Reply::ok();
}

// The agent tells the day as a sentence: the desktop program shows it as is.
std::string destroyAfter(Clock::time_point deletedAt) {
  // Thirty days later, cut down to the day in UTC: a deletion at 2023-11-14T22:13:20Z gives
  // "destroyed after 14 Dec 2023".
  const auto day = std::chrono::floor<std::chrono::days>(deletedAt + std::chrono::hours(24 * 30));
  const std::chrono::year_month_day ymd{day};
  return std::format("destroyed after {} {:%b} {}", static_cast<unsigned>(ymd.day()), ymd.month(),
                     static_cast<int>(ymd.year()));
}

json deletedRecord(const DeletedVolume& d) {
  return {{"id", d.volume.id},
          {"name", d.volume.name},
          {"size_bytes", d.volume.sizeBytes},
          {"deleted_at", rfc3339(d.deletedAt)},
          {"destroy_after", destroyAfter(d.deletedAt)}};
}

// The iterator holds as long as the caller keeps the lock and leaves the list alone. A missing id
// throws instead of returning end(), so restore and purge can use the result directly.
std::vector<DeletedVolume>::iterator requireDeleted(State& s, const json& p) {
  const std::int64_t id = requireInt(p, "volume_id");
  if (!s.auth.signedIn) throw failure("this computer is not signed in");
  auto it = std::find_if(s.deleted.begin(), s.deleted.end(), [id](const DeletedVolume& d) { return d.volume.id == id; });
  if (it == s.deleted.end()) throw failure("no deleted volume has the id " + std::to_string(id));
  return it;
}

Reply deletedList(State& s, const json&) {
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  json list = json::array();
  for (const auto& d : s.deleted) list.push_back(deletedRecord(d));
  return Reply::ok({{"volumes", list}});
}

Reply restore(State& s, const json& p) {
  std::lock_guard g(s.mu);
  auto it = requireDeleted(s, p);
  // A deleted volume's name is free for a new one, so the clash can arise here.
  for (const auto& v : s.volumes) {
    if (v.name == it->volume.name) {
      return Reply::fail(kFailed, "a volume named " + v.name + " exists; delete or rename it first");
    }
  }
  // The record is moved out first and its emptied slot erased after; the id and ports stay its
  // own, as addVolume counts deleted volumes too.
  s.volumes.push_back(std::move(it->volume));
  s.deleted.erase(it);
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok();
}

Reply purge(State& s, const json& p) {
  std::lock_guard g(s.mu);
  s.deleted.erase(requireDeleted(s, p));
  return Reply::ok();
}


// Names become share names, mount points and container names, so only a
// plain word may pass.
const std::regex kName("[A-Za-z0-9][A-Za-z0-9_-]{0,62}");

// intParam runs before the case of off, so a level of the wrong type is refused even there; a
// whole number is ignored and gives 0. Otherwise the ranges are 1 to 9 for deflate, 6 when absent,
// and 1 to 19 for zstd, 3 when absent.
int compressionLevelOf(const json& p, const std::string& compression) {
  const auto level = intParam(p, "compression_level");
  if (compression == "off") return 0;
  const int top = compression == "deflate" ? 9 : 19;
  if (!level) return compression == "deflate" ? 6 : 3;
  if (*level < 1 || *level > top) {
    throw badParams("compression_level of " + compression + " runs from 1 to " + std::to_string(top));
  }
  return static_cast<int>(*level);
}

Reply create(State& s, const json& p) {
  Volume v = volumeFromParams(p);
  std::lock_guard g(s.mu);
  if (!s.auth.signedIn) return Reply::fail(kFailed, "this computer is not signed in");
  v.lastWrite = v.appSince = v.historyFrom = s.now();
  addVolume(s, std::move(v));
  s.publish("volumes.changed", volumeList(s));
  return Reply::ok(volumeRecord(s, s.volumes.back()));
}

}  // namespace

bool servedHere(const Volume& v) { return v.local && !v.retired; }

bool plainName(const std::string& name) { return std::regex_match(name, kName); }

// Builds a Volume from the params alone, without id or ports, which addVolume gives. A missing
// name or presentation_type becomes an empty string and fails its check, and size_bytes is
// required; the others may be left out. It throws before anything in the state is changed.
Volume volumeFromParams(const json& p) {
  const std::string name = textParam(p, "name").value_or("");
  const std::int64_t size = requireInt(p, "size_bytes");
  const std::string type = textParam(p, "presentation_type").value_or("");
  const std::int64_t days = intParam(p, "retention_days").value_or(30);
  const std::string encryption = textParam(p, "encryption").value_or("vault");
  const std::string compression = textParam(p, "compression").value_or("zstd");
  const std::string profile = textParam(p, "writeback_profile").value_or("");
  const std::int64_t store = intParam(p, "storage_target_id").value_or(0);

  if (!plainName(name)) {
    throw badParams("name must be 1 to 63 letters, digits, - or _, beginning with a letter or digit");
  }
  if (size < kGiB || size % kGiB != 0 || size / kGiB > kMaxGiB) {
    throw badParams("size_bytes must be a whole number of GiB from 1 to 65536");
  }
  if (type != "smb" && type != "nfs" && type != "iscsi") throw badParams("presentation_type must be smb, nfs or iscsi");
  // Compared as 64 bits, so a huge value is refused here and not cut by the cast to int further
  // down.
  if (days < 7 || days > 60) throw badParams("retention_days runs from 7 to 60");
  if (encryption != "customer" && encryption != "vault") throw badParams("encryption must be customer or vault");
  if (compression != "zstd" && compression != "deflate" && compression != "off") {
    throw badParams("compression must be zstd, deflate or off");
  }
  const int level = compressionLevelOf(p, compression);
  if (!profile.empty() && profile != "vm" && profile != "files" && profile != "database") {
    throw badParams("writeback_profile must be vm, files or database");
  }

  Volume v;
  v.name = name;
  v.type = type;
  v.sizeBytes = size;
  v.encryption = encryption;
  v.compression = compression;
  v.compressionLevel = level;
  v.writebackProfile = profile;
  v.storageTargetId = store;
  v.container = "zorva-" + name;
  // An eighth of the size, held between 1 and 64 GiB: 100 GiB gives 12.5 GiB, 4 GiB gives 1 GiB
  // and 1024 GiB gives 64 GiB.
  v.cacheBytes = std::clamp<std::int64_t>(size / 8, kGiB, 64 * kGiB);
  v.retentionDays = static_cast<int>(days);
  // The key file is made here at the first start, so this computer has it.
  v.keyHere = true;
  v.chapIssued = type == "iscsi";
  return v;
}

// Call it with mu held. Both checks throw before the list changes. The returned reference can end
// with the next growth of volumes.
Volume& addVolume(State& s, Volume v) {
  const std::int64_t store = v.storageTargetId;
  if (store > 0 && std::none_of(s.stores.begin(), s.stores.end(), [store](const Store& x) { return x.id == store; })) {
    throw failure("no store of this account has the id " + std::to_string(store));
  }
  std::int64_t id = 0;
  // The numbers start one below the first to give: with no volumes at all the new one gets id 1,
  // SMB port 14451 and NFS port 20491. Taking the highest plus one means gaps are not filled.
  int smb = 14450, nfs = 20490;
  auto take = [&](const Volume& x) {
    id = std::max(id, x.id);
    smb = std::max(smb, x.smbPort);
    nfs = std::max(nfs, x.nfsPort);
  };
  for (const auto& x : s.volumes) {
    if (x.name == v.name) throw failure("a volume named " + v.name + " exists already");
    take(x);
  }
  // Deleted volumes count as well, so a restored one finds its id and ports still unshared.
  for (const auto& d : s.deleted) take(d.volume);
  v.id = id + 1;
  v.smbPort = smb + 1;
  v.nfsPort = nfs + 1;
  s.volumes.push_back(std::move(v));
  return s.volumes.back();
}

// The words are made to stand inside a sentence, such as "is served by a Mac".
std::string hostWord(const std::string& os) {
  if (os == "linux") return "Linux";
  if (os == "macos") return "a Mac";
  if (os == "windows") return "Windows";
  return "another computer";
}

void addVolumeOps(Methods& m) {
  m["volumes.create"] = create;
  m["appliance.deploy"] = deploy;
  m["appliance.move"] = move;
  m["appliance.restart"] = restart;
  m["mount.attach"] = attach;
  m["mount.detach"] = detach;
  m["volumes.resize"] = resize;
  m["volumes.free_space"] = freeSpace;
  m["volumes.remove"] = removeVolume;
  m["volumes.deleted.list"] = deletedList;
  m["volumes.deleted.restore"] = restore;
  m["volumes.deleted.purge"] = purge;
}

}  // namespace agentsim
