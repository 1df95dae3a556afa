// Test help shared by the packages' tests.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testutil {

// Sets or clears (nullptr) a variable for one test and puts the old value
// back, unset if it was unset.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again; the one put back stays the first.
  void set(const char* value) { value ? setenv(name_.c_str(), value, 1) : unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// TZ for one test; the C library rereads it on the way in and out.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    env_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTz() {
    env_.reset();
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace testutil
