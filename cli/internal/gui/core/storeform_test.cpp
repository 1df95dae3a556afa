/*
 * Checks the store texts and request parameters on hand-built JSON, with emphasis on missing
 * fields, wrong types and values out of range.
 */
#include "gui/core/storeform.h"

#include <gtest/gtest.h>

#include "edition/edition.h"

namespace {

using nlohmann::json;

// A "stores" that is not a list, a bare string and null each give an empty list, so a caller can
// loop over the result without checking its type.
TEST(StoreForm, ListInEitherAnswerShape) {
  const json stores = json::parse(R"([{"name": "a"}])");
  EXPECT_EQ(gui::storeList(stores), stores);
  EXPECT_EQ(gui::storeList({{"stores", stores}}), stores);
  EXPECT_EQ(gui::storeList({{"stores", "none"}}), json::array());
  EXPECT_EQ(gui::storeList("stores"), json::array());
  EXPECT_EQ(gui::storeList(json()), json::array());
}

// Missing fields leave their separators in place, so an empty record gives three dots with blanks
// between them. The number 5 as provider is shown as text, and "volumes" counts only when it is a
// list.
TEST(StoreForm, Subtitle) {
  const struct {
    json store;
    const char* want;
  } cases[] = {
      {{{"provider", "aws"}, {"bucket", "b"}, {"endpoint_url", "https://e"}, {"state", "verified"}},
       "aws · b · https://e · verified"},
      {{{"provider", "aws"}, {"volumes", json::array()}}, "aws ·  ·  · "},
      {json::object(), " ·  ·  · "},
      {{{"provider", "minio"}, {"state", "unreachable"}, {"volumes", {"a", "b", "c"}}},
       "minio ·  ·  · unreachable · 3 volume(s)"},
      {{{"provider", "minio"}, {"volumes", {"a"}}}, "minio ·  ·  ·  · 1 volume(s)"},
      {{{"provider", 5}, {"volumes", "three"}}, "5 ·  ·  · "},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::storeSubtitle(c.store), c.want) << c.store.dump();
}

// Blanks, tabs and line breaks go from the ends of the texts, but " AK " keeps its spaces, since
// they may belong to the key.
TEST(StoreForm, ParamsTrimTextsButNotKeys) {
  gui::StoreForm f{" nas \t", "  http://10.0.0.2:9000 ", "\neu-1 ", " blocks ", " AK ", "secret "};
  f.provider = 1;
  EXPECT_EQ(gui::storeParams(f), (json{{"name", "nas"},
                                       {"provider", "minio"},
                                       {"endpoint_url", "http://10.0.0.2:9000"},
                                       {"region", "eu-1"},
                                       {"bucket", "blocks"},
                                       {"access_key", " AK "},
                                       {"secret_key", "secret "}}));
  EXPECT_EQ(gui::storeParams(gui::StoreForm{})["provider"], "aws");
  gui::StoreForm other;
  other.provider = 2;
  EXPECT_EQ(gui::storeParams(other)["provider"], "other");
  // Past the last of the three providers, so the first one is sent.
  other.provider = 9;
  EXPECT_EQ(gui::storeParams(other)["provider"], "aws");
}

TEST(StoreForm, GuideAddress) {
  EXPECT_EQ(gui::storeGuideAddress("https://cp.example.org"), "https://cp.example.org/dashboard/stores/aws-guide");
  EXPECT_EQ(gui::storeGuideAddress(""), edition::HostedControlPlane() + "/dashboard/stores/aws-guide");
}

}  // namespace
