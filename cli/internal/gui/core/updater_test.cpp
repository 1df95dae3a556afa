#include "gui/core/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testutil/scopedenv.h"

namespace {

namespace fs = std::filesystem;
using gui::RunResult;

struct Step {
  std::string program;
  std::vector<std::string> args;
};

RunResult ok(std::string out = "") { return {std::move(out), std::nullopt}; }
RunResult failed(std::string out, std::string err = "exit status 1") { return {std::move(out), agent::Error(err)}; }
RunResult missing() { return {"", agent::Error::system("cannot start sudo", ENOENT)}; }

TEST(Updater, SudoWantsPassword) {
  const struct {
    const char* what;
    const char* output;
    std::optional<agent::Error> error;
    bool want;
  } cases[] = {
      {"password", "sudo: a password is required\n", agent::Error("exit status 1"), true},
      {"terminal", "sudo: A terminal is required to read the password", agent::Error("exit status 1"), true},
      {"not in sudoers", "sam is not in the sudoers file.", agent::Error("exit status 1"), true},
      {"any case", "Sorry, user sam MAY NOT Run Sudo on studio.", agent::Error("exit status 1"), true},
      {"never started", "", agent::Error::system("cannot start sudo", ENOENT), true},
      {"the updater failed", "E: Unable to locate package lumvane", agent::Error("exit status 100"), false},
      {"nothing said", "", agent::Error("exit status 1"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::sudoWantsPassword(c.output, c.error), c.want) << c.what;
}

TEST(Updater, RunUpdateSteps) {
  const std::string updater = "/usr/libexec/lumvane/lumvane-update";
  const struct {
    const char* what;
    std::vector<RunResult> answers;
    std::vector<Step> want;
    std::optional<std::string> error;
    std::string output;
  } cases[] = {
      {"sudo runs it", {ok("installed 1.5.0")}, {{"sudo", {"-n", updater}}}, std::nullopt, "installed 1.5.0"},
      {"sudo wants a password, pkexec takes over",
       {failed("sudo: a password is required"), ok("installed")},
       {{"sudo", {"-n", updater}}, {"pkexec", {updater}}},
       std::nullopt,
       "installed"},
      {"sudo missing, pkexec takes over",
       {missing(), ok()},
       {{"sudo", {"-n", updater}}, {"pkexec", {updater}}},
       std::nullopt,
       ""},
      {"pkexec refused",
       {failed("sudo: a terminal is required"), failed("Not authorized", "exit status 127")},
       {{"sudo", {"-n", updater}}, {"pkexec", {updater}}},
       "pkexec: exit status 127",
       "Not authorized"},
      {"the updater failed under sudo: final",
       {failed("E: broken packages", "exit status 100")},
       {{"sudo", {"-n", updater}}},
       "sudo: exit status 100",
       "E: broken packages"},
  };
  for (const auto& c : cases) {
    std::vector<Step> seen;
    size_t next = 0;
    const auto answers = c.answers;
    const RunResult r = gui::runUpdate(
        [&](const std::string& program, const std::vector<std::string>& args) {
          seen.push_back({program, args});
          return next < answers.size() ? answers[next++] : ok();
        },
        updater);
    ASSERT_EQ(seen.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].program, c.want[i].program) << c.what;
      EXPECT_EQ(seen[i].args, c.want[i].args) << c.what;
    }
    EXPECT_EQ(r.error ? std::optional<std::string>(r.error->text()) : std::nullopt, c.error) << c.what;
    EXPECT_EQ(r.output, c.output) << c.what;
  }
}

TEST(Updater, InstallFailureShowsTheOutputsTail) {
  std::string thousand(600, 'a');
  thousand += std::string(400, 'b');
  // 1,001 bytes whose last 400 would begin inside the é.
  std::string accented = std::string(600, 'a') + "\xC3\xA9" + std::string(399, 'b');
  const struct {
    const char* what;
    RunResult r;
    std::string want;
  } cases[] = {
      {"last 400 bytes of 1000", failed(thousand, "pkexec: exit status 1"), "apt: pkexec: exit status 1\n" + std::string(400, 'b')},
      {"trimmed first", failed("\n  E: held packages \n\n", "sudo: exit status 100"), "apt: sudo: exit status 100\nE: held packages"},
      {"400 bytes kept whole", failed(std::string(400, 'c')), "apt: exit status 1\n" + std::string(400, 'c')},
      {"no output", failed(""), "apt: exit status 1\n"},
      {"the cut moves past a split character", failed(accented), "apt: exit status 1\n" + std::string(399, 'b')},
      {"bytes that are no text", failed("E: \xFF\xFE"), "apt: exit status 1\nE: \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(gui::installFailure(c.r), c.want) << c.what;
}

TEST(Updater, RunProgramCapturesBothStreamsAndTheStatus) {
  RunResult r = gui::runProgram("sh", {"-c", "echo out; echo err >&2; read x && echo read \"$x\"; exit 3"});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text(), "exit status 3");
  EXPECT_FALSE(agent::systemError(*r.error)) << "it started";
  EXPECT_EQ(r.output, "out\nerr\n") << "nothing is given on standard input";

  r = gui::runProgram("sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", ";rm"});
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, "a b|$HOME|;rm|") << "arguments reach the program as given";

