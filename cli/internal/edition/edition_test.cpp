/*
 * Pins down which texts the edition code rewrites and which it leaves alone. CommandTextFor takes
 * the edition as an argument, so both rule sets are tested whichever edition is built. Only the
 * test that follows the built edition depends on the build constant, and it expects different
 * names for each value. Most of the table rows guard against rewriting too much, such as paths,
 * variables and longer names.
 */
#include "edition/edition.h"

#include <gtest/gtest.h>

#include "lumvane/build_config.h"

namespace {

struct Case {
  const char* in;
  const char* want;
};

// Blanks and letter case are forgiven, but the scheme must come first: a bare code or a link
// inside a sentence is refused.
TEST(EnrolLink, AcceptsBothSchemesTrimmedInAnyCase) {
  EXPECT_TRUE(edition::EnrolLink("  LUMVANE://enrol?code=AB12 \n"));
  EXPECT_TRUE(edition::EnrolLink("lumvane-selfhosted://enrol?code=x"));
  EXPECT_FALSE(edition::EnrolLink("AB12-CD34"));
  EXPECT_FALSE(edition::EnrolLink("open lumvane://enrol?code=x"));
  EXPECT_FALSE(edition::EnrolLink(""));
}

// Each row runs through all the passes together, so it also shows that one pass doesn't spoil the
// result of another. In the limactl row only the second line changes, as that rule looks no
// further back than the line break.
TEST(CommandText, SelfHostedRewritesTheToolNameWhereItStandsAlone) {
  const std::string hosted = edition::HostedControlPlane();
  const std::string example = edition::SelfHostedExampleControlPlane();
  const Case cases[] = {
      {"zorva volume list   # the zorva command is installed with this app",
       "zorva-sh volume list   # the zorva-sh command is installed with this app"},
      {"limactl shell zorva zorva list\nzorva list", "limactl shell zorva zorva list\nzorva-sh list"},
      {"Then run zorva.", "Then run zorva-sh."},
      {"zorva. Next", "zorva-sh. Next"},
      {"see zorva.conf", "see zorva.conf"},
      {"zorva=1 zorva/x zorva\\n", "zorva=1 zorva/x zorva\\n"},
      {"~/.zorva/keys and ~/.zorva", "~/.zorva-selfhosted/keys and ~/.zorva-selfhosted"},
      {"~/.zorva-old ~/.zorvax", "~/.zorva-old ~/.zorvax"},
      {"/usr/bin/zorva $zorva @zorva ~zorva", "/usr/bin/zorva $zorva @zorva ~zorva"},
      {"zorva-mount-helper zorva_x xzorva", "zorva-mount-helper zorva_x xzorva"},
      {"https://zorva.example", "https://zorva.example"},
      {"(zorva) \"zorva\"", "(zorva-sh) \"zorva-sh\""},
      {"lumvane://enrol?code=1", "lumvane-selfhosted://enrol?code=1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edition::CommandTextFor(edition::Kind::SelfHosted, c.in), c.want) << c.in;
  }
  // The addresses come from the build configuration, so this case is put together here instead of
  // standing in the table.
  EXPECT_EQ(edition::CommandTextFor(edition::Kind::SelfHosted, "zorva login " + hosted),
            "zorva-sh login " + example);
}

// Even texts that the self-hosted rules would change must come back byte for byte.
TEST(CommandText, HostedLeavesEveryTextAlone) {
  for (const char* s : {"zorva volume list", "~/.zorva/x", "lumvane://enrol", "limactl zorva"}) {
    EXPECT_EQ(edition::CommandTextFor(edition::Kind::Hosted, s), s);
  }
}

TEST(CommandText, FollowsTheBuiltEdition) {
  const bool sh = lumvane::build::selfHosted;
  EXPECT_EQ(edition::SelfHosted(), sh);
  EXPECT_EQ(edition::CommandText("run zorva"), sh ? "run zorva-sh" : "run zorva");
  EXPECT_EQ(edition::ProductName(), sh ? "Lumvane Self-Hosted" : "Lumvane");
  EXPECT_EQ(edition::AgentSocketDir(), sh ? "lumvane-selfhosted" : "lumvane");
  EXPECT_EQ(edition::LinkScheme(), sh ? "lumvane-selfhosted" : "lumvane");
}

TEST(ReplaceWord, RulesSeeTheOriginalText) {
  // Each "ab" is judged against the text as given, so rewriting the first
  // occurrence cannot change the verdict on the second.
  auto end = [](std::string_view after) { return after.empty() || after.front() == ' '; };
  // The first two match, being followed by a blank. In "abc" the next byte is c, so it stays. The
  // inserted "abab" is not searched again.
  EXPECT_EQ(edition::replaceWord("ab ab abc", "ab", "abab", end), "abab abab abc");
}

}  // namespace
