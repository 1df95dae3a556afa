/*
 * Builds the list of what is mounted from the mounted flags in State, for the mount.state reply
 * and for the mount.changed event that closeView publishes.
 */
#include "agentsim/mount.h"

namespace agentsim {

std::string viewMountName(const Volume& v, const View& w) { return v.name + "-view-" + w.name; }

std::string viewMountpoint(const Volume& v, const View& w) { return "/mnt/zorva/" + viewMountName(v, w); }

// Takes no lock itself, so the caller must hold s.mu.
json mountList(const State& s) {
  json list = json::array();
  for (const auto& v : s.volumes) {
    if (v.mounted) list.push_back({{"name", v.name}, {"mountpoint", v.mountpoint}});
    for (const auto& w : v.views) {
      if (w.mounted) list.push_back({{"name", viewMountName(v, w)}, {"mountpoint", viewMountpoint(v, w)}});
    }
  }
  return list;
}

void addMount(Methods& m) {
  m["mount.state"] = [](State& s, const json&) {
    std::lock_guard g(s.mu);
    return Reply::ok(mountList(s));
  };
}

}  // namespace agentsim
