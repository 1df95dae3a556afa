#include "paths/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "edition/edition.h"

namespace {

// Sets or clears a variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    ScopedEnv a("LUMVANE_CONFIG_DIR", c.config), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(paths::ConfigDir(), c.want) << (c.config ? c.config : "-") << " " << (c.xdg ? c.xdg : "-");
  }
}

}  // namespace
