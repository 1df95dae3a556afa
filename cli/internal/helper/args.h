// The mount helper's command line, caller and secrets: option parsing, the
// calling user from PKEXEC_UID, the secret lines on standard input, and the
// small error and quoting tools the rest of the helper shares.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace helper {

// An error is its one-line text; functions that only succeed or fail return
// std::optional<Error> (empty on success).
struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err) : v_(std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

// quote writes s in double quotes with \" \\ and escapes for control bytes,
// invalid UTF-8 and the Unicode characters that reorder or hide text.
std::string quote(std::string_view s);
// printable escapes the same characters as quote but adds no quotes and
// leaves " and \ alone, so that plain text stays byte for byte as it was.
std::string printable(std::string_view s);

// The options after the verb, each name once.
class Args {
 public:
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // The value, or the empty text when the option is absent.
  std::string get(const std::string& name) const;
  // The first option the verb does not accept is an error.
  std::optional<Error> only(std::initializer_list<std::string_view> accepted) const;
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  friend Result<Args> ParseArgs(const std::vector<std::string>& args);
  std::map<std::string, std::string> values_;
};

Result<Args> ParseArgs(const std::vector<std::string>& args);

struct Caller {
  std::int64_t uid = 0;
  std::int64_t gid = 0;
};

// Maps a user id to that user's primary group id.
using GroupLookup = std::function<Result<std::int64_t>(std::int64_t uid)>;

// The user database is read directly: a static executable cannot use the
// system's name-service modules.
inline constexpr const char* kPasswdFile = "/etc/passwd";
Result<std::int64_t> lookupPrimaryGroup(std::int64_t uid, const std::string& passwdFile = kPasswdFile);

// The calling user from PKEXEC_UID, with its group from lookup.
Result<Caller> CallerFromEnv(const GroupLookup& lookup);

// Line 1 user name, line 2 password or secret, line 3 mutual secret.
using Secrets = std::array<std::string, 3>;
inline constexpr std::size_t kMaxSecretLine = 65536;  // with its newline
Secrets ReadSecrets(std::istream& in);

}  // namespace helper
