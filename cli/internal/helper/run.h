// Carrying out a request: its files, its steps in order as root with their
// conditions, and the clean-up that always follows; or, in print mode, the
// listing of the steps with passwords masked. Also the program's entry.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/args.h"
#include "helper/build.h"

namespace helper {

inline constexpr const char* kMountTable = "/proc/self/mounts";
inline constexpr const char* kToolPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kToolLang = "LANG=C";

// How long a step waits for its path, and where mounts are read from. The
// program always uses the defaults; tests shorten the wait.
struct RunOptions {
  std::chrono::milliseconds waitLimit{30000};
  std::chrono::milliseconds waitEvery{250};
  std::string mountTable = kMountTable;
};

std::optional<Error> Run(const Request& req, std::ostream& out, std::ostream& err, const RunOptions& opts = {});

// One step, with its conditions.
std::optional<Error> run(std::ostream& out, std::ostream& err, const Step& step, const RunOptions& opts = {});

bool isMounted(const std::string& path, const std::string& mountTable = kMountTable);
// Source and filesystem type of what is mounted at mountPoint; both empty when nothing is.
std::pair<std::string, std::string> mountSource(const std::string& mountPoint,
                                                const std::string& mountTable = kMountTable);

void Print(const Request& req, std::ostream& out);
std::vector<std::string> mask(const std::vector<std::string>& argv);

// A termination signal asks the running tool to stop (it is passed on to it),
// no further step starts, and the clean-up still runs. installStopHandlers
// routes SIGINT, SIGTERM and SIGHUP to requestStop.
void installStopHandlers();
void requestStop(int sig);
void clearStop();

// What the entry routine needs from the process, so that it can be driven
// without a real process around it.
struct Process {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  GroupLookup lookup;
  std::int64_t uid = 0;   // real user and group
  std::int64_t gid = 0;
  std::int64_t euid = 0;  // effective user
  std::function<std::optional<Error>(const Request&, std::ostream&, std::ostream&)> runRequest;
};

// The real process: standard streams, /etc/passwd, its own ids, Run.
Process systemProcess();

// The entry routine: the arguments after the program name; the exit code.
int run(const std::vector<std::string>& args, const Process& proc);

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCaller = 3;

}  // namespace helper
