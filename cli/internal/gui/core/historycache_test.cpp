#include "gui/core/historycache.h"

#include <gtest/gtest.h>

#include <mutex>

#include "agent/rpc.h"
#include "agent/testagent.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json rec(const char* ts, const char* label) { return {{"timestamp", ts}, {"label", label}}; }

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
  void SetUp() override {
    agentSide.serve([this](const std::string&, const json&) {
      std::lock_guard lock(mu);
      return reply;
    });
    auto r = agent::Dial(agentSide.path());
    ASSERT_TRUE(r) << r.error().text();
    rpc = *r;
  }
  void TearDown() override {
    if (rpc) rpc->close();
    agentSide.stop();
  }
  void answer(json result) {
    std::lock_guard lock(mu);
    reply = agent::TestAgent::answer(std::move(result));
  }
  void fail(int64_t code, const std::string& message) {
    std::lock_guard lock(mu);
    reply = agent::TestAgent::fail(agent::RPCError{code, message, 0, nullptr});
  }
  std::vector<json> calls() const {
    std::vector<json> out;
    for (const auto& r : agentSide.requests()) {
      EXPECT_EQ(r.value("method", ""), "restore_points.list");
      out.push_back(r.value("params", json()));
    }
    return out;
  }

  agent::TestAgent agentSide;
  std::shared_ptr<agent::RPC> rpc;
  HistoryCache cache;
  std::mutex mu;
  agent::TestAgent::Answer reply = agent::TestAgent::answer(json::object());
};

TEST_F(HistoryCacheTest, CachedServesFreshEntriesAndAsksAgainWhenStale) {
  answer({{"recovery_points", {rec("2024-05-01T00:00:00Z", "first")}}});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"first"});
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], (json{{"volume_id", 7}, {"cached", true}, {"since", "24h"}}));

  answer({{"recovery_points", {rec("2024-05-01T00:00:00Z", "second")}}});
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"first"});
  EXPECT_EQ(calls().size(), 1u) << "a fresh entry makes no agent call";

  // Another volume has its own entry.
  EXPECT_EQ(labels(cache.restorePoints(rpc, 8)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 2u);

  cache.age(7, 61s);
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"second"});
  EXPECT_EQ(calls().size(), 3u) << "the stale entry was replaced by a fresh one";
}

TEST_F(HistoryCacheTest, CachedNeverStoresAFailure) {
  fail(-32000, "agent busy");
  EXPECT_EQ(labels(cache.restorePoints(rpc, 7)), std::vector<std::string>{"error: agent busy"});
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
