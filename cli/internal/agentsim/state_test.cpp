// The scenarios, the param readers and the state's clock and pauses.
#include "agentsim/state.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace agentsim {
namespace {

using namespace std::chrono_literals;

TEST(Scenarios, SetUpWhatTheirNamesSay) {
  struct Case {
    const char* name;
    bool signedIn, admin, engine, reachable;
    std::size_t volumes;
  };
  const std::vector<Case> cases = {
      {"signed-out", false, false, false, true, 0}, {"user", true, false, true, true, 6},
      {"admin", true, true, true, true, 6},         {"unreachable", true, false, true, false, 6},
      {"many", true, false, true, true, 200},
  };
  std::vector<std::string> names;
  for (const auto& k : cases) {
    names.push_back(k.name);
    State s;
    ASSERT_TRUE(loadScenario(s, k.name)) << k.name;
    std::lock_guard g(s.mu);
    EXPECT_EQ(s.scenario, k.name);
    EXPECT_EQ(s.auth.signedIn, k.signedIn) << k.name;
    EXPECT_EQ(s.auth.isAdmin, k.admin) << k.name;
    EXPECT_EQ(s.engine.exists, k.engine) << k.name;
    EXPECT_EQ(s.auth.reachable, k.reachable) << k.name;
    EXPECT_EQ(s.auth.cpMessage.empty(), k.reachable) << k.name;
    EXPECT_EQ(s.volumes.size(), k.volumes) << k.name;
    std::set<std::int64_t> ids;
    std::set<std::string> volumeNames, containers;
    for (const auto& v : s.volumes) {
      ids.insert(v.id);
      volumeNames.insert(v.name);
      containers.insert(v.container);
      EXPECT_TRUE(!v.mounted || v.up) << k.name << " " << v.name << " is mounted with its appliance stopped";
      EXPECT_TRUE(!v.up || v.local) << k.name << " " << v.name;
    }
    EXPECT_EQ(ids.size(), k.volumes) << k.name;
    EXPECT_EQ(volumeNames.size(), k.volumes) << k.name;
    EXPECT_EQ(containers.size(), k.volumes) << k.name;
    EXPECT_FALSE(s.preflight.empty()) << k.name;
  }
  EXPECT_EQ(scenarioNames(), names);
  State s;
  EXPECT_FALSE(loadScenario(s, "nobody"));
}

TEST(ParamReaders, TakeTheirTypeAndRefuseOthers) {
  const json p = {{"t", "x"}, {"i", 7}, {"f", 7.0}, {"half", 7.5}, {"b", true}, {"n", nullptr}, {"o", json::object()}};
  EXPECT_EQ(textParam(p, "t"), "x");
  EXPECT_EQ(intParam(p, "i"), 7);
  EXPECT_EQ(intParam(p, "f"), 7);
  EXPECT_EQ(boolParam(p, "b"), true);
  EXPECT_EQ(textParam(p, "n"), std::nullopt);
  EXPECT_EQ(intParam(p, "missing"), std::nullopt);
  EXPECT_EQ(textParam(json::object(), "t"), std::nullopt);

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

TEST(StatePause, EndsAtOnceWhenInterrupted) {
  State s;
  EXPECT_TRUE(s.pause(1ms));
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    s.interrupt();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.pause(std::chrono::hours(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  t.join();
}

}  // namespace
}  // namespace agentsim