  r = gui::runProgram("lumvane-no-such-program", {});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(agent::systemError(*r.error)) << r.error->text();
  EXPECT_TRUE(gui::sudoWantsPassword(r.output, r.error));
}

// The real runner with stand-in sudo, pkexec and updater programs on PATH.
class UpdaterPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumvane-updater-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path.emplace("PATH", (dir + ":/usr/bin:/bin").c_str());
    write("lumvane-update", "#!/bin/sh\necho \"installing as $(id -un)\"\nexit \"${UPDATER_STATUS:-0}\"\n");
  }
  void TearDown() override {
    path.reset();
    fs::remove_all(dir);
  }
  void write(const std::string& name, const std::string& text) {
    const std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
  }
  std::string dir;
  std::optional<testutil::ScopedEnv> path;
};

TEST_F(UpdaterPrograms, SudoRefusesAndPkexecRunsTheUpdater) {
  write("sudo", "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n");
  write("pkexec", "#!/bin/sh\necho pkexec \"$@\"\nexec \"$@\"\n");
  const RunResult r = gui::runUpdate(gui::runProgram, dir + "/lumvane-update");
  EXPECT_FALSE(r.error.has_value()) << r.error->text();
  EXPECT_NE(r.output.find("pkexec " + dir + "/lumvane-update\ninstalling as"), std::string::npos) << r.output;
}

TEST_F(UpdaterPrograms, NeitherProgramThere) {
  const RunResult r = gui::runUpdate(gui::runProgram, dir + "/lumvane-update");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text().rfind("pkexec: cannot start pkexec: ", 0), 0u) << r.error->text();
}

TEST_F(UpdaterPrograms, TheUpdaterFailsUnderSudo) {
  write("sudo", "#!/bin/sh\n[ \"$1\" = -n ] || exit 9\nshift\nexec \"$@\"\n");
  testutil::ScopedEnv status("UPDATER_STATUS", "100");
  const RunResult r = gui::runUpdate(gui::runProgram, dir + "/lumvane-update");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(gui::installFailure(r).rfind("apt: sudo: exit status 100\ninstalling as ", 0), 0u) << gui::installFailure(r);
}

TEST(Updater, RestartExecsItsOwnExecutableWithTheSavedArguments) {
  std::string path;
  std::vector<std::string> argv;
  gui::setExecForTesting([&](const std::string& p, const std::vector<std::string>& a) {
    path = p;
    argv = a;
  });
  gui::saveRestartArgs({"lumvane", "--start", "account"});
  gui::restartSelf();
  gui::setExecForTesting({});
  gui::saveRestartArgs({});
  EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(argv, (std::vector<std::string>{"lumvane", "--start", "account"}));
}

}  // namespace
