// What each named starting state holds.
#include "agentsim/scenarios.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace agentsim {
namespace {

// Loads each scenario into its own state and compares it with one row. The rows must stand in the
// order of scenarioNames(), which is compared at the end, so a new scenario needs a row at the
// same place.
TEST(Scenarios, SetUpWhatTheirNamesSay) {
  struct Case {
    const char* name;
    bool signedIn, admin, engine, reachable;
    std::size_t volumes;
  };
  const std::vector<Case> cases = {
      {"signed-out", false, false, false, true, 0}, {"user", true, false, true, true, 6},
      {"admin", true, true, true, true, 6},         {"unreachable", true, false, true, false, 6},
      {"many", true, false, true, true, 200},       {"no-engine", true, false, false, true, 6},
  };
  std::vector<std::string> names;
  for (const auto& k : cases) {
    names.push_back(k.name);
    State s;
    ASSERT_TRUE(loadScenario(s, k.name)) << k.name;
    // Taken only after the load, since loadScenario locks the same mutex itself.
    std::lock_guard g(s.mu);
    EXPECT_EQ(s.scenario, k.name);
    EXPECT_EQ(s.auth.signedIn, k.signedIn) << k.name;
    EXPECT_EQ(s.auth.isAdmin, k.admin) << k.name;
    EXPECT_EQ(s.engine.exists, k.engine) << k.name;
    EXPECT_EQ(s.auth.reachable, k.reachable) << k.name;
    // The message is there exactly when the control plane is not reachable.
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
    // Sets drop duplicates, so a full count shows that no id, name or container occurs twice.
    EXPECT_EQ(ids.size(), k.volumes) << k.name;
    EXPECT_EQ(volumeNames.size(), k.volumes) << k.name;
    EXPECT_EQ(containers.size(), k.volumes) << k.name;
    EXPECT_FALSE(s.preflight.empty()) << k.name;
  }
  EXPECT_EQ(scenarioNames(), names);
  State s;
  EXPECT_FALSE(loadScenario(s, "nobody"));
}

// Both outcomes are covered twice: user and admin keep the passing check, many and signed-out go
// through noKerberos.
TEST(Scenarios, TheKerberosCheckPassesForTheUserAndFailsElsewhere) {
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{{"user", true}, {"admin", true},
                                                                          {"many", false}, {"signed-out", false}}) {
    State s;
    ASSERT_TRUE(loadScenario(s, name));
    // Without this count a missing kerberos entry would pass, as the loop would then compare
    // nothing.
    int found = 0;
    for (const auto& c : s.preflight) {
      if (c.name != "kerberos") continue;
      ++found;
      EXPECT_EQ(c.ok, ok) << name;
      EXPECT_EQ(c.fix.empty(), ok) << name << ": a failed check names its fix";
    }
    EXPECT_EQ(found, 1) << name;
  }
}

}  // namespace
}  // namespace agentsim
