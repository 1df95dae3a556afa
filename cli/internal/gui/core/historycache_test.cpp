#include "gui/core/historycache.h"

#include <gtest/gtest.h>

#include "agent/rpc.h"
#include "agent/testagent.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json rec(const char* ts, const char* label) { return {{"timestamp", ts}, {"label", label}}; }

// Turns a failure into a single "error: " line, so one comparison covers both outcomes.
std::vector<std::string> labels(const agent::Result<std::vector<RestorePoint>>& r) {
  std::vector<std::string> out;
  if (!r) {
    out.push_back("error: " + r.error().text());
    return out;
  }
  for (const auto& p : *r) out.push_back(p.label);
  return out;
}

// The calls over a real socket to a served stand-in agent.
class HistoryCacheTest : public ::testing::Test {
 protected:
  void answer(json result) { agentSide.answer(std::move(result)); }
  void fail(int64_t code, const std::string& message) { agentSide.fail(code, message); }
  std::vector<json> calls() const { return agentSide.calls("restore_points.list"); }

  agent::ReplyingAgent agentSide;
  // Refers to a member of agentSide, which must stay declared above it to be constructed first.
  std::shared_ptr<agent::RPC>& rpc = agentSide.rpc;
  HistoryCache cache;
};

TEST_F(HistoryCacheTest, CachedServesFreshEntriesAndAsksAgainWhenStale) {
  answer({{"recovery_points", {rec("2024-05-01T00:00:00Z", "first")}}});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"first"});
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], (json{{"volume_id", 7}, {"cached", true}, {"since", "24h"}}));

  // From here the agent would say "second", so a "first" can come from the cache alone.
  answer({{"recovery_points", {rec("2024-05-01T00:00:00Z", "second")}}});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"first"});
  EXPECT_EQ(calls().size(), 1u) << "a fresh entry makes no agent call";

  // Another volume has its own entry.
  EXPECT_EQ(labels(cache.restorePoints(rpc, 8)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 2u);

  // One second past kFresh makes the entry stale.
  cache.age(7, 61s);
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 3u) << "the stale entry was replaced by a fresh one";
}

TEST_F(HistoryCacheTest, CachedNeverStoresAFailure) {
  fail(-32000, "agent busy");
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"error: agent busy"});
  // A reply that says the listing is still under way comes back as an error, so it must not be
  // stored as an empty list.
  answer({{"listing", true}});
  auto listing = cache.restorePoints(rpc, 7);
  ASSERT_FALSE(listing);
  EXPECT_TRUE(isPointsListing(listing.error()));
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_FALSE(cache.hasRestorePoints(7));

  answer({{"recovery_points", {rec("2024-05-01T00:00:00Z", "ok")}}});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"ok"});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"ok"});
  EXPECT_EQ(calls().size(), 3u);
}

}  // namespace
}  // namespace gui
