// A private settings directory per test, and whole-file reads and writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "testutil/scopedenv.h"

namespace testutil {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A private settings directory for one test, through LUMVANE_CONFIG_DIR.
class SettingsDir {
 public:
  SettingsDir() {
    // mkdtemp overwrites the X's in place, so it needs this writable string.
    std::string tmpl = (fs::temp_directory_path() / "lumvane-theme-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    // Only the root exists at this point; "cfg" is missing until save() creates it, so a test can
    // begin with no settings directory.
    use(root_ / "cfg");
  }
  ~SettingsDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  SettingsDir(const SettingsDir&) = delete;
  SettingsDir& operator=(const SettingsDir&) = delete;

  // May be called repeatedly. Cleanup covers root_ alone, so a directory outside it is left
  // behind.
  void use(const fs::path& dir) {
    dir_ = dir;
    env_.set(dir.c_str());
  }
  const fs::path& root() const { return root_; }
  const fs::path& dir() const { return dir_; }
  fs::path file() const { return dir_ / "gui.json"; }
  void save(const std::string& text) const {
    fs::create_directories(dir_);
    spit(file(), text);
  }

 private:
  // Declared first, so it captures the old value before the constructor calls use().
  ScopedEnv env_{"LUMVANE_CONFIG_DIR", nullptr};  // put back as it was
  fs::path root_;
  fs::path dir_;
};

}  // namespace testutil
