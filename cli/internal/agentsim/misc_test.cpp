// The small methods over the socket: desktop settings, reports and the
// check list.
#include "agentsim/misc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agentsim/testing.h"

namespace agentsim {
namespace {

TEST(UiSettings, KeepsHelpBetweenCalls) {
  Sim sim("user");
  // Two connections show that help is kept in the shared state and not per connection.
  RawClient c(sim.socket), other(sim.socket);
  EXPECT_EQ(c.call("ui.settings")["result"], (json{{"help", false}}));
  EXPECT_EQ(c.call("ui.settings", {{"help", true}})["result"]["help"], true);
  EXPECT_EQ(other.call("ui.settings")["result"]["help"], true);
  // A value of the wrong type is refused, and the one set before stays.
  EXPECT_EQ(c.call("ui.settings", {{"help", "yes"}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(other.call("ui.settings")["result"]["help"], true);
}

// A file that cannot be opened gives an empty text, on which json::parse throws, so a missing
// report still fails the test.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DiagnosticsSave, WritesANewPrivateReportAndNamesIt) {
  Sim sim("user");
  RawClient c(sim.socket);
  const json params = {{"where", "manual"},
                       {"message", "saved from the app"},
                       {"context", {{"app", "desktop-linux"}, {"app_version", "0.1.0"}}}};
  const json r = c.call("diagnostics.save", params);
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const std::string path = r["result"]["path"];
  // rfind with start 0 can match only at the beginning, so this checks that the report lies in the
  // simulator's own directory.
  EXPECT_EQ(path.rfind(sim.dir.path + "/", 0), 0u) << path;
  struct stat st {};
  // lstat does not follow a link, so S_ISREG speaks of the path itself and not of a link's target.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const json report = json::parse(slurp(path));
  EXPECT_EQ(report["where"], "manual");
  EXPECT_EQ(report["message"], "saved from the app");
  EXPECT_EQ(report["context"], params["context"]);
  // The report holds the number of volumes, not their names; the user scenario has 6.
  EXPECT_EQ(report["computer"]["volumes"], 6);

  // Each save is a file of its own, whatever the caller sends.
  const json again = c.call("diagnostics.save", {{"where", "../../etc/passwd"}});
  const std::string second = again["result"]["path"];
  // Two saves within the same second still get different names, because the counter in the name
  // went up.
  EXPECT_NE(second, path);
  EXPECT_EQ(second.rfind(sim.dir.path + "/lumvane-report-", 0), 0u) << second;

  EXPECT_EQ(c.call("diagnostics.save", {{"context", "text"}})["error"]["code"], kInvalidParams);
}

TEST(DiagnosticsSave, SaysWhyWhenTheDirectoryIsMissing) {
  Sim sim("user");
  {
    std::lock_guard g(sim.state.mu);
    // The save does not create a missing directory, so open fails and the message has to name the
    // directory.
    sim.state.reportDir = sim.dir.path + "/gone";
  }
  RawClient c(sim.socket);
  const json r = c.call("diagnostics.save", {{"where", "manual"}});
  EXPECT_EQ(r["error"]["code"], kFailed);
  EXPECT_NE(r["error"]["message"].get<std::string>().find(sim.dir.path + "/gone"), std::string::npos);
}

// Runs the same checks over two scenarios; the scenario name in the messages tells which one
// failed.
TEST(PreflightRun, ListsChecksWithAFixForEachFailure) {
  for (const char* scenario : {"signed-out", "user"}) {
    Sim sim(scenario);
    RawClient c(sim.socket);
    const json list = c.call("preflight.run")["result"];
    ASSERT_TRUE(list.is_array() && !list.empty()) << scenario;
    int failed = 0;
    for (const auto& check : list) {
      EXPECT_FALSE(check["name"].get<std::string>().empty());
      EXPECT_FALSE(check["info"].get<std::string>().empty());
      EXPECT_TRUE(check["fix"].is_string());
      if (check["ok"] != true) {
        ++failed;
        EXPECT_FALSE(check["fix"].get<std::string>().empty()) << check.dump();
      }
    }
    // At least one check has to fail in each scenario; otherwise the branch above would not run
    // and no fix text would be tested.
    EXPECT_GE(failed, 1) << scenario;
  }
}

}  // namespace
}  // namespace agentsim
