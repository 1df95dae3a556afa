/*
 * Builds the settings path afresh on each call from environment variables, falling back to the
 * password database for the home directory. An unset variable counts the same as an empty one.
 */
#include "paths/paths.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "edition/edition.h"

namespace paths {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

std::string ConfigDir() {
  if (auto dir = env("LUMVANE_CONFIG_DIR"); !dir.empty()) return dir;
  std::filesystem::path base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) {
      if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    // With no home found, the path is relative to the working directory.
    base = home.empty() ? std::filesystem::path(".config") : std::filesystem::path(home) / ".config";
  }
  return (base / edition::AgentSocketDir()).lexically_normal().string();
}

}  // namespace paths
