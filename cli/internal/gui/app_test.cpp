/*
 * Checks argument splitting, the SSH display defaults, the agent-down page and report saving. The
 * first two call free functions directly, with a table of cases and with scoped environment
 * variables. The others build on AppTest, whose agent side records requests and returns scripted
 * answers, so they can compare both what was sent and what the window shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/app.h"
#include "gui/app_testing.h"
#include "lumvane/build_config.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

TEST(SplitEnrolArgs, TakesOutTheCodeAndKeepsTheRest) {
  using V = std::vector<std::string>;
  // The rows cover both spellings, an empty code, a link that must stay for the "open" signal, a
  // trailing option without a value, and a repeated option where the last code wins.
  const struct {
    V in;
    V kept;
    std::string code;
    bool has;
  } cases[] = {
      {{"lumvane", "--enroll", "AB12"}, {"lumvane"}, "AB12", true},
      {{"lumvane", "--enroll=AB12", "x"}, {"lumvane", "x"}, "AB12", true},
      {{"lumvane", "--enroll="}, {"lumvane"}, "", true},
      {{"lumvane", "lumvane://enrol?code=1"}, {"lumvane", "lumvane://enrol?code=1"}, "", false},
      {{"lumvane", "a", "--enroll"}, {"lumvane", "a", "--enroll"}, "", false},
      {{"lumvane", "--enroll", "one", "--enroll=two"}, {"lumvane"}, "two", true},
  };
  for (const auto& c : cases) {
    EnrolArgs got = splitEnrolArgs(c.in);
    EXPECT_EQ(got.kept, c.kept);
    EXPECT_EQ(got.pendingEnrol, c.code);
    EXPECT_EQ(got.hasEnrol, c.has);
  }
}

TEST(SshDefaults, FillOnlyWhatIsUnset) {
  // One variable for each starting state: set, empty and unset. The first must survive, the other
  // two must be filled in.
  testutil::ScopedEnv ssh("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"), backend("GDK_BACKEND", "wayland"),
      renderer("GSK_RENDERER", ""), a11y("GTK_A11Y", nullptr);
  sshDefaults();
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "wayland");
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "cairo");
  EXPECT_STREQ(std::getenv("GTK_A11Y"), "none");
  ssh.set(nullptr);
  backend.set(nullptr);
  a11y.set("none");

  // The first sshDefaults call left "cairo" here, so it is removed again; otherwise the last check
  // would see the old value and not the effect of the second call.
  renderer.set(nullptr);
  sshDefaults();
  EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr) << "no SSH session, no defaults";
}

class AgentDownTest : public AppTest {};

TEST_F(AgentDownTest, PageNamesTheErrorAndOffersTryAgain) {
  // The error ends in characters that are special in markup, and the lookup below expects them
  // back unchanged.
  GtkWidget* page = app.agentDownPage("the Lumvane agent is not running (/run/x/agent.sock): connection refused <&>");
  app.setContent(page);
  pump();
  GtkWidget* statusPage = findByType(page, ADW_TYPE_STATUS_PAGE);
  ASSERT_NE(statusPage, nullptr);
  EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(statusPage)), "The Lumvane agent is not running");
  GtkWidget* again = findButton(page, "Try again");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(again, "pill"));
  EXPECT_TRUE(gtk_widget_has_css_class(again, "suggested-action"));
  EXPECT_NE(findByText(page, "the Lumvane agent is not running (/run/x/agent.sock): connection refused <&>\n\n"
                             "Start it with:  systemctl --user start lumvane-agent"),
            nullptr);
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

class SaveReportTest : public AppTest {};

TEST_F(SaveReportTest, AsksTheAgentAndSaysWhereItWent) {
  answer("diagnostics.save", {{"path", "/home/ann/lumvane-report.zip"}});
  app.saveReport("desktop-linux");
  // The request leaves asynchronously, so the main loop has to turn until it arrives. The
  // assertion also guards the [0] below, which needs at least one recorded call.
  ASSERT_TRUE(waitCalls("diagnostics.save", 1));
  const nlohmann::json want = {{"where", "manual"},
                               {"message", "saved from the app"},
                               {"context", {{"app", "desktop-linux"}, {"app_version", Version()}}}};
  EXPECT_EQ(calls("diagnostics.save")[0], want);
  EXPECT_TRUE(toastShown(std::string("Report saved to /home/ann/lumvane-report.zip -- send it to ") +
                         lumvane::build::supportAddress));

  // An array has no "path", so the name comes out empty and two spaces remain in the expected
  // text.
  answer("diagnostics.save", nlohmann::json::array());
  app.saveReport("desktop-linux");
  EXPECT_TRUE(toastShown(std::string("Report saved to  -- send it to ") + lumvane::build::supportAddress));

  // Replaces the scripted answer for the same method; the toast must now carry the agent's own
  // message.
  fail("diagnostics.save", -32000, "disk full");
  app.saveReport("desktop-linux");
  EXPECT_TRUE(toastShown("disk full"));
}

}  // namespace
}  // namespace gui
