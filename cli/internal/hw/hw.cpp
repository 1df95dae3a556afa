#include "hw/hw.h"

#include <cstdio>

namespace hw {

std::string GB(int64_t bytes) {
  const double x = static_cast<double>(bytes) / 1e9;
  char buf[64];
  // printf rounds halves to even, which is the rounding wanted here.
  std::snprintf(buf, sizeof buf, (x > 0 && x < 1) ? "%.1f GB" : "%.0f GB", x);
  return buf;
}

}  // namespace hw
