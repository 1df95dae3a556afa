// The mount helper's requests: every option and secret is checked against a
// fixed rule, then turned into the tool invocations, files and clean-up of
// one verb. Nothing here runs or writes anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/args.h"

namespace helper {

inline constexpr const char* kMountRoot = "/mnt/zorva";
inline constexpr const char* kCredentialsRoot = "/run/lumvane";
inline constexpr const char* kTargetPrefix = "iqn.2026-09.io.lumvane:";

// One tool invocation and the conditions it runs under.
struct Step {
  std::vector<std::string> Argv;     // absolute tool path first; empty only for a grow step
  std::optional<std::string> Stdin;  // absent: the tool reads an empty input
  bool Optional = false;             // a failure is reported and the run goes on
  std::string OnlyIfBlank;           // device that must hold no filesystem signature
  std::string OnlyIfMounted;         // path that must be a mount point
  std::string GrowFS;                // mount point whose filesystem is grown
  std::vector<int> IgnoreExit;       // exit codes counted as success
  std::string WaitFor;               // path that must exist before the tool runs
};

struct Request {
  std::string Verb;
  std::vector<Step> Steps;
  std::vector<Step> Cleanup;                 // run after the steps whatever happened
  std::map<std::string, std::string> Files;  // path -> bytes, written before the first step
};

// The request for verb, or the first failed check.
Result<Request> Build(const std::string& verb, const Args& args, std::int64_t uid, std::int64_t gid,
                      const std::string& secret1, const std::string& secret2, const std::string& secret3);

// The value checks the builders share.
std::optional<Error> Server(const std::string& text);
Result<std::string> MountPoint(const std::string& text);
// Lexical clean-up of a slash-separated path: repeated slashes, "." and ".."
// elements and a trailing slash go.
std::string cleanPath(std::string_view path);

}  // namespace helper
