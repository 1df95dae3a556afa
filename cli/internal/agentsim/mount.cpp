#include "agentsim/mount.h"

namespace agentsim {

json mountList(const State& s) {
  json list = json::array();
  for (const auto& v : s.volumes) {
    if (v.mounted) list.push_back({{"name", v.name}, {"mountpoint", v.mountpoint}});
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
