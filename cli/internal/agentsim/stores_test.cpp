// Trying, adding and removing the account's own object stores.
#include "agentsim/stores.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

// Params that pass each check of probeFailure; the tests below alter one at a time.
json goodStore() {
  return {{"name", "offsite"},         {"provider", "minio"},  {"endpoint_url", "https://s3.example.net"},
          {"region", "us-east-1"},     {"bucket", "blocks-1"}, {"access_key", "AKEXAMPLE"},
          {"secret_key", "s3cret pass "}};
}

// Each case starts again from the good params and changes one key, so a refusal can be put down to
// that key.
TEST(Stores, ProbeNamesWhatIsWrong) {
  const struct {
    const char* key;
    json value;
  } bad[] = {
      {"name", ""},
      {"provider", "gcs"},
      {"endpoint_url", "ftp://s3.example.net"},
      {"bucket", "Blocks"},
      {"bucket", "ab"},
      {"access_key", ""},
      {"secret_key", ""},
      {"endpoint_url", "https://unreachable.example.net"},
  };
  // The unaltered params must pass first, or the refusals below would prove nothing.
  EXPECT_EQ(probeFailure(goodStore()), std::nullopt);
  for (const auto& b : bad) {
    json p = goodStore();
    p[b.key] = b.value;
    EXPECT_NE(probeFailure(p), std::nullopt) << p.dump();
  }
}

// Follows one store through its life on a single connection; later steps rely on what earlier ones
// left in the state.
TEST(Stores, AddedAfterAProbeAndRemovedWhileUnused) {
  Sim sim("user");
  RawClient c(sim.socket);
  json bad = goodStore();
  bad["bucket"] = "";
  // A refusal is expected, so this uses call; the helper ok would record a test failure.
  const json refused = c.call("stores.probe", bad);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("bucket"), std::string::npos);
  EXPECT_TRUE(c.call("stores.create", bad).contains("error"));
  // The scenario's two stores are still the whole list, so the refused create left nothing behind.
  EXPECT_EQ(ok(c, "stores.list").size(), 2u);

  EXPECT_EQ(ok(c, "stores.probe", goodStore())["ok"], true);
  const std::int64_t id = ok(c, "stores.create", goodStore())["id"];
  const json added = byName(ok(c, "stores.list"), "offsite");
  EXPECT_EQ(added["id"], id);
  EXPECT_EQ(added["state"], "verified");
  EXPECT_EQ(added["bucket"], "blocks-1");
  EXPECT_FALSE(added.contains("secret_key"));
  EXPECT_TRUE(c.call("stores.create", goodStore()).contains("error")) << "a second store of the same name";

  // Ties a volume to the new store, which is what makes the delete below fail. The size is 1 GiB,
  // the smallest that volumeFromParams accepts.
  ok(c, "volumes.create", {{"name", "far"}, {"size_bytes", std::int64_t{1} << 30}, {"presentation_type", "smb"},
                           {"retention_days", 30}, {"storage_target_id", id}});
  const json inUse = c.call("stores.delete", {{"store_id", id}});
  ASSERT_TRUE(inUse.contains("error"));
  // The message must name the volume, so the user knows what keeps the store in use.
  EXPECT_NE(inUse["error"]["message"].get<std::string>().find("far"), std::string::npos);

  // Store 1 is the scenario's studio-archive. No volume uses it, so it goes, and a second delete
  // then finds no such id.
  ok(c, "stores.delete", {{"store_id", 1}});
  EXPECT_TRUE(byName(ok(c, "stores.list"), "studio-archive").is_null());
  EXPECT_TRUE(c.call("stores.delete", {{"store_id", 1}}).contains("error"));
}

TEST(Stores, TheSecretNeverReachesTheRequestLog) {
  // Declared outside the inner block, so the log outlives the server that wrote it.
  TempDir logDir;
  Options o;
  o.logPath = logDir.path + "/requests.log";
  {
    Sim sim("user", o);
    RawClient c(sim.socket);
    ok(c, "stores.probe", goodStore());
    ok(c, "stores.create", goodStore());
  }
  // The block above has ended, so the client is closed and the server stopped before the log is
  // read.
  std::ifstream in(o.logPath);
  std::stringstream all;
  all << in.rdbuf();
  // Looks for the first word of the secret alone, which also catches a value cut off at its space.
  EXPECT_EQ(all.str().find("s3cret"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("AKEXAMPLE"), std::string::npos) << "the rest of the request is logged";
  EXPECT_NE(all.str().find("(withheld)"), std::string::npos);
}

}  // namespace
}  // namespace agentsim
