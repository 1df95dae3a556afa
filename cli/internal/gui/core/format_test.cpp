/*
 * Checks parsing and rendering of times at ordinary values and at the limits of the 64-bit clock,
 * then sizes, durations and the word helpers. Time tests share a fixture that sets a zone with
 * summer time and a fixed "now", as local dates, relative texts and the omitted year depend on
 * both. The remaining tests need neither and use plain tables. Many rows sit right at a change of
 * unit, day or year, so moving a limit by one breaks them.
 */
#include "gui/core/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testutil/scopedenv.h"

namespace {

using namespace std::chrono;
using nlohmann::json;
using gui::Instant;

// A text that does not parse marks the test as failed but does not stop it; the epoch is returned
// so the caller can go on.
Instant at(const char* text) {
  auto t = gui::parseTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? t->at : Instant{};
}

// Central European time, written as a POSIX rule so no zone files are needed.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In a POSIX rule the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March to the last Sunday in October.
    tz_.emplace("CET-1CEST,M3.5.0,M10.5.0/3");
    // Noon UTC in June 2024, so dates in 2024 are shown without a year and differences come out
    // the same on every run.
    gui::setNowForTesting([] { return at("2024-06-15T12:00:00Z"); });
  }
  void TearDown() override {
    // The clock is global to the process; left in place, it would reach the tests that run later.
    gui::setNowForTesting({});
    tz_.reset();
  }
  std::optional<testutil::ScopedTz> tz_;
};

TEST_F(FormatTest, ParseTimeForms) {
  EXPECT_EQ(at("2024-03-05 14:03:09"), at("2024-03-05T14:03:09"));
  EXPECT_EQ(at("2024-03-05T14:03:09"), at("2024-03-05T14:03:09Z"));
  EXPECT_EQ(at("  2024-03-05T14:03:09Z \n"), at("2024-03-05T14:03:09Z"));
  EXPECT_EQ(at("2024-03-05"), at("2024-03-05T00:00:00Z"));
  EXPECT_EQ(at("2024-03-05T14:03:09.5"), at("2024-03-05T14:03:09Z") + 500ms);

  // The offset is reported as well as applied: +01:00 is 3600 seconds, and the instant is an hour
  // before the written clock time.
  auto p = gui::parseTime("2024-03-05T14:03:09.123+01:00");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->offsetSeconds, 3600);
  EXPECT_EQ(p->at, at("2024-03-05T13:03:09Z") + 123ms);
  EXPECT_EQ(gui::parseTime("2024-03-05T14:03:09.123456789123Z")->at,
            at("2024-03-05T14:03:09Z") + 123456789ns);

  // Some of these fail for one small reason: no 30 February, an offset without its colon, no
  // seconds, a point without digits, a one-digit month. In the entry ending in "T" that letter
  // keeps the blank from being read as the separator.
  for (const char* bad : {"", "   ", "05/03/2024", "2024-02-30", "2024-03-05T25:00:00Z",
                          "2024-03-05 14:03:09Z T", "2024-03-05T14:03:09+0100", "2024-03-05T14:03",
                          "2024-03-05T14:03:09.Z", "2024-3-5"}) {
    EXPECT_FALSE(gui::parseTime(bad).has_value()) << bad;
  }
}

