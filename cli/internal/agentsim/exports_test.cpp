// Ordering, following and removing copies of a volume's data.
#include "agentsim/exports.h"

#include <gtest/gtest.h>

#include "agentsim/testing.h"
#include "edition/edition.h"

namespace agentsim {
namespace {

using namespace std::chrono_literals;

// Stops the stand-in's clock so an order's stages come when the test says.
void freeze(Sim& sim) {
  std::lock_guard g(sim.state.mu);
  // Taken under mu because the handlers read the clock and the step under the same lock.
  sim.state.frozen = true;
  // Puts the bounds between stages at 10 s, 20 s and 30 s after the order.
  sim.state.exportStep = 10s;
}

void later(Sim& sim, std::chrono::seconds by) {
  std::lock_guard g(sim.state.mu);
  // Adds to earlier shifts, so two calls of 10 s leave an order 20 s old.
  sim.state.skew += by;
}

// Looks the id up by name over the socket, so the tests do not depend on the order in which
// volumes are numbered.
std::int64_t idOf(RawClient& c, const std::string& name) { return byName(ok(c, "volumes.list"), name)["id"]; }

// Follows one link order through its whole life: none, preparing, ready, expired and removed.
TEST(Exports, ALinkCopyIsPreparedThenReadyUntilItExpires) {
  Sim sim("user");
  freeze(sim);
  RawClient c(sim.socket);
  const std::int64_t photos = idOf(c, "photos");
  EXPECT_EQ(ok(c, "volumes.export", {{"volume_id", photos}})["state"], "");

  ok(c, "volumes.export.set", {{"volume_id", photos}, {"delivery", "link"}});
  json o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_EQ(o["state"], "preparing");
  EXPECT_EQ(o["delivery"], "link");
  // Exactly 0 because the clock stands still between the order and this read.
  EXPECT_EQ(o["progress"]["percent"], 0);
  EXPECT_FALSE(o.contains("link"));
  EXPECT_TRUE(c.call("volumes.export.set", {{"volume_id", photos}, {"delivery", "link"}}).contains("error"))
      << "a second order while one is under way";

  later(sim, 10s);
  // 10 s of the 20 s that preparing takes.
  EXPECT_EQ(ok(c, "volumes.export", {{"volume_id", photos}})["progress"]["percent"], 50);

  // At exactly 20 s the order already counts as ready, since the end of a stage belongs to the
  // next one.
  later(sim, 10s);
  o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_EQ(o["state"], "ready");
  EXPECT_TRUE(o["link"].get<std::string>().starts_with("https://")) << o.dump();
  // The bytes and parts follow from the space used in the volume, not from its full size.
  EXPECT_GT(o["bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(o["parts"].size(), 4u);  // 188 GiB in pieces of 50
  // The commands must fetch the very link that the record shows.
  EXPECT_NE(o["next"].get<std::string>().find(o["link"].get<std::string>()), std::string::npos);
  EXPECT_FALSE(o["expires_at"].get<std::string>().empty());

  // Lands exactly on the end of the link's 48 hours, which run from the moment it was ready; that
  // instant already counts as expired.
  later(sim, 48h);
  o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_EQ(o["state"], "expired");
  EXPECT_FALSE(o.contains("link"));

  ok(c, "export.remove", {{"volume_id", photos}});
  EXPECT_EQ(ok(c, "volumes.export", {{"volume_id", photos}})["state"], "removed");
  // A removed order stays on record, yet removing it again is an error.
  EXPECT_TRUE(c.call("export.remove", {{"volume_id", photos}}).contains("error"));
}

TEST(Exports, AnEncryptedVolumesCopyTellsOfItsKey) {
  Sim sim("user");
  RawClient c(sim.socket);
  const std::int64_t projects = idOf(c, "projects");
  // Without a delivery the order is for a link.
  ok(c, "volumes.export.set", {{"volume_id", projects}});
  EXPECT_NE(ok(c, "volumes.export", {{"volume_id", projects}})["key_note"].get<std::string>().find("projects"),
            std::string::npos);
  const std::int64_t photos = idOf(c, "photos");
  ok(c, "volumes.export.set", {{"volume_id", photos}});
  // The key note belongs to volumes encrypted with the customer's key, and photos is not one of
  // them.
  EXPECT_FALSE(ok(c, "volumes.export", {{"volume_id", photos}}).contains("key_note"));
}

TEST(Exports, AVolumeInAnOwnStoreHasNoCopy) {
  Sim sim("user");
  RawClient c(sim.socket);
  // The storage target makes this a volume whose data is not in the vault, so both an order and a
  // quote must fail.
  ok(c, "volumes.create", {{"name", "far"}, {"size_bytes", std::int64_t{1} << 30}, {"presentation_type", "smb"},
                           {"retention_days", 30}, {"storage_target_id", 1}});
  const std::int64_t far = idOf(c, "far");
  EXPECT_TRUE(c.call("volumes.export.set", {{"volume_id", far}, {"delivery", "link"}}).contains("error"));
  EXPECT_TRUE(c.call("export.media", {{"volume_id", far}, {"region", "US"}}).contains("error"));
  // Here the volume itself is unknown, which even the plain read refuses.
  EXPECT_TRUE(c.call("volumes.export", {{"volume_id", 999}}).contains("error"));
}

TEST(Exports, MediaQuotesAndAShippedOrder) {
  // The self-hosted edition ships no media, so there the test checks the two refusals and stops
  // before the quotes.
  if (edition::SelfHosted()) {
    Sim sim("user");
    RawClient c(sim.socket);
    EXPECT_TRUE(c.call("export.media", {{"volume_id", 1}, {"region", "US"}}).contains("error"));
    EXPECT_TRUE(c.call("volumes.export.set", {{"volume_id", 1}, {"delivery", "media"}, {"medium", "ssd"},
                                              {"region", "US"}, {"address", "1 Long Street, Springfield"}})
                    .contains("error"));
    return;
  }
  Sim sim("user");
  freeze(sim);
  RawClient c(sim.socket);
  const std::int64_t photos = idOf(c, "photos");  // 300 GiB
  const json us = ok(c, "export.media", {{"volume_id", photos}, {"region", "US"}})["options"];
  ASSERT_EQ(us.size(), 4u);
  const json discs = byName(us, "BD-R XL 100 GB");
  // 300 GiB is about 322 billion bytes, a little more than three discs hold.
  EXPECT_EQ(discs["units"], 4);
  EXPECT_FALSE(discs.contains("packs")) << "fewer discs than a pack";
  EXPECT_DOUBLE_EQ(discs["total"].get<double>(), 4 * 18 + 12);
  const json eu = ok(c, "export.media", {{"volume_id", photos}, {"region", "EU"}})["options"];
  // The EU price is higher in both parts: 189.5 x 1.2 + 19 = 246.40 against 189.5 + 12 = 201.50 in
  // the US.
  EXPECT_GT(byName(eu, "SSD 2 TB")["total"].get<double>(), byName(us, "SSD 2 TB")["total"].get<double>());
  EXPECT_EQ(c.call("export.media", {{"volume_id", photos}, {"region", "Mars"}})["error"]["code"], kInvalidParams);

  const std::int64_t projects = idOf(c, "projects");  // 500 GiB: 6 discs, one pack of 5
  const json packed = byName(ok(c, "export.media", {{"volume_id", projects}, {"region", "US"}})["options"], "BD-R XL 100 GB");
  EXPECT_EQ(packed["units"], 6);
  EXPECT_EQ(packed["packs"], 1);
  // One pack, one single disc and the shipping, 110 in all.
  EXPECT_DOUBLE_EQ(packed["total"].get<double>(), 80 + 18 + 12);

  json order = {{"volume_id", photos}, {"delivery", "media"}, {"medium", "ssd"}, {"region", "US"},
                {"address", "  1 Long St  "}};
  EXPECT_TRUE(c.call("volumes.export.set", order).contains("error")) << "nine bytes after trimming";
  // Ten bytes after trimming, the shortest address that is accepted.
  order["address"] = "  1 Long Str ";
  // With the address now long enough, the refusal can come only from the unknown medium.
  order["medium"] = "floppy";
  EXPECT_TRUE(c.call("volumes.export.set", order).contains("error"));
  order["medium"] = "ssd";
  ok(c, "volumes.export.set", order);

  json o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_EQ(o["state"], "awaiting_payment");
  // The record keeps the address without the spaces around it.
  EXPECT_EQ(o["address"], "1 Long Str");
  EXPECT_EQ(o["quote"]["name"], "SSD 2 TB");
  // The stored amount is the quoted total in cents, 20150 for 201.50.
  EXPECT_EQ(o["amount_cents"], static_cast<std::int64_t>(byName(us, "SSD 2 TB")["total"].get<double>() * 100 + 0.5));
  EXPECT_FALSE(o["pay_url"].get<std::string>().empty());
  // One step on, the order counts as paid; no call reports a payment.
  later(sim, 10s);
  o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_EQ(o["state"], "preparing");
  EXPECT_FALSE(o["paid_at"].get<std::string>().empty());
  later(sim, 10s);
  EXPECT_EQ(ok(c, "volumes.export", {{"volume_id", photos}})["state"], "ready");
  // Ready at 20 s but not yet posted; that takes one more step.
  EXPECT_FALSE(ok(c, "volumes.export", {{"volume_id", photos}}).contains("shipped_at"));
  later(sim, 10s);
  o = ok(c, "volumes.export", {{"volume_id", photos}});
  EXPECT_FALSE(o["shipped_at"].get<std::string>().empty());
  EXPECT_FALSE(o["tracking"].get<std::string>().empty());
  EXPECT_FALSE(o["open_note"].get<std::string>().empty());
}

}  // namespace
}  // namespace agentsim
