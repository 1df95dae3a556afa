// The hardware record, the room check before a creation and the stores.
#include "agentsim/hw.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agentsim/testing.h"

namespace agentsim {

using agent::kGiB;
using agent::kTiB;
namespace {

TEST(Hardware, DescribesThisComputerAndTheEngine) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json hw = ok(c, "hw.status");
  for (const char* key : {"host", "vm", "engine_cpus", "engine_mem_gib", "engine_size_by_hand", "os_reserve_cpus",
                          "os_reserve_mem_gib", "running", "vm_resizes_at_restart", "want_vm_cpus", "want_vm_mem_gib",
                          "disk"}) {
    EXPECT_TRUE(hw.contains(key)) << key;
  }
  // The scenario's archive is here but stopped, and ledger is retired and not up, so neither
  // counts.
  EXPECT_EQ(hw["running"], 4);  // projects, photos, builds, vmstore
  const json disk = hw["disk"];
  EXPECT_TRUE(disk["path"].get<std::string>().starts_with("/"));
  EXPECT_LT(disk["free_bytes"].get<std::int64_t>(), disk["total_bytes"].get<std::int64_t>());
}

TEST(Hardware, SaysWhetherOneMoreApplianceFits) {
  Sim sim("user");
  RawClient c(sim.socket);
  // Compares the whole object: a refusal beside can_create would fail here too.
  EXPECT_EQ(ok(c, "hw.status", {{"need_bytes", 100 * kGiB}}), (json{{"can_create", true}}));
  EXPECT_EQ(c.call("hw.status", {{"need_bytes", 0}})["error"]["code"], kInvalidParams);
  {
    // The inner scope gives the lock back before the next call, whose handler takes the same mutex
    // and would otherwise wait for this thread.
    std::lock_guard g(sim.state.mu);
    sim.state.engine.status = "Stopped";
  }
  const json no = ok(c, "hw.status", {{"need_bytes", kGiB}});
  EXPECT_EQ(no["can_create"], false);
  EXPECT_FALSE(no["refusal"]["message"].get<std::string>().empty());
  EXPECT_EQ(ok(c, "hw.status")["vm"]["mem_gib"], 0);
}

TEST(Hardware, RefusesOnceTheEnginesMemoryIsTaken) {
  Sim sim("many");
  RawClient c(sim.socket);
  // In this scenario 115 of the 200 volumes run here, which is below the limit of 128.
  EXPECT_EQ(ok(c, "hw.status", {{"need_bytes", 500 * kGiB}})["can_create"], true);
  {
    std::lock_guard g(sim.state.mu);
    // Now all 200 are up on this computer, past the 128 that 8 GiB hold, so the refusal comes from
    // the memory check and not from the engine's status.
    for (auto& v : sim.state.volumes) v.local = v.up = true;
  }
  const json no = ok(c, "hw.status", {{"need_bytes", kGiB}});
  EXPECT_EQ(no["can_create"], false);
  EXPECT_NE(no["refusal"]["message"].get<std::string>().find("memory"), std::string::npos) << no.dump();
}

// No volume of the scenario lies on a store, so both lists start empty. Creating one on the first
// store must show there and leave the second alone, which proves that the names are matched by
// store id.
TEST(Stores, ListTheAccountsStoresWithTheVolumesOnThem) {
  Sim sim("user");
  RawClient c(sim.socket);
  json stores = ok(c, "stores.list");
  ASSERT_TRUE(stores.is_array());
  ASSERT_EQ(stores.size(), 2u);
  for (const auto& st : stores) {
    for (const char* key : {"id", "name", "provider", "bucket", "endpoint_url", "state", "volumes"}) {
      EXPECT_TRUE(st.contains(key)) << key;
    }
  }
  EXPECT_EQ(stores[0]["state"], "verified");
  EXPECT_EQ(stores[0]["volumes"], json::array());
  ok(c, "volumes.create", {{"name", "offsite"}, {"size_bytes", kGiB}, {"presentation_type", "smb"},
                           {"retention_days", 30}, {"storage_target_id", stores[0]["id"]}});
  stores = ok(c, "stores.list");
  EXPECT_EQ(stores[0]["volumes"], json::array({"offsite"}));
  EXPECT_EQ(stores[1]["volumes"], json::array());
}

}  // namespace
}  // namespace agentsim
