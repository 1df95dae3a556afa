/*
 * Pins down the policy texts through tables of input and expected result: reading and writing the
 * six numbers, point estimates, tier menus, the lock warning, preset names and pin labels. Each
 * table row is checked in a loop, and the failing input is printed with the mismatch. The cases
 * are independent, except that the pin label test changes the time zone of the whole process and
 * clears it again at its end.
 */
#include "gui/core/policytexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace gui {
namespace {

// Fractions are cut, so "1.9" reads as 1, and text after a number is ignored, so "7days" reads as
// 7. The sign counts before the cut: "-0.5" is refused though it would cut to 0, while "-0"
// passes. 9000000000000000000 still fits int64_t; 1e19 does not.
TEST(ParsePolicy, Cases) {
  const struct {
    const char* text;
    std::optional<Policy> want;
  } cases[] = {
      {"720,24,7,4,6,1", kStandard},
      {"  720, 24,7,4,6,1 \n", kStandard},
      {"1.9,1e2,0,0,0,0", Policy{1, 100, 0, 0, 0, 0}},
      {"+5,0.99,7days,4,6,1", Policy{5, 0, 7, 4, 6, 1}},
      {"-0,0,0,0,0,0", Policy{0, 0, 0, 0, 0, 0}},
      {"9000000000000000000,0,0,0,0,0", Policy{9000000000000000000, 0, 0, 0, 0, 0}},
      {"720,24,7,4,6", std::nullopt},
      {"720,24,7,4,6,1,1", std::nullopt},
      {"720,24,7,4,6,1,", std::nullopt},
      {"720,,7,4,6,1", std::nullopt},
      {"720, ,7,4,6,1", std::nullopt},
      {"720,-24,7,4,6,1", std::nullopt},
      {"720,-0.5,7,4,6,1", std::nullopt},
      {"720,x24,7,4,6,1", std::nullopt},
      {"", std::nullopt},
      {"inf,24,7,4,6,1", std::nullopt},
      {"nan,24,7,4,6,1", std::nullopt},
      {"1e19,24,7,4,6,1", std::nullopt},
      {"1e400,24,7,4,6,1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePolicy(c.text), c.want) << '"' << c.text << '"';
}

TEST(FormatPolicy, RoundTrips) {
  EXPECT_EQ(formatPolicy(kStandard), "720,24,7,4,6,1");
  // 100000 has to be written without digit grouping: "100,000" would add a comma and read back as
  // seven parts.
  for (const Policy& p : {Policy{}, Policy{2880, 72, 30, 12, 12, 3}, Policy{90, 1, 0, 0, 0, 100000}}) {
    auto back = parsePolicy(formatPolicy(p));
    // Stops here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(back.has_value()) << formatPolicy(p);
    EXPECT_EQ(*back, p) << formatPolicy(p);
  }
}

// A tier's value times its points per unit, shown in whole points: 6 in tier 4 is 6 × 4.345 =
// 26.07, so "26 pts". Zero gives a dash instead of "0 pts".
TEST(TierPoints, Cases) {
  const struct {
    int tier;
    int64_t value;
    const char* want;
  } cases[] = {
      {0, 720, "43,200 pts"}, {1, 24, "1,440 pts"}, {2, 7, "168 pts"},   {3, 4, "28 pts"},
      {4, 6, "26 pts"},       {5, 1, "12 pts"},     {4, 1, "4 pts"},     {4, 3, "13 pts"},
      {0, 90, "5,400 pts"},   {0, 20000, "1,200,000 pts"},              {3, 0, "\u2014"},
      {0, 0, "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(tierPoints(c.tier, c.value), c.want) << c.tier << " " << c.value;
}

// Tier 0 counts minutes, so 720 selects "12 hours" at index 3. A value without a choice goes last,
// not in numeric order: "3 weeks" follows "12 weeks". A tier outside 0 to 5 gives no items, and
// the selected 0 then points at nothing.
TEST(TierMenu, TheChoicesWithTheValueSelectedOrAnExtraItem) {
  using Items = std::vector<std::string>;
  const Items seconds{"not kept", "1 hour", "6 hours", "12 hours", "24 hours", "48 hours"};
  const struct {
    int tier;
    int64_t value;
    Items items;
    int selected;
  } cases[] = {
      {0, 720, seconds, 3},
      {0, 0, seconds, 0},
      {0, 90, {"not kept", "1 hour", "6 hours", "12 hours", "24 hours", "48 hours", "90 minutes"}, 6},
      {5, 10, {"not kept", "1 year", "2 years", "3 years", "5 years", "10 years"}, 5},
      {3, 3, {"not kept", "1 week", "2 weeks", "4 weeks", "8 weeks", "12 weeks", "3 weeks"}, 6},
      {6, 1, {}, 0},
      {-1, 1, {}, 0},
  };
  for (const auto& c : cases) {
    const TierMenu m = tierMenu(c.tier, c.value);
    EXPECT_EQ(m.items, c.items) << c.tier << " " << c.value;
    EXPECT_EQ(m.selected, c.selected) << c.tier << " " << c.value;
  }
}

TEST(LockWarning, Cases) {
  const struct {
    int64_t days;
    const char* want;
  } cases[] = {
      {1, "Every version is locked for 1 day after it is written, so a shorter policy frees space gradually and "
          "even \u201cno history\u201d keeps the last 1 day."},
      {2, "Every version is locked for 2 days after it is written, so a shorter policy frees space gradually and "
          "even \u201cno history\u201d keeps the last 2 days."},
      {30, "Every version is locked for 30 days after it is written, so a shorter policy frees space gradually and "
           "even \u201cno history\u201d keeps the last 30 days."},
  };
  for (const auto& c : cases) EXPECT_EQ(lockWarning(c.days), c.want) << c.days;
}

TEST(PolicyName, PresetsByTheirValuesElseCustom) {
  // Would also fail if two presets with different names had the same six numbers.
  for (const auto& preset : presets()) EXPECT_EQ(policyName(preset.policy), preset.name);
  EXPECT_EQ(policyName(kStandard), "Standard");
  EXPECT_EQ(policyName(Policy{}), "No history");
  EXPECT_EQ(policyName(Policy{720, 24, 7, 4, 6, 2}), "Custom");
  EXPECT_EQ(policyName(Policy{721, 24, 7, 4, 6, 1}), "Custom");
}

TEST(PinLabel, DayMonthAndMinuteInLocalTime) {
  // POSIX offsets count westwards, so "XST-2" is two hours ahead of UTC: 07:30Z shows as 09:30,
  // and 23:05Z on 31 December falls on 1 January.
  setenv("TZ", "XST-2", 1);
  tzset();
  const struct {
    const char* utc;
    const char* want;
  } cases[] = {
      {"2026-10-11T07:30:59.9Z", "pinned 11 Oct 09:30"},
      {"2026-12-31T23:05:00Z", "pinned 1 Jan 01:05"},
      {"2026-02-28T21:59:00Z", "pinned 28 Feb 23:59"},
      {"2026-06-01T00:00:00+02:00", "pinned 1 Jun 00:00"},
  };
  for (const auto& c : cases) {
    auto t = parseTime(c.utc);
    ASSERT_TRUE(t) << c.utc;
    EXPECT_EQ(pinLabel(t->at), c.want) << c.utc;
  }
  // The zone is process-wide, so tests that run later would otherwise still see it.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace gui
