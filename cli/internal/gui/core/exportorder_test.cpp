/*
 * Pins the choice of the first volume, the exact wording for both values of the hosted flag, and
 * the params of the two kinds of order. The texts are compared whole, so a change of wording in
 * the code has to be made here too.
 */
#include "gui/core/exportorder.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// In the third row volume 4 sits in an own store, so 7 is chosen ahead of 9. The last two rows
// give 0, not -1: a record was found, though its id is 0 or it is not an object at all.
TEST(ExportOrder, FirstVolumeTheVaultHolds) {
  const struct {
    json vols;
    int64_t want;
  } cases[] = {
      {json::array(), -1},
      {json("volumes"), -1},
      {json::parse(R"([{"id": 4, "storage_target_id": 1}, {"id": 7, "storage_target_id": 0}, {"id": 9}])"), 7},
      {json::parse(R"([{"id": 4, "storage_target_id": 2}, {"id": 5, "storage_target_id": 1}])"), -1},
      {json::parse(R"([{"id": 0, "storage_target_id": -1}])"), 0},
      {json::parse(R"(["junk", {"id": 3}])"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::firstVaultVolume(c.vols), c.want) << c.vols.dump();
}

// The hosted flag adds the shipped copy to one text and the e-mail to the other. The confirmation
// must end in a single full stop either way.
TEST(ExportOrder, EditionTexts) {
  EXPECT_EQ(gui::ownStoreNote(true),
            "in your own object store: Lumvane holds none of its data, so no download or shipped copy; export it "
            "from that store with the zorva tool");
  EXPECT_EQ(gui::ownStoreNote(false),
            "in your own object store: Lumvane holds none of its data, so no download; export it from that store "
            "with the zorva tool");
  EXPECT_EQ(gui::linkConfirmBody(true),
            "The vault packs the volume as it is now. The download link appears under Recent copies and you are "
            "e-mailed when it is ready.");
  EXPECT_EQ(gui::linkConfirmBody(false),
            "The vault packs the volume as it is now. The download link appears under Recent copies.");
}

// The match is exact, so "Customer" with a capital counts as not encrypted. A nameless encrypted
// volume still gets its warning, which then starts with a space.
TEST(ExportOrder, EncryptedNote) {
  const struct {
    json vol;
    bool encrypted;
    const char* note;
  } cases[] = {
      {{{"name", "projects"}, {"encryption", "customer"}}, true,
       "projects is encrypted. Its copy opens only with the key kept on this computer. Without it nobody can read "
       "it, Lumvane included."},
      {{{"name", "photos"}, {"encryption", "vault"}}, false, ""},
      {{{"name", "photos"}, {"encryption", "Customer"}}, false, ""},
      {{{"name", "photos"}}, false, ""},
      {{{"encryption", "customer"}}, true,
       " is encrypted. Its copy opens only with the key kept on this computer. Without it nobody can read it, "
       "Lumvane included."},
      {json::object(), false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gui::customerEncrypted(c.vol), c.encrypted) << c.vol.dump();
    EXPECT_EQ(gui::encryptedNote(c.vol), c.note) << c.vol.dump();
  }
}

// Nine bytes padded with white space must not pass as ten, and a good address does not make up for
// a missing medium.
TEST(ExportOrder, ShippableNeedsAMediumAndTenBytes) {
  const struct {
    const char* medium;
    const char* address;
    bool want;
  } cases[] = {
      {"ssd", "123456789", false},   {"ssd", "1234567890", true},       {"ssd", "  123456789 \n", false},
      {"ssd", "\t1234567890\n", true}, {"", "1 Long Street, Springfield", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::shippable(c.medium, c.address), c.want) << c.address;
}

// Trimming touches only the ends of the address; the line break inside it is sent as typed.
TEST(ExportOrder, Requests) {
  EXPECT_EQ(gui::linkOrder(3), (json{{"volume_id", 3}, {"delivery", "link"}}));
  EXPECT_EQ(gui::mediaOrder(3, "ssd", "EU", "  Sam Doe\n1 Quay  "),
            (json{{"volume_id", 3}, {"delivery", "media"}, {"medium", "ssd"}, {"region", "EU"},
                  {"address", "Sam Doe\n1 Quay"}}));
}

}  // namespace
