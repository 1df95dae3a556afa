/*
 * Checks the form's decisions through tables of inputs and expected results, comparing whole JSON
 * objects so that a surplus key fails as surely as a missing one. The request tests start from a
 * default NewVolumeInput and change single fields. The capacity tests feed malformed answers and
 * numbers at the edge of 64 bits, where a plain subtraction would wrap.
 */
#include "gui/core/createrequest.h"

#include <gtest/gtest.h>

#include <limits>

namespace gui {
namespace {

using nlohmann::json;
constexpr int64_t kGiB = int64_t{1} << 30;

// The four keys that createRequest sends for every volume, with the form's default of 30 days; a
// test that needs other days overwrites the key.
json base(const std::string& name, int64_t gib, const char* protocol) {
  return {{"name", name}, {"size_bytes", gib * kGiB}, {"presentation_type", protocol}, {"retention_days", 30}};
}

// Each row names the keys expected on top of the base request. The rows around a default matter
// most: "deflate 3" must send its level although 3 is the default, since the default is the pair
// zstd and 3, while "off" at level 7 must send no level.
TEST(CreateRequest, SendsOnlyWhatDiffersFromTheDefaults) {
  struct Case {
    const char* what;
    NewVolumeInput in;
    json extra;  // keys beyond the four always sent
  };
  // Builds a row's input from the defaults, so the row shows just the fields it changes.
  auto in = [](auto change) {
    NewVolumeInput i;
    i.name = "data";
    change(i);
    return i;
  };
  const Case cases[] = {
      {"defaults", in([](auto&) {}), json::object()},
      {"zstd 4", in([](auto& i) { i.level = 4; }), {{"compression", "zstd"}, {"compression_level", 4}}},
      {"deflate 3", in([](auto& i) { i.compression = 1; }), {{"compression", "deflate"}, {"compression_level", 3}}},
      {"off", in([](auto& i) { i.compression = 2; i.level = 7; }), {{"compression", "off"}}},
      {"off at 3", in([](auto& i) { i.compression = 2; }), {{"compression", "off"}}},
      {"encrypted", in([](auto& i) { i.encrypt = true; }), {{"encryption", "customer"}}},
      {"own store", in([](auto& i) { i.storage = 2; i.storeIds = {0, 41, 42}; }), {{"storage_target_id", 42}}},
      {"default store", in([](auto& i) { i.storage = 0; i.storeIds = {0, 41}; }), json::object()},
      {"store past the ids", in([](auto& i) { i.storage = 2; i.storeIds = {0, 41}; }), json::object()},
      {"vm timing", in([](auto& i) { i.timing = 1; }), {{"writeback_profile", "vm"}}},
      {"files timing", in([](auto& i) { i.timing = 2; }), {{"writeback_profile", "files"}}},
      {"database timing", in([](auto& i) { i.timing = 3; }), {{"writeback_profile", "database"}}},
      {"custom is not the form's", in([](auto& i) { i.timing = 4; }), json::object()},
  };
  for (const auto& c : cases) {
    json want = base("data", 10, "smb");
    // update() adds the row's keys to the base, and an empty object leaves the base as it is.
    want.update(c.extra);
    EXPECT_EQ(createRequest(c.in), want) << c.what;
  }
}

// Inner spaces of the name must survive the trim, and protocol indexes 2 and 1 must come out as
// the ids iscsi and nfs.
TEST(CreateRequest, TrimsTheNameAndCarriesSizeProtocolAndDays) {
  NewVolumeInput i;
  i.name = " \t media files \n";
  i.sizeGiB = 3;
  i.protocol = 2;
  i.retentionDays = 7;
  json want = base("media files", 3, "iscsi");
  want["retention_days"] = 7;
  EXPECT_EQ(createRequest(i), want);
  i.protocol = 1;
  EXPECT_EQ(createRequest(i)["presentation_type"], "nfs");
}

// The string "true" and the number 1 must refuse too. A refusal that is empty, absent or not an
// object falls back to the general sentence, and so does an answer that is an array.
TEST(CapacityRefusal, OnlyABooleanTrueLetsTheCreationGoOn) {
  const std::string none = "this computer has no room for another appliance";
  const struct {
    json answer;
    std::optional<std::string> want;
  } cases[] = {
      {{{"can_create", true}}, std::nullopt},
      {json::object(), none},
      {{{"can_create", "true"}}, none},
      {{{"can_create", 1}}, none},
      {{{"can_create", false}, {"refusal", {{"message", "needs 8 GiB of memory"}}}}, "needs 8 GiB of memory"},
      {{{"can_create", false}, {"refusal", {{"message", ""}}}}, none},
      {{{"can_create", false}, {"refusal", "full"}}, none},
      {json::array(), none},
  };
  for (const auto& c : cases) EXPECT_EQ(capacityRefusal(c.answer), c.want) << c.answer.dump();
}

// 1e19 lies outside the 64-bit range, which ends near 9.22e18, so those rows need clamping before
// the subtraction as well as after it. The row without used_bytes takes the sum of the volume
// sizes: 100 GiB less 40 GiB leaves 60 GiB.
TEST(FreeBytes, CapacityLessUsedNeverWraps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const struct {
    json account;
    json volumes;
    int64_t want;
  } cases[] = {
      {{{"capacity_bytes", 100 * kGiB}, {"used_bytes", 30 * kGiB}}, json::array(), 70 * kGiB},
      {{{"capacity_bytes", 10 * kGiB}, {"used_bytes", 30 * kGiB}}, json::array(), -20 * kGiB},
      {{{"capacity_bytes", 100 * kGiB}}, json::array({{{"size_bytes", 40 * kGiB}}}), 60 * kGiB},
      {{{"capacity_bytes", 100 * kGiB}, {"used_bytes", kMin}}, json::array(), kMax},
      {{{"capacity_bytes", kMax}, {"used_bytes", -1}}, json::array(), kMax},
      {{{"capacity_bytes", 100 * kGiB}, {"used_bytes", -1e19}}, json::array(), kMax},
      {{{"capacity_gb", -1e19}, {"used_bytes", kMax}}, json::array(), kMin},
      {{{"capacity_gb", -1e19}, {"used_bytes", 1e19}}, json::array(), kMin},
      {{{"capacity_gb", 1e19}, {"used_bytes", kMin}}, json::array(), kMax},
      {{{"capacity_bytes", kMax}, {"used_bytes", kMax}}, json::array(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(freeBytes(c.account, c.volumes), c.want) << c.account.dump();
    // Even the saturated minimum must leave the form a size of at least 1 GiB to offer.
    EXPECT_GE(sizeLimitGiB(freeBytes(c.account, c.volumes)), 1) << c.account.dump();
  }
}

// One byte under a GiB divides to 0 and is lifted to 1, as are zero and negative space.
TEST(SizeLimit, WholeGiBOfTheFreeSpaceAndAtLeastOne) {
  EXPECT_EQ(sizeLimitGiB(static_cast<int64_t>(25.7 * kGiB)), 25);
  EXPECT_EQ(sizeLimitGiB(kGiB - 1), 1);
  EXPECT_EQ(sizeLimitGiB(0), 1);
  EXPECT_EQ(sizeLimitGiB(-5 * kGiB), 1);
}

// The fraction shows only when there is one: 25.7 but 40, and a zero capacity still gives a full
// line.
TEST(CapacityLine, FreeOfCapacity) {
  EXPECT_EQ(capacityLine(static_cast<int64_t>(25.7 * kGiB), 40 * kGiB), "25.7 GiB of 40 GiB free");
  EXPECT_EQ(capacityLine(0, 0), "0 GiB of 0 GiB free");
}

// The state is shown only when it is something other than "verified".
TEST(StoreLabel, NamesTheBucketAndAnUnverifiedState) {
  EXPECT_EQ(storeLabel({{"name", "b2"}, {"provider", "s3"}, {"bucket", "vols"}, {"state", "verified"}}),
            "Your store b2 — s3/vols");
  EXPECT_EQ(storeLabel({{"name", "b2"}, {"provider", "s3"}, {"bucket", "vols"}, {"state", "failed"}}),
            "Your store b2 — s3/vols (failed)");
}

// Each call also passes indexes that belong to other protocols, and these must leave no key
// behind: the 1 for SMB access has no effect on the nfs result.
TEST(MountOptions, ByProtocol) {
  EXPECT_EQ(mountOptions("nfs", 1, 2, 3, 0), (json{{"vers", "3"}, {"sec", "krb5p"}}));
  EXPECT_EQ(mountOptions("smb", 1, 0, 0, 0), (json{{"mode", "krb5"}}));
  EXPECT_EQ(mountOptions("iscsi", 0, 0, 0, 3), (json{{"fstype", "none"}}));
}

}  // namespace
}  // namespace gui
