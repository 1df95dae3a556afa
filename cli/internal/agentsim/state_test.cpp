// The param readers and the state's clock and pauses.
#include "agentsim/state.h"

#include <gtest/gtest.h>

#include <thread>

namespace agentsim {
namespace {

using namespace std::chrono_literals;

TEST(ParamReaders, TakeTheirTypeAndRefuseOthers) {
  const json p = {{"t", "x"}, {"i", 7}, {"f", 7.0}, {"half", 7.5}, {"b", true}, {"n", nullptr}, {"o", json::object()}};
  EXPECT_EQ(textParam(p, "t"), "x");
  EXPECT_EQ(intParam(p, "i"), 7);
  // A float with a whole value counts as an integer: 7.0 reads as 7, while 7.5 is refused below.
  EXPECT_EQ(intParam(p, "f"), 7);
  EXPECT_EQ(boolParam(p, "b"), true);
  EXPECT_EQ(textParam(p, "n"), std::nullopt);
  EXPECT_EQ(intParam(p, "missing"), std::nullopt);
  EXPECT_EQ(textParam(json::object(), "t"), std::nullopt);

  // Gives the code of the Failure a reader throws, or 0 when it throws none, so a reader that
  // accepts a wrong type fails the comparison.
  auto code = [](auto&& read) {
    try {
      read();
    } catch (const Failure& f) {
      return f.error.code;
    }
    return 0;
  };
  EXPECT_EQ(code([&] { textParam(p, "i"); }), kInvalidParams);
  EXPECT_EQ(code([&] { intParam(p, "t"); }), kInvalidParams);
  EXPECT_EQ(code([&] { intParam(p, "half"); }), kInvalidParams);
  EXPECT_EQ(code([&] { intParam(p, "b"); }), kInvalidParams);
  EXPECT_EQ(code([&] { boolParam(p, "o"); }), kInvalidParams);
  EXPECT_EQ(code([&] { requireInt(p, "missing"); }), kInvalidParams);
}

TEST(Rfc3339, WritesWholeSecondsInUtc) {
  EXPECT_EQ(rfc3339(Clock::from_time_t(0)), "1970-01-01T00:00:00Z");
  // The 999 ms are cut off, not rounded up to second 21.
  EXPECT_EQ(rfc3339(Clock::from_time_t(1700000000) + 999ms), "2023-11-14T22:13:20Z");
}

TEST(StateClock, StandsStillWhenFrozenAndMovesWithSkew) {
  State s;
  s.frozen = true;
  const auto a = s.now();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(s.now(), a);
  s.skew = 90s;
  EXPECT_EQ(s.now() - a, 90s);
}

TEST(StateClock, RunsAtItsRate) {
  State s;
  s.rate = 1000;
  const auto real0 = Clock::now();
  const auto a = s.now();
  std::this_thread::sleep_for(20ms);
  const auto b = s.now();
  const auto real1 = Clock::now();
  // The sleep lasts at least 20 ms, which at 1000 times the speed is 20 s or more on the state's
  // clock.
  EXPECT_GE(b - a, 20s);
  // The real readings enclose both of the state's, so the real span times 1000 bounds it from
  // above.
  EXPECT_LE(b - a, (real1 - real0) * 1000 + 1ms);
  EXPECT_GE(a - s.started, 0s);
}

TEST(StatePause, EndsAtOnceWhenInterrupted) {
  State s;
  EXPECT_TRUE(s.pause(1ms));
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    s.interrupt();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.pause(std::chrono::hours(1)));
  // Far below the hour asked for, yet wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  t.join();
}

}  // namespace
}  // namespace agentsim
