/*
 * Checks the order in which ConfigDir consults its variables, fixing all three for each row so the
 * caller's own environment cannot change the result.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>

#include "testutil/scopedenv.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "edition/edition.h"

namespace {

using testutil::ScopedEnv;

TEST(ConfigDir, FollowsTheEnvironmentInOrder) {
  const std::string dir = edition::AgentSocketDir();
  struct Case {
    const char* config;
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/tmp/given", "/x", "/home/u", "/tmp/given"},
      {"rel/dir", nullptr, "/home/u", "rel/dir"},
      {"", "/xdg/conf", "/home/u", "/xdg/conf/" + dir},
      {nullptr, "/xdg/conf/", "/home/u", "/xdg/conf/" + dir},
      {nullptr, "", "/home/u", "/home/u/.config/" + dir},
  };
  for (const auto& c : cases) {
    // nullptr unsets a variable while "" sets it empty, and both must fall through to the next
    // choice. The guards restore the old values after each row.
    ScopedEnv a("LUMVANE_CONFIG_DIR", c.config), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(paths::ConfigDir(), c.want) << (c.config ? c.config : "-") << " " << (c.xdg ? c.xdg : "-");
  }
}

}  // namespace
