/*
 * Holds the tables of history tiers and ready-made policies, and converts a policy between its six
 * numbers, its comma-separated text and the wording shown to the user. A policy's position i
 * belongs to row i of tiers(), so the presets, the parser, the point counts and the menus all rely
 * on the same order. Both tables are built on first use and then shared unchanged.
 */
#include "gui/core/policytexts.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "gui/core/points.h"
#include "gui/core/theme.h"

namespace gui {

namespace {

// One part of the text form: a non-negative number at its start, cut toward
// zero. Infinity, NaN and numbers beyond int64 are refused rather than
// clamped: such a policy is a typo or garbage, not a wish.
std::optional<int64_t> parseTier(std::string_view part) {
  const std::string t = trimSpace(part);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars reads a minus sign but not a plus sign.
  if (first != last && *first == '+') ++first;
  double d = 0;
  // The end of the number need not be the end of the part: "30 days" gives 30, and "2.9" gives 2
  // after the cast.
  auto [end, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec != std::errc() || end == first) return std::nullopt;
  // from_chars accepts "inf" and "nan", and NaN would slip through both comparisons, hence the
  // explicit test.
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // Must precede the cast, which is undefined for a double out of range. The largest int64 rounds
  // up to 2^63 as a double, so the bound itself is refused.
  if (d >= 9223372036854775808.0) return std::nullopt;  // 2^63
  return static_cast<int64_t>(d);
}

}  // namespace

const std::array<TierDef, 6>& tiers() {
  // The last number in a row is the points per unit in thousandths: a minute of every second is 60
  // points, so 60000. Reordering rows would change the meaning of stored numbers.
  static const std::array<TierDef, 6> table{{
      {"every second", "minutes", colours::kTierSecond,
       {{0, "not kept"}, {60, "1 hour"}, {360, "6 hours"}, {720, "12 hours"}, {1440, "24 hours"}, {2880, "48 hours"}},
       60000},
      {"every minute", "hours", colours::kTierMinute,
       {{0, "not kept"}, {6, "6 hours"}, {12, "12 hours"}, {24, "24 hours"}, {48, "2 days"}, {72, "3 days"}},
       60000},
      {"every hour", "days", colours::kTierHour,
       {{0, "not kept"}, {1, "1 day"}, {3, "3 days"}, {7, "7 days"}, {14, "14 days"}, {30, "30 days"}},
       24000},
      {"every day", "weeks", colours::kTierDay,
       {{0, "not kept"}, {1, "1 week"}, {2, "2 weeks"}, {4, "4 weeks"}, {8, "8 weeks"}, {12, "12 weeks"}},
       7000},
      {"every week", "months", colours::kTierWeek,
       {{0, "not kept"}, {1, "1 month"}, {3, "3 months"}, {6, "6 months"}, {12, "12 months"}, {24, "24 months"}},
       4345},
      {"every month", "years", colours::kTierMonth,
       {{0, "not kept"}, {1, "1 year"}, {2, "2 years"}, {3, "3 years"}, {5, "5 years"}, {10, "10 years"}},
       12000},
  }};
  return table;
}

const std::array<Preset, 4>& presets() {
  // Each number counts in its tier's unit: Light is 60 minutes, 12 hours, 3 days, 1 week, 1 month
  // and no years.
  static const std::array<Preset, 4> table{{
      {"No history",
       {0, 0, 0, 0, 0, 0},
       "No history beyond the minimum: one restore point a day is kept for the volume's retention days, and "
       "anything written stays restorable until its protection ends. Nothing else is kept \u2014 this is "
       "ordinary storage with an offsite copy."},
      {"Light", {60, 12, 3, 1, 1, 0}, "An hour of per-second history. For data that is reproducible."},
      {"Standard", kStandard,
       "Half a day of per-second history, a day of per-minute, a week of per-hour. Right for most volumes."},
      {"Extended",
       {2880, 72, 30, 12, 12, 3},
       "Two days of per-second history and a month of per-hour. For changes that might go unnoticed for weeks."},
  }};
  return table;
}

// All six numbers must match; a single changed one gives "Custom".
std::string policyName(const Policy& p) {
  for (const auto& preset : presets()) {
    if (preset.policy == p) return preset.name;
  }
  return "Custom";
}

// "pinned 11 Oct 09:30" in local time; month names stay English like the
// rest of the program.
std::string pinLabel(Instant at) {
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floors to the second, and the format drops the seconds, so 09:30:59 shows as 09:30.
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(at)));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "pinned %d %s %02d:%02d", tm.tm_mday, months[static_cast<size_t>(tm.tm_mon)],
                tm.tm_hour, tm.tm_min);
  return buf;
}

std::optional<Policy> parsePolicy(std::string_view text) {
  const std::string t = trimSpace(text);
  Policy p{};
  size_t start = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t comma = t.find(',', start);
    const bool last = i + 1 == p.size();
    // Six parts exactly: a comma after the last, or none before it, fails.
    if (last != (comma == std::string::npos)) return std::nullopt;
    // An empty part, as in "1,,3,1,1,0", is refused by parseTier.
    auto v = parseTier(std::string_view(t).substr(start, last ? std::string::npos : comma - start));
    if (!v) return std::nullopt;
    p[i] = *v;
    // After the last part comma is npos and the sum wraps to 0, which is harmless as the loop ends
    // there.
    start = comma + 1;
  }
  return p;
}

std::string formatPolicy(const Policy& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(p[i]);
  }
  return out;
}

std::string tierPoints(int tier, int64_t value) {
  if (value == 0 || tier < 0 || tier >= static_cast<int>(tiers().size())) return "\u2014";
  const int64_t milli = tiers()[static_cast<size_t>(tier)].milliPoints;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The test before the multiplication keeps it from overflowing; larger values show the int64
  // maximum. Adding 500 rounds to nearest: 12 months of weekly points are 52140 thousandths, then
  // 52640 / 1000 = 52.
  const int64_t points = value > (kMax - 500) / milli ? kMax : (value * milli + 500) / 1000;
  return thousands(points) + " pts";
}

TierMenu tierMenu(int tier, int64_t value) {
  TierMenu menu;
  if (tier < 0 || tier >= static_cast<int>(tiers().size())) return menu;
  const TierDef& def = tiers()[static_cast<size_t>(tier)];
  int selected = -1;
  for (const TierChoice& c : def.choices) {
    if (c.n == value) selected = static_cast<int>(menu.items.size());
    menu.items.emplace_back(c.label);
  }
  // A value outside the fixed choices gets its own entry at the end, so the menu can still show
  // it: 90 in the first tier adds "90 minutes" and selects index 6.
  if (selected < 0) {
    selected = static_cast<int>(menu.items.size());
    menu.items.push_back(std::to_string(value) + " " + def.unit);
  }
  menu.selected = selected;
  return menu;
}

std::string lockWarning(int64_t days) {
  const char* unit = days == 1 ? "day" : "days";
  const std::string d = std::to_string(days);
  return "Every version is locked for " + d + " " + unit +
         " after it is written, so a shorter policy frees space gradually and even \u201cno history\u201d keeps the "
         "last " +
         d + " " + unit + ".";
}

}  // namespace gui
