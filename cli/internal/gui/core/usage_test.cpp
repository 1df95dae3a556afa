/*
 * Runs the usage functions over tables of agent records and compares each result with the wanted
 * figure or text. The rows mix well-formed records with missing, mistyped, negative and huge
 * values, since these functions must answer such input without throwing. A failing row is named by
 * its label or, where the table has none, by its record dumped as JSON.
 */
#include "gui/core/usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using nlohmann::json;

constexpr int64_t GiB = int64_t{1} << 30;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Usage, UsedBytes) {
  // 20 GiB in total, a figure that no row reports as its own used_bytes, so the result shows which
  // source was used.
  const json twoVolumes = json::array({{{"size_bytes", 10 * GiB}}, {{"size_bytes", 10 * GiB}}});
  const struct {
    const char* what;
    json account;
    json volumes;
    int64_t want;
  } cases[] = {
      {"a reported 0 stays 0", {{"used_bytes", 0}}, twoVolumes, 0},
      {"reported figure", {{"used_bytes", 7 * GiB}}, twoVolumes, 7 * GiB},
      {"fraction cut", {{"used_bytes", 7.9}}, twoVolumes, 7},
      {"absent: sum of sizes", json::object(), twoVolumes, 20 * GiB},
      {"text is not a number", {{"used_bytes", "5"}}, twoVolumes, 20 * GiB},
      {"null is not a number", {{"used_bytes", nullptr}}, twoVolumes, 20 * GiB},
      {"no volumes", json::object(), json::array(), 0},
      {"account not an object", json("x"), twoVolumes, 20 * GiB},
      {"items that are not objects count 0",
       json::object(),
       json::array({5, {{"size_bytes", 4}}, "x", nullptr, {{"name", "no size"}}, {{"size_bytes", "9"}}}),
       4},
      {"volume list not a list", json::object(), json{{"size_bytes", 4}}, 0},
      {"sum past 64 bits saturates",
       json::object(),
       json::array({{{"size_bytes", kMax}}, {{"size_bytes", kMax}}}),
       kMax},
  };
  // A numeric used_bytes wins, even 0; anything else falls to the sum, where kMax + kMax stays at
  // kMax.
  for (const auto& c : cases) EXPECT_EQ(gui::usedBytes(c.account, c.volumes), c.want) << c.what;
}

// The three keys are tried in turn. The byte keys must be above 0 to count, while capacity_gb
// counts with whatever sign it has: -0.5 gives -536870912.
TEST(Usage, CapacityBytes) {
  const struct {
    const char* what;
    json account;
    int64_t want;
  } cases[] = {
      {"capacity_bytes first", {{"capacity_bytes", 100}, {"purchased_capacity_bytes", 200}}, 100},
      {"0 falls to purchased", {{"capacity_bytes", 0}, {"purchased_capacity_bytes", 5 * GiB}}, 5 * GiB},
      {"negative falls to purchased", {{"capacity_bytes", -1}, {"purchased_capacity_bytes", 3}}, 3},
      {"gibibytes", {{"capacity_gb", 1.5}}, 1610612736},
      {"gibibytes when the others are 0",
       {{"capacity_bytes", 0}, {"purchased_capacity_bytes", 0}, {"capacity_gb", 2}},
       2 * GiB},
      {"gibibytes whatever the sign", {{"capacity_gb", -0.5}}, -GiB / 2},
      {"gibibytes cut", {{"capacity_gb", 1e-10}}, 0},
      {"gibibytes as text", {{"capacity_gb", "2"}}, 0},
      {"huge gibibytes saturate", {{"capacity_gb", 1e300}}, kMax},
      {"fraction of a byte cut", {{"capacity_bytes", 2.7}}, 2},
      {"nothing at all", json::object(), 0},
      {"not an object", json::array(), 0},
  };
  // 1.5 GiB is 1.5 * 1073741824 = 1610612736 bytes, and 1e-10 GiB is about 0.1 byte, which is cut
  // to 0.
  for (const auto& c : cases) EXPECT_EQ(gui::capacityBytes(c.account), c.want) << c.what;
}

TEST(Usage, OverageMessage) {
  const struct {
    json account;
    const char* want;
  } cases[] = {
      {{{"overage", {{"message", "You are 5 GiB over your plan"}}}}, "You are 5 GiB over your plan"},
      {{{"overage", "over"}}, ""},
      {{{"overage", {{"text", "over"}}}}, ""},
      {{{"overage", nullptr}}, ""},
      {json::object(), ""},
      {json(nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::overageMessage(c.account), c.want) << c.account.dump();
}

// Only whole numbers get the forced one decimal: 3 becomes 3.0, while 1.25 keeps its own digits
// and text such as 2.5x passes through unchanged.
TEST(Usage, RatioText) {
  const struct {
    json value;
    const char* want;
  } cases[] = {
      {3, "3.0"},      {2, "2.0"},     {2.0, "2.0"},  {0, "0.0"},  {-1, "-1.0"},
      {1.25, "1.25"},  {2.5, "2.5"},   {"x", "x"},    {"2.5x", "2.5x"},
      {json(nullptr), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::ratioText(c.value), c.want) << c.value.dump();
}

}  // namespace
