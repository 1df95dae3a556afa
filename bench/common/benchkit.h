// What every benchmark program needs around its figures: a display and a
// session bus, the stand-in agent in a temporary folder, and a main loop
// pumped until something holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/rpc.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The name that starts every message of die; set once in main.
void setProgramName(const char* name);
[[noreturn]] void die(const std::string& what);
// Whether the environment variable is set and not empty.
bool set(const char* name);
// This program's own path.
std::string self();
// NUL-terminated pointers into words, for exec and spawn.
std::vector<char*> pointers(std::vector<std::string>& words);

// Without a display (or a session bus), runs this program again under
// xvfb-run and dbus-run-session; mark names the variable that tells the run
// again from the first, so that a display that still fails ends it.
void ensureSession(int argc, char** argv, const char* mark);

// The stand-in agent, listening on socket; its output goes to /dev/null.
struct Sim {
  pid_t pid = -1;
  std::string socket;
  std::shared_ptr<agent::RPC> rpc;  // the first connection, open
};
// Starts program with --socket socket --quiet and args, and waits until it
// answers a connection.
Sim startSim(const std::string& program, const std::string& socket, std::vector<std::string> args);
void stopSim(Sim& sim);

// A new folder under the temporary one, removed when the program exits.
std::string tempDir(const std::string& prefix);

// Pumps the default main context until pred holds or timeout passes.
bool pumpUntil(const std::function<bool()>& pred, Clock::duration timeout = std::chrono::seconds(30));
void pumpFor(Clock::duration d);

}  // namespace bench
