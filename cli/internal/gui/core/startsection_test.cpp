/*
 * Runs one table of start texts through parseStartSection, against the user's sidebar, the
 * operator's longer one or an empty one. Each row gives all four fields of the result, so a field
 * that should stay at its default is checked too.
 */
#include "gui/core/startsection.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

// The sidebar's ids in order, for a user and for an operator.
const std::vector<std::string> kUser = {"volumes", "timetravel", "policy",  "export",
                                        "directory", "storage", "account", "advanced"};
// Starts with the same eight ids as kUser, so those keep their index in both lists and the
// operator's own begin at 8.
const std::vector<std::string> kAdmin = {"volumes",  "timetravel", "policy",     "export",    "directory",
                                         "storage",  "account",    "advanced",   "op-hubs",   "op-users",
                                         "op-exports", "op-tokens", "op-reports"};

// Matching is exact, so "Account" falls back to row 0 just as "nosuch" does. A volume counts only
// for policy and timetravel: "account:docs" selects row 6 and drops "docs". "policy:" still opens
// the page, with an empty name, while plain "policy" only selects the row.
TEST(StartSection, Table) {
  const struct {
    const char* text;
    const std::vector<std::string>* ids;
    std::size_t index;
    bool newVolume;
    StartPage page;
    const char* volume;
  } cases[] = {
      {"", &kUser, 0, false, StartPage::None, ""},
      {"account", &kUser, 6, false, StartPage::None, ""},
      {"advanced", &kUser, 7, false, StartPage::None, ""},
      {"nosuch", &kUser, 0, false, StartPage::None, ""},
      {"Account", &kUser, 0, false, StartPage::None, ""},
      {"op-hubs", &kUser, 0, false, StartPage::None, ""},
      {"op-hubs", &kAdmin, 8, false, StartPage::None, ""},
      {"op-reports", &kAdmin, 12, false, StartPage::None, ""},
      {"new", &kUser, 0, true, StartPage::None, ""},
      {"new:docs", &kUser, 0, true, StartPage::None, ""},
      {"policy", &kUser, 2, false, StartPage::None, ""},
      {"policy:docs", &kUser, 2, false, StartPage::VolumePolicy, "docs"},
      {"timetravel:docs", &kAdmin, 1, false, StartPage::VolumeTimeTravel, "docs"},
      {"timetravel:my vol:2", &kUser, 1, false, StartPage::VolumeTimeTravel, "my vol:2"},
      {"policy:", &kUser, 2, false, StartPage::VolumePolicy, ""},
      {"account:docs", &kUser, 6, false, StartPage::None, ""},
      {"storage:vol1", &kUser, 5, false, StartPage::None, ""},
      {":docs", &kUser, 0, false, StartPage::None, ""},
      {"policy:docs", nullptr, 0, false, StartPage::VolumePolicy, "docs"},
  };
  // Stands in for a null ids: the index stays 0, yet "policy:docs" still asks for its page,
  // because the page does not depend on the list.
  const std::vector<std::string> none;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"" + (c.ids == &kAdmin ? " (admin)" : c.ids ? "" : " (no sections)"));
    const StartSection got = parseStartSection(c.text, c.ids ? *c.ids : none);
    EXPECT_EQ(got.index, c.index);
    EXPECT_EQ(got.newVolume, c.newVolume);
    EXPECT_EQ(got.page, c.page);
    EXPECT_EQ(got.volume, c.volume);
  }
}

}  // namespace
}  // namespace gui
