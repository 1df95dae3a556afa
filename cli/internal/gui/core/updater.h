// Installing a new version of the program and starting it again: the
// privileged updater run through sudo without a terminal, or through
// pkexec when sudo cannot run it unasked, and the restart that replaces the
// running program with a fresh run of its own executable. No GTK; the
// blocking calls run off the main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"

namespace gui {

// What one program run gave: its standard output and standard error as one
// text, and an error when it did not start (the error carries the system
// error) or did not end with status 0.
struct RunResult {
  std::string output;
  std::optional<agent::Error> error;
};
using Runner = std::function<RunResult(const std::string& program, const std::vector<std::string>& args)>;

// Starts program, found on PATH, with args (never through a shell), with
// nothing on standard input and the program's own environment, and waits
// for it to end.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args);

// Whether a failed sudo run means it would not run the updater unasked
// (a password or terminal wanted, the user refused, sudo missing), so that
// pkexec may ask instead.
bool sudoWantsPassword(std::string_view output, const std::optional<agent::Error>& error);

// The updater through sudo -n, then pkexec when sudo wants a password. The
// error is wrapped "sudo: " or "pkexec: ", the output the failing run's.
RunResult runUpdate(const Runner& run, const std::string& updater);
// The updater this build installs with.
std::string updaterPath();

// A failed install as one text: "apt: <error>\n<the output's last 400
// bytes, surrounding white space trimmed>".
std::string installFailure(const RunResult& r);

// The runner the update row uses; tests put a scripted one in place
// (an empty one restores runProgram).
Runner updateRunner();
void setUpdateRunnerForTesting(Runner run);

// The argument list the program was started with, for the restart.
void saveRestartArgs(std::vector<std::string> args);
// Replaces the process with a fresh run of its own executable, the saved
// arguments and the same environment. Returns only when that failed.
using ExecStep = std::function<void(const std::string& path, const std::vector<std::string>& argv)>;
void restartSelf();
// Tests replace the exec itself (an empty step restores execv).
void setExecForTesting(ExecStep step);

}  // namespace gui
