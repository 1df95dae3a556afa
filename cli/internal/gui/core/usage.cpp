#include "gui/core/usage.h"

#include <cmath>
#include <format>
#include <limits>

#include "agent/agent.h"
#include "gui/core/state.h"

namespace gui {

namespace {

constexpr double kGiB = 1073741824.0;  // 2^30
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The agent's figures are not ours to trust: a sum or product past the
// 64-bit range saturates instead of wrapping (or, for a double, being
// undefined).
int64_t addClamped(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

int64_t cutClamped(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; anything at or past it does not fit.
  if (v >= 9223372036854775808.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t usedBytes(const nlohmann::json& account, const nlohmann::json& volumes) {
  // A reported 0 is a real figure (an empty plan), not a missing one.
  if (const auto& used = field(account, "used_bytes"); used.is_number()) return agent::num(used);
  if (!volumes.is_array()) return 0;
  int64_t sum = 0;
  for (const auto& v : volumes) sum = addClamped(sum, agent::num(field(v, "size_bytes")));
  return sum;
}

int64_t capacityBytes(const nlohmann::json& account) {
  if (int64_t c = agent::num(field(account, "capacity_bytes")); c > 0) return c;
  if (int64_t p = agent::num(field(account, "purchased_capacity_bytes")); p > 0) return p;
  if (const auto& gb = field(account, "capacity_gb"); gb.is_number()) {
    return cutClamped(gb.get<double>() * kGiB);
  }
  return 0;
}

std::string overageMessage(const nlohmann::json& account) {
  return agent::str(field(field(account, "overage"), "message"));
}

std::string ratioText(const nlohmann::json& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d)) return std::format("{:.1f}", d);
  }
  return agent::str(value);
}

}  // namespace gui
