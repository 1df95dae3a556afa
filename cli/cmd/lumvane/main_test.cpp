// The real programs together: the stand-in agent and lumvane under the
// test's display, each lumvane on a session bus of its own so parallel
// tests never meet as one single instance.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Runs the desktop program against the simulator and judges it by the requests that the simulator
// logs. The fixture makes a directory for the socket, the log and the joint output; startSim comes
// before startApp, whose program is pointed at that socket. waitFor then polls the log until a
// method shows up, and the test checks order and parameters through methods() and requests(),
// which read the file afresh. Child gives each program a process group, so that stopping it takes
// its descendants along. The version test needs none of this and runs the binary alone.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class Child {
 public:
  Child(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& out) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** p = environ; *p; ++p) envs.emplace_back(*p);
    envs.insert(envs.end(), env.begin(), env.end());
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Simulator and desktop program write to the same file; O_APPEND puts each write at its end
    // instead of over the other's.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group with the child's own pid as its id, so kill(-pid_) also reaches
    // what dbus-run-session or the shell starts.
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, a[0], &fa, &attr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int st = 0;
    // Gives the leader up to about 5 seconds, 50 times 100 ms. The SIGKILL after it goes out in
    // either case, for members of the group that outlived the leader; the last waitpid reaps a
    // leader that had not ended by then.
    for (int i = 0; i < 50 && waitpid(pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    kill(-pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumvane-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    socket = dir / "agent.sock";
    log = dir / "requests.log";
  }
  void TearDown() override {
    // The desktop program goes first, while its agent is still there, and both are stopped before
    // the output is read and the directory removed.
    app.reset();
    sim.reset();
    if (HasFailure()) {
      std::ifstream f(dir / "output.txt");
      std::cerr << f.rdbuf();
    }
    fs::remove_all(dir);
  }
  void startSim(const std::string& scenario) {
    sim = std::make_unique<Child>(
        std::vector<std::string>{SIM_BINARY, "--socket", socket.string(), "--scenario", scenario, "--log",
                                 log.string(), "--quiet"},
        std::vector<std::string>{}, dir / "output.txt");
    ASSERT_TRUE(sim->started());
    // Waits up to about 5 seconds for the socket, so that the desktop program finds an agent when
    // it starts.
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket));
  }
  // Starts lumvane on a bus of its own; with a second argument list, a second
  // start on the same bus once the first is up.
  void startApp(std::vector<std::string> args = {}, std::vector<std::string> second = {}) {
    std::vector<std::string> argv{"/usr/bin/dbus-run-session", "--", LUMVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // args reaches only the single start; with second given, the first instance runs without
    // arguments.
    if (!second.empty()) {
      // The second start waits until the first one is up and talking to the agent.
      std::string cmd = "\"$0\" & for i in $(seq 600); do grep -q events.subscribe '" + log.string() +
                        "' 2>/dev/null && break; sleep 0.1; done; \"$0\"";
      // sh -c takes the argument after cmd as $0, here the binary, and the rest as $1 onwards;
      // passed this way, the link is not interpreted by the shell. The braces keep ${10} from
      // being read as $1 and a 0.
      for (size_t i = 0; i < second.size(); ++i) cmd += " \"${" + std::to_string(i + 1) + "}\"";
      // Keeps the shell, and with it the session bus, alive until the first instance ends;
      // dbus-run-session closes the bus when its command exits.
      cmd += "; wait";
      argv = {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", cmd, LUMVANE_BINARY};
      argv.insert(argv.end(), second.begin(), second.end());
    }
    app = std::make_unique<Child>(argv,
                                  std::vector<std::string>{"ZORVA_AGENT_SOCKET=" + socket.string(),
                                                           "LUMVANE_CONFIG_DIR=" + (dir / "config").string(),
                                                           "GTK_A11Y=none"},
                                  dir / "output.txt");
    ASSERT_TRUE(app->started());
  }
  // The requests the agent received, in order.
  std::vector<json> requests() {
    std::vector<json> out;
    std::ifstream f(log);
    for (std::string line; std::getline(f, line);) {
      // The simulator may be in the middle of writing a line; with exceptions off, a partial one
      // comes back as a discarded value, which is not an object.
      json j = json::parse(line, nullptr, false);
      if (j.is_object()) out.push_back(j);
    }
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.value("method", ""));
    return out;
  }
  static long indexOf(const std::vector<std::string>& v, const std::string& m, long from = 0) {
    for (long i = from; i < static_cast<long>(v.size()); ++i) {
      if (v[static_cast<size_t>(i)] == m) return i;
    }
    return -1;
  }
  bool waitFor(const std::string& method, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (indexOf(methods(), method) >= 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir, socket, log;
  std::unique_ptr<Child> sim, app;
};

TEST_F(Programs, VersionIsPrintedWithoutStarting) {
  std::string cmd = std::string(LUMVANE_BINARY) + " --version";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  // fread reads on to the end of output or 127 bytes, so the text is complete even if it arrives
  // in pieces.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), std::string("lumvane ") + LUMVANE_VERSION + "\n");
}

TEST_F(Programs, StartSequenceOfASignedInComputer) {
  startSim("user");
  startApp();
  ASSERT_TRUE(waitFor("appliance.list")) << testing::PrintToString(methods());
  ASSERT_TRUE(waitFor("events.subscribe"));
  auto m = methods();
  // The state load reads in this order, then the status refresh follows.
  long at = indexOf(m, "auth.status");
  ASSERT_GE(at, 0);
  for (const char* next : {"vm.status", "mount.state", "ui.settings", "volumes.list", "account"}) {
    // Each search starts at the previous find, so other requests may lie in between but the order
    // must hold.
    long i = indexOf(m, next, at);
    EXPECT_GT(i, at) << next << " in " << testing::PrintToString(m);
    at = i;
  }
  EXPECT_GT(indexOf(m, "volumes.status", at), at);
  EXPECT_GT(indexOf(m, "appliance.list", at), at);
  EXPECT_EQ(indexOf(m, "auth.enroll"), -1);
}

TEST_F(Programs, SigningInWithACodeReachesTheShell) {
  startSim("signed-out");
  startApp({"--enroll", "  AB12-CD34  "});
  ASSERT_TRUE(waitFor("auth.enroll")) << testing::PrintToString(methods());
  json enroll;
  for (const auto& r : requests()) {
    if (r.value("method", "") == "auth.enroll") enroll = r.value("params", json::object());
  }
  // The spaces around the code on the command line are gone by the time it is sent.
  EXPECT_EQ(enroll.value("code", ""), "AB12-CD34");
  // Signed in, the program reads what only a signed-in computer reads.
  ASSERT_TRUE(waitFor("volumes.list")) << testing::PrintToString(methods());
  auto m = methods();
  // Both waits have succeeded, so neither index is -1, which would pass as smaller.
  EXPECT_LT(indexOf(m, "auth.enroll"), indexOf(m, "volumes.list"));
}

TEST_F(Programs, EnrolmentLinkAsArgumentIsSubmitted) {
  startSim("signed-out");
  startApp({"lumvane://enrol?code=LINK-1"});
  ASSERT_TRUE(waitFor("auth.enroll")) << testing::PrintToString(methods());
  for (const auto& r : requests()) {
    if (r.value("method", "") == "auth.enroll") {
      // The link is sent whole, not cut down to its code.
      EXPECT_EQ(r["params"].value("code", ""), "lumvane://enrol?code=LINK-1");
    }
  }
}

TEST_F(Programs, SecondStartHandsItsLinkToTheRunningInstance) {
  startSim("user");
  startApp({}, {"lumvane://enrol?code=LINK-2"});
  ASSERT_TRUE(waitFor("auth.enroll")) << testing::PrintToString(methods());
  long enrolls = 0;
  for (const auto& r : requests()) {
    if (r.value("method", "") == "auth.enroll") {
      ++enrolls;
      EXPECT_EQ(r["params"].value("code", ""), "lumvane://enrol?code=LINK-2");
    }
  }
  // A count, since a link submitted by both instances would also satisfy waitFor.
  EXPECT_EQ(enrolls, 1);
  // Only the running instance talks to the agent: one state load at start.
  auto m = methods();
  EXPECT_EQ(std::count(m.begin(), m.end(), "events.subscribe"), 1);
}

}  // namespace