TEST_F(FormatTest, Ago) {
  const Instant n = gui::now();
  // Writes whole seconds only. The fixed now has no fraction, so nothing is lost and the rows hit
  // their limits exactly.
  auto iso = [](Instant t) {
    return std::format("{:%Y-%m-%dT%H:%M:%S}Z", floor<seconds>(t));
  };
  const struct {
    // Distance back from now; a negative one lies ahead.
    nanoseconds back;
    const char* want;
  } cases[] = {
      {59s, "just now"},          {0s, "just now"},        {60s, "1 min ago"},
      {90min, "1 h 30 min ago"},  {2h, "2 h ago"},         {47h + 59min, "47 h 59 min ago"},
      {48h, "2 days ago"},        {71h, "2 days ago"},     {-30s, "in 30 s"},
      {-(3h + 5min), "in 3 h 5 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::ago(iso(n - c.back)), c.want) << c.want;
  EXPECT_EQ(gui::ago("yesterday-ish"), "yesterday-ish");
}

// Times an agent may send anywhere in the years 0000 to 9999: those the clock
// cannot hold read as no time, and the texts stay right up to its edges.
TEST_F(FormatTest, TimesAtTheClocksEdges) {
  // Offsets decide two of these: 23:30 at -01:00 is 00:30 UTC on 12 April, past the end, and
  // 00:12:50 at +00:01 is 00:11:50 UTC, before the start. 00:12:43.5 is refused because its whole
  // second is checked first and lies below the range.
  for (const char* beyond : {"9999-12-31T23:59:59Z", "0001-01-01", "0000-01-01T00:00:00Z", "1677-09-21",
                             "2262-04-12", "2262-04-11T23:47:16.9Z", "2262-04-11T23:30:00-01:00",
                             "1677-09-21T00:12:50+00:01", "1677-09-21T00:12:43.5Z"}) {
    EXPECT_FALSE(gui::parseTime(beyond).has_value()) << beyond;
    EXPECT_EQ(gui::ago(beyond), beyond);
    EXPECT_EQ(gui::when(beyond), beyond);
    EXPECT_EQ(gui::shortDate(beyond), beyond);
  }
  // The very last nanosecond still parses; the 16.9 above is the same second with too large a
  // fraction.
  EXPECT_EQ(at("2262-04-11T23:47:16.854775807Z"), Instant::max());
  EXPECT_EQ(at("2262-04-12T00:47:16+01:00"), at("2262-04-11T23:47:16Z"));
  EXPECT_EQ(at("1677-09-21T00:12:44Z"), gui::toInstant(ceil<seconds>(Instant::min())));

  // An instant reaches about 292 years either side of 1970, and so does a difference. From 2024
  // back to 1678 is 346 years, so the first row needs the fallback in whole seconds, as do the two
  // rows of 213502 days. The second spans 238 years and takes the usual path.
  const struct {
    const char* now;
    const char* text;
    const char* want;
  } cases[] = {
      {"2024-06-15T12:00:00Z", "1678-01-01", "126539 days ago"},
      {"2024-06-15T12:00:00Z", "2262-04-11", "in 86861 days"},
      {"2262-04-11T23:47:16Z", "1677-09-22", "213502 days ago"},
      {"1677-09-22T00:00:00Z", "2262-04-11T23:47:16Z", "in 213502 days"},
      {"1677-09-22T00:00:00Z", "1677-09-22T00:00:30Z", "in 30 s"},
  };
  for (const auto& c : cases) {
    const Instant n = at(c.now);
    // Replaces the fixture's clock for this row; TearDown restores the real one.
    gui::setNowForTesting([n] { return n; });
    EXPECT_EQ(gui::ago(c.text), c.want) << c.now << " " << c.text;
  }
  EXPECT_EQ(gui::when("1677-09-22T00:00:00Z"), "Wed 22 Sep 1677, 01:00:00");
  EXPECT_EQ(gui::shortDate("2262-04-11T00:00:00Z"), "Apr 11, 2262");
  // The last instant is 23:47:16 UTC on 11 April; two hours of summer time carry it into the next
  // day.
  EXPECT_EQ(gui::clock(Instant::max()), "Sat, Apr 12 \u00b7 01:47:16");

  EXPECT_EQ(gui::between(Instant::min(), Instant::max()), nanoseconds::max());
  EXPECT_EQ(gui::between(Instant::max(), Instant::min()), nanoseconds::min());
  EXPECT_EQ(gui::between(at("2024-01-01"), at("2024-01-02")), 24h);
}

TEST_F(FormatTest, LocalTimeTexts) {
  // 13:03:09 UTC is 14:03:09 in winter and 15:03:09 in summer.
  EXPECT_EQ(gui::when("2024-03-05T13:03:09Z"), "Tue 5 Mar 2024, 14:03:09");
  EXPECT_EQ(gui::when("2024-07-05T13:03:09Z"), "Fri 5 Jul 2024, 15:03:09");
  // Half past eleven in UTC is already the next day, month and year here.
  EXPECT_EQ(gui::when("2023-12-31T23:30:00Z"), "Mon 1 Jan 2024, 00:30:00");
  EXPECT_EQ(gui::when("not a time"), "not a time");
  EXPECT_EQ(gui::clock(at("2024-03-05T13:03:09Z")), "Tue, Mar 5 \u00b7 14:03:09");

  EXPECT_EQ(gui::shortDate("2024-03-05T10:00:00Z"), "Mar 5");
  EXPECT_EQ(gui::shortDate("2023-03-05"), "Mar 5, 2023");
  // Late on New Year's Eve in UTC is already the new year here.
  EXPECT_EQ(gui::shortDate("2023-12-31T23:30:00Z"), "Jan 1");
  // 23:30 at -01:00 is 00:30 UTC on 1 January 2025 and 01:30 here. The year shows because now is
  // in 2024.
  EXPECT_EQ(gui::shortDate("2024-12-31T23:30:00-01:00"), "Jan 1, 2025");
  EXPECT_EQ(gui::shortDate("?"), "?");
}

TEST(Sizes, StoredAndRateTexts) {
  // A double, so that 1.5 * gi reaches the functions as a JSON fraction and not as an integer.
  const double gi = 1073741824.0;
  // Null means not measured, which differs from a measured 0. The text "12" is no number and
  // counts as 0. 1536 is one and a half KB and rounds up to 2.
  const struct {
    json v;
    const char* stored;
    const char* rate;
  } cases[] = {
      {json(), "not measured", "not measured"},
      {0, "nothing", "idle"},
      {"12", "nothing", "idle"},
      {1, "1 KB", "1 KB/s"},
      {511, "1 KB", "1 KB/s"},
      {1536, "2 KB", "2 KB/s"},
      {2048, "2 KB", "2 KB/s"},
      {1048575, "1024 KB", "1024 KB/s"},
      {1048576, "1 MB", "1 MB/s"},
      {1572864, "2 MB", "2 MB/s"},
      {1073741823, "1024 MB", "1024 MB/s"},
      {1073741824, "1.0 GB", "1.0 GB/s"},
      {1.5 * gi, "1.5 GB", "1.5 GB/s"},
      {-5, "1 KB", "1 KB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::storedText(c.v), c.stored) << c.v.dump();
    EXPECT_EQ(gui::rateText(c.v), c.rate) << c.v.dump();
  }
}

TEST(Durations, DurText) {
  // Fractions are cut, so 59.9 stays "59s" and does not become a minute. 3660 and 3661 read the
  // same because seconds are dropped from an hour on.
  const struct {
    json v;
    const char* want;
  } cases[] = {
      {json(), "unknown"}, {-5, "0s"},        {0, "0s"},         {59, "59s"},
      {60, "1m"},          {61, "1m 1s"},     {3599, "59m 59s"}, {3600, "1h"},
      {3660, "1h 1m"},     {3661, "1h 1m"},   {90061, "25h 1m"}, {59.9, "59s"},
      {"90", "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::durText(c.v), c.want) << c.v.dump();
}

TEST(Words, PluralAndTitle) {
  EXPECT_EQ(gui::plural(0), "s");
  EXPECT_EQ(gui::plural(1), "");
  EXPECT_EQ(gui::plural(2), "s");
  EXPECT_EQ(gui::title("basic"), "Basic");
  EXPECT_EQ(gui::title(""), "");
  EXPECT_EQ(gui::title("Pro"), "Pro");
  // Only a lower-case letter in first place is changed; the letter after a digit stays.
  EXPECT_EQ(gui::title("9lives"), "9lives");
}

TEST(Words, TrimSpace) {
  // Holds std::string because one case has a NUL in the middle, given with its length; a plain C
  // string would end there.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  abc \t", "abc"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\n\u00a0key\u2003", "key"},  // pasted no-break and em spaces
      {"\u00e9", "\u00e9"},
      {"\u3000\u2028x\u2029\u205f", "x"},
      {"\vx\v", "\vx\v"},  // GLib's white space has no vertical tab
      {"\u200bx", "\u200bx"},  // nor the zero-width space
      // From a byte that starts no character on, the text stays as it is.
      {" a \xff b ", "a \xff b "},
      {" \xc3", "\xc3"},           // a cut sequence
      {"  \xe2\x80\x83 ", ""},    // a whole em space, then spaces
      {" \xc0\xa0 ", "\xc0\xa0 "},  // an overlong space is no space
      {" \xed\xa0\x80 ", "\xed\xa0\x80 "},  // nor is a surrogate a character
      {std::string(" a\0 ", 4), std::string("a\0 ", 3)},
  };
  // PrintToString escapes control and broken bytes, so a failing case can be read in the output.
  for (const auto& c : cases) EXPECT_EQ(gui::trimSpace(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
