// The retention policy as the agent keeps it (six numbers, the text form
// "720,24,7,4,6,1") and the texts the policy page shows for it: the tiers
// and their choices, the presets, point estimates, the lock warning and the
// label of a pinned moment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/format.h"

namespace gui {

// One value per tier, every second first; 0 keeps nothing in that tier.
using Policy = std::array<int64_t, 6>;

struct TierChoice {
  int64_t n;
  const char* label;
};

struct TierDef {
  const char* every;
  const char* unit;
  const char* dot;
  std::vector<TierChoice> choices;
  int64_t milliPoints;  // points per unit, in thousandths, so 4.345 stays exact
};

// The six tiers, every second first.
const std::array<TierDef, 6>& tiers();

struct Preset {
  const char* name;
  Policy policy;
  const char* description;
};

constexpr Policy kStandard{720, 24, 7, 4, 6, 1};

const std::array<Preset, 4>& presets();
// The preset's name, or "Custom".
std::string policyName(const Policy& p);

std::optional<Policy> parsePolicy(std::string_view text);
std::string formatPolicy(const Policy& p);
std::string tierPoints(int tier, int64_t value);
// A tier's menu for its current value: the choices' labels with the one of
// that value selected, or, for a value no choice has, an extra last item
// "VALUE UNIT", selected.
struct TierMenu {
  std::vector<std::string> items;
  int selected = 0;
};
TierMenu tierMenu(int tier, int64_t value);
std::string lockWarning(int64_t days);
// "pinned 11 Oct 09:30" in local time.
std::string pinLabel(Instant at);

}  // namespace gui
