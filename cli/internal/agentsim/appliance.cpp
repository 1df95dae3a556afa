#include "agentsim/appliance.h"

#include <chrono>

namespace agentsim {

namespace {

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

void addAppliance(Methods& m) {
  m["appliance.list"] = [](State& s, const json&) {
    std::lock_guard g(s.mu);
    return Reply::ok(applianceList(s));
  };
}

}  // namespace agentsim
