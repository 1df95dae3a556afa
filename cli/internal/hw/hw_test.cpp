/*
 * Compares GB's text exactly over a table of byte counts: exact halves, zero, a negative, and
 * values that round to 0.0 or 1000.
 */
#include "hw/hw.h"

#include <gtest/gtest.h>

TEST(GB, DecimalGigabytes) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {500'000'000, "0.5 GB"}, {0, "0 GB"},           {1'500'000'000, "2 GB"},
      {2'500'000'000, "2 GB"}, {1'000'000'000, "1 GB"}, {-3'000'000'000, "-3 GB"},
      {40'000'000, "0.0 GB"},  {999'999'999'999, "1000 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(hw::GB(c.bytes), c.want) << c.bytes;
}
