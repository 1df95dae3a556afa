// The built program: its command line, the start line, the faults it is
// given, the default socket path and the way it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "agentsim/testing.h"
#include "edition/edition.h"

// Starts the simulator binary as a child process and checks it from outside, through its output,
// exit code, socket and log. Proc puts both outputs of the child on pipes, and waitForErr and wait
// read them into err and out, so these strings hold only what has been read so far. Tests that
// talk to the server wait for its start line, connect with RawClient, and close that client before
// they signal the child and wait for its exit code.
extern char** environ;

namespace agentsim {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
const char* const kBinary = SIM_BINARY;

// The program started with args and the test's environment, changed by env
// (an empty value removes the variable).
class Proc {
 public:
  Proc(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      // A name in env is left out here even when its value is empty, which is what removes it; the
      // loop below adds the others back with their new value, so an override never stands beside
      // the inherited entry.
      if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env) {
      if (!v.empty()) envStrings.push_back(k + "=" + v);
    }
    std::vector<std::string> argStrings = {kBinary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // These pointers lead into argStrings and envStrings, so both must be complete by now and stay
    // unchanged until the spawn.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipe descriptors close on exec, but the copies made at 1 and 2 do not inherit that flag,
    // so they are what the child keeps.
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    const int rc = posix_spawn(&pid_, kBinary, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // This process has closed its write ends by now; with one still open, the read ends would
    // never report the end of the output.
    out_ = outPipe[0];
    err_ = errPipe[0];
    // posix_spawn returns the error number as its result, so the message is built from rc and not
    // from errno.
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  }
  ~Proc() {
    // status_ stays -1 until wait has reaped the child. A test that leaves early thus leaves no
    // process running, and a pid already reaped, which the system may have reused, gets no signal.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads stderr until it holds text; false when the time is up or it ended.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Steady::now() + timeout;
    while (err.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Waits for the end, reading both outputs; the exit code, or -1 when it
  // was killed or did not end in time.
  int wait(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Steady::now() + timeout;
    // Both pipes are drained before the child is reaped, since a child blocked on a full pipe
    // would never exit. The deadline covers both loops together.
    while (readSome(deadline)) {
    }
    for (;;) {
      int st = 0;
      // The outputs can end a moment before the child can be reaped, hence the polling; it tries
      // at least once even when the time is up.
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (Steady::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }

  std::string out, err;

 private:
  // One read from whichever output has data; false once both are done or
  // the time is up.
  bool readSome(Steady::time_point deadline) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (outDone_ && errDone_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return false;
    // poll ignores a negative descriptor and clears its revents. A finished pipe left in the set
    // would report its hang-up at once on every call.
    if (outDone_) p[0].fd = -1;
    if (errDone_) p[1].fd = -1;
    if (::poll(p, 2, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may show only POLLHUP, and the
      // read returning 0 then marks it done.
      if (!p[i].revents) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i ? errDone_ : outDone_) = true;
      } else {
        (i ? err : out).append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  bool outDone_ = false, errDone_ = false;
};

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing too.
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Program, HelpTellsTheOptionsScenariosAndFaults) {
  Proc p({"--help"});
  EXPECT_EQ(p.wait(), 0);
  for (const char* text : {"--socket PATH", "--scenario NAME", "--fail METHOD=CODE[:MESSAGE]", "--delay METHOD=SECONDS",
                           "--drop-after N", "--log FILE", "--clock-rate N", "--quiet", "signed-out", "user", "admin",
                           "unreachable", "many", "no-engine", "-32003", "-32004"}) {
    EXPECT_NE(p.out.find(text), std::string::npos) << "--help does not mention " << text;
  }
  EXPECT_EQ(p.err, "");
}

TEST(Program, RefusesABadCommandLineBeforeListening) {
  TempDir dir;
  const std::string sock = dir.path + "/agent.sock";
  const std::vector<std::vector<std::string>> cases = {
      {"--scenario", "nobody"},     {"--fail", "vm.status"},       {"--fail", "vm.status=abc"},
      {"--fail", "=-32000"},        {"--delay", "vm.status=-1"},   {"--delay=vm.status=soon"},
      {"--drop-after", "0"},        {"--drop-after", "2x"},        {"--quiet=yes"},
      {"--clock-rate", "0"},        {"--clock-rate=fast"},         {"--clock-rate", "-2"},
      {"--bogus"},                  {"--socket"},
  };
  for (auto args : cases) {
    args.insert(args.begin(), {"--socket", sock});
    // For the lone --socket case the list is now --socket, the path, --socket; dropping the first
    // two leaves the option without its value.
    if (args.back() == "--socket") args.erase(args.begin(), args.begin() + 2);
    Proc p(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(p.wait(), 2) << shown;
    EXPECT_EQ(p.err.rfind("lumvane-agent-sim: ", 0), 0u) << shown << ": " << p.err;
    EXPECT_NE(p.err.find("--help"), std::string::npos) << shown;
    EXPECT_FALSE(exists(sock)) << shown;
  }
}

TEST(Program, ServesUntilASignalThenRemovesItsSocket) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string runtime = dir.path + "/run";
    // No --socket is given, so the path has to come from XDG_RUNTIME_DIR.
    const std::string sock = runtime + "/" + edition::AgentSocketDir() + "/agent.sock";
    const std::string log = dir.path + "/requests.log";
    Proc p({"--scenario=signed-out", "--log", log, "--fail", "vm.status=-32000:engine: not answering", "--delay",
            "agent.version=0.3"},
           {{"ZORVA_AGENT_SOCKET", ""}, {"XDG_RUNTIME_DIR", runtime}});
    ASSERT_TRUE(p.waitForErr("\n")) << p.err;
    // Only the first line is compared, as later output may have arrived in the same read.
    EXPECT_EQ(p.err.substr(0, p.err.find('\n') + 1),
              "lumvane-agent-sim: listening on " + sock + " (scenario signed-out)\n");
    struct stat st {};
    ASSERT_EQ(::stat((runtime + "/" + edition::AgentSocketDir()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    {
      RawClient c(sock);
      EXPECT_EQ(c.call("auth.status")["result"]["signed_in"], false);
      const json vm = c.call("vm.status");
      EXPECT_EQ(vm["error"], (json{{"code", -32000}, {"message", "engine: not answering"}}));
      const auto t0 = Steady::now();
      EXPECT_TRUE(c.call("agent.version").contains("result"));
      EXPECT_GE(Steady::now() - t0, 300ms);
    }
    // The client is gone with its scope, which closes the connection; the request answered with an
    // error counts among the three.
    EXPECT_TRUE(p.waitForErr("closed after 3 requests")) << p.err;

    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << "signal " << sig;
    EXPECT_FALSE(exists(sock)) << "signal " << sig;
    std::ifstream in(log);
    std::vector<std::string> methods;
    for (std::string l; std::getline(in, l);) methods.push_back(json::parse(l)["method"]);
    EXPECT_EQ(methods, (std::vector<std::string>{"auth.status", "vm.status", "agent.version"}));
  }
}

TEST(Program, DropsConnectionsQuietly) {
  TempDir dir;
  const std::string sock = dir.path + "/agent.sock";
  Proc p({"--socket", sock, "--drop-after", "2", "--quiet"});
  ASSERT_TRUE(p.waitForErr("(scenario user)\n")) << p.err;
  {
    RawClient c(sock);
    EXPECT_EQ(c.call("auth.status")["result"]["signed_in"], true);
    EXPECT_TRUE(c.call("volumes.list")["result"].is_array());
    // The server may have closed already, so the write may fail.
    c.send(R"({"jsonrpc":"2.0","id":3,"method":"auth.status"})");
    EXPECT_FALSE(c.readLine(1s)) << "answered past --drop-after";
    EXPECT_TRUE(c.closedWithin(1s));
  }
  p.signal(SIGTERM);
  // wait also reads the rest of stderr, which the comparison below depends on.
  EXPECT_EQ(p.wait(), 0);
  // Nothing after the start line.
  EXPECT_EQ(p.err, "lumvane-agent-sim: listening on " + sock + " (scenario user)\n");
}

TEST(Program, RunsItsClockAtTheRateAsked) {
  TempDir dir;
  const std::string sock = dir.path + "/agent.sock";
  Proc p({"--socket", sock, "--clock-rate", "3600", "--quiet"});
  ASSERT_TRUE(p.waitForErr("(scenario user)\n")) << p.err;
  {
    RawClient c(sock);
    // A quiet volume counts the seconds since its last write.
    auto quiet = [&] {
      const json list = c.call("volumes.list")["result"];
      for (const json& v : list) {
        const json w = c.call("volumes.status", {{"volume_id", v["id"]}})["result"]["sync"]["writeback"];
        if (w["state"] == "quiet") {
          return std::make_pair(v["id"].get<std::int64_t>(), w["quiet_seconds"].get<std::int64_t>());
        }
      }
      // Id 0 stands for no quiet volume found, and the assertion below stops the test on it.
      return std::make_pair(std::int64_t{0}, std::int64_t{0});
    };
    const auto [id, before] = quiet();
    ASSERT_NE(id, 0) << "no quiet volume in the scenario";
    // At least 0.2 s pass, so the count should grow by 720 or more; the bound of 700 leaves room
    // for rounding.
    std::this_thread::sleep_for(200ms);
    const json w = c.call("volumes.status", {{"volume_id", id}})["result"]["sync"]["writeback"];
    // 0.2 s at 3600 times: 12 minutes.
    EXPECT_GE(w["quiet_seconds"].get<std::int64_t>() - before, 700);
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(Program, LeavesAnythingButASocketAtItsPath) {
  TempDir dir;
  const std::string path = dir.path + "/agent.sock";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the program starts.
  std::ofstream(path) << "notes";
  Proc p({"--socket", path});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.err.find(path), std::string::npos) << p.err;
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "notes");
}

}  // namespace
}  // namespace agentsim
