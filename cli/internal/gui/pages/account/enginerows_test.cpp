// The update, appliance image and error report rows with a scripted agent
// and a scripted process runner.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "edition/edition.h"
#include "gui/core/updater.h"
#include "gui/pages/account/enginerows.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared by the three rows' tests: it shows one row in the window and puts the process-wide hooks
// back afterwards.
class RowTest : public AppTest {
 protected:
  void TearDown() override {
    // These three setters take no App, so what they set would reach the next test. The restart
    // timer is kept per App and needs no reset.
    setUpdateRunnerForTesting({});
    setExecForTesting({});
    saveRestartArgs({});
    AppTest::TearDown();
  }
  // Shows a row alone as the window's content.
  GtkWidget* showRow(GtkWidget* row) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), row);
    adw_toast_overlay_set_child(app.toast, box);
    return row;
  }
  // Reads the row's first child, which is the text label in the update and appliance rows; the
  // report row begins with a box instead.
  static std::string textOf(GtkWidget* row) { return shownText(gtk_widget_get_first_child(row)); }
  bool textBecomes(GtkWidget* row, const std::string& want) {
    // Replies are applied by the main loop, so the text is polled while the loop runs rather than
    // read once.
    return pumpUntil([&] { return textOf(row) == want; });
  }
};

// ---- The update row ----------------------------------------------------------

class UpdateRowTest : public RowTest {
 protected:
  // The label carries the edition's name; the toasts the fixed word.
  const std::string available = edition::ProductName() + " 0.2.0 is available.";
  // One process start as the updater code asked for it: the program and its arguments, without the
  // program's name among them.
  struct Ran {
    std::string program;
    std::vector<std::string> args;
  };
  // The runner answers from answers, in order, and keeps what it was asked.
  void script(std::vector<RunResult> answers) {
    // The runner is copied into the work of each installation. Sharing the list makes all copies
    // take from the same answers, so the second start gets the second answer.
    auto shared = std::make_shared<std::vector<RunResult>>(std::move(answers));
    setUpdateRunnerForTesting([this, shared](const std::string& program, const std::vector<std::string>& args) {
      // The runner is called from async's work while the test reads ran through runs(); the mutex
      // covers both sides.
      std::lock_guard g(mu);
      ran.push_back({program, args});
      // An unexpected extra start becomes an ordinary failure with a telling text, instead of a
      // read from an empty vector.
      if (shared->empty()) return RunResult{"", agent::Error("nothing scripted")};
      RunResult r = shared->front();
      shared->erase(shared->begin());
      return r;
    });
  }
  std::vector<Ran> runs() {
    std::lock_guard g(mu);
    // Returns a copy made under the lock, so the caller can look at it without holding the mutex.
    return ran;
  }
  std::mutex mu;
  std::vector<Ran> ran;
};

TEST_F(UpdateRowTest, AvailableThenNoneThenAFailedCheck) {
  answer("update.check", {{"latest", "0.2.0"}, {"available", true}});
  GtkWidget* row = showRow(updateRow(app));
  // Read before the loop has run, so no reply can have replaced the first text yet.
  EXPECT_EQ(textOf(row), "Checking for updates…");
  GtkWidget* now = findButton(row, "Update now");
  ASSERT_TRUE(textBecomes(row, available)) << textOf(row);
  EXPECT_TRUE(gtk_widget_get_visible(now));
  // A toast from the first check would have appeared by now, so its absence below means something.
  ASSERT_TRUE(settle());
  EXPECT_FALSE(findByText(GTK_WIDGET(app.toast), "Lumvane 0.2.0 is available")) << "the first check toasts nothing";

  // Here available is the string "true", not a boolean; the row must treat it as no update and
  // hide the button again.
  answer("update.check", {{"latest", "0.1.0"}, {"available", "true"}});
  ASSERT_TRUE(click(findButton(row, "Check for updates")));
  ASSERT_TRUE(textBecomes(row, "Up to date."));
  EXPECT_FALSE(gtk_widget_get_visible(now));
  EXPECT_TRUE(toastShown("Lumvane " + Version() + " is the latest"));

  answer("update.check", {{"latest", "0.3.0"}, {"available", true}});
  ASSERT_TRUE(click(findButton(row, "Check for updates")));
  EXPECT_TRUE(toastShown("Lumvane 0.3.0 is available"));
  // This failure follows a check that offered 0.3.0, so the install button is visible when it
  // arrives and has to stay so.
  fail("update.check", -32000, "the update server <does not> answer");
  ASSERT_TRUE(click(findButton(row, "Check for updates")));
  ASSERT_TRUE(textBecomes(row, "Update check failed: the update server <does not> answer"));
  EXPECT_TRUE(gtk_widget_get_visible(now)) << "a failed check changes only the label";
  EXPECT_TRUE(gtk_widget_get_sensitive(findButton(row, "Check for updates")));
}

// Follows one installation through to the restart: sudo without a prompt is refused, pkexec
// succeeds, and the restart is handed to a timer that the test fires itself.
TEST_F(UpdateRowTest, SudoRefusesPkexecInstallsAndTheProgramRestarts) {
  answer("update.check", {{"latest", "0.2.0"}, {"available", true}});
  script({{"sudo: a password is required\n", agent::Error("exit status 1")}, {"installed\n", std::nullopt}});
  std::vector<std::string> execed;
  setExecForTesting([&](const std::string& path, const std::vector<std::string>& argv) {
    // The path goes in front of the arguments, so that one vector holds the whole call: path,
    // "lumvane", "--verbose".
    execed = argv;
    execed.insert(execed.begin(), path);
  });
  saveRestartArgs({"lumvane", "--verbose"});
  std::chrono::milliseconds pause{0};
  std::function<void()> restart;
  // Keeps the pause and the restart instead of waiting, so the test can look at the state between
  // the installation and the restart.
  setRestartTimerForTesting(app, [&](std::chrono::milliseconds p, std::function<void()> fn) {
    pause = p;
    restart = std::move(fn);
  });
  GtkWidget* row = showRow(updateRow(app));
  ASSERT_TRUE(textBecomes(row, available));
  ASSERT_TRUE(click(findButton(row, "Update now")));
  EXPECT_FALSE(gtk_widget_get_sensitive(findButton(row, "Update now")));
  // The label, the toast and the timer are set in one completion. Once this text shows, restart
  // has been handed over as well.
  ASSERT_TRUE(textBecomes(row, "Updated to Lumvane 0.2.0. Restarting Lumvane…")) << textOf(row);
  const auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].program, "sudo");
  // With -n sudo fails at once instead of asking for a password, which leaves the asking to
  // pkexec.
  EXPECT_EQ(r[0].args, (std::vector<std::string>{"-n", updaterPath()}));
  EXPECT_EQ(r[1].program, "pkexec");
  EXPECT_EQ(r[1].args, (std::vector<std::string>{updaterPath()}));
  EXPECT_TRUE(toastShown("Updated to Lumvane 0.2.0 -- restarting"));
  ASSERT_TRUE(restart) << "the restart waits for a timer";
  EXPECT_EQ(pause, 2s);
  // Gives a restart that ignores the timer the chance to happen before execed is checked.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(execed.empty()) << "nothing restarts before the timer fires";
  restart();
  ASSERT_EQ(execed.size(), 3u) << "the program and its two arguments";
  EXPECT_EQ(execed[1], "lumvane");
  EXPECT_EQ(execed[2], "--verbose");
  EXPECT_FALSE(execed[0].empty());
}

TEST_F(UpdateRowTest, AFailingUpdaterShowsTheTailOfItsOutput) {
  answer("update.check", {{"latest", "0.2.0"}, {"available", true}});
  // 700 x, a newline, 18 characters and a final newline make 720 bytes, more than the label takes.
  const std::string out = std::string(700, 'x') + "\nE: <held> packages\n";
  script({{out, agent::Error("exit status 100")}});
  GtkWidget* row = showRow(updateRow(app));
  ASSERT_TRUE(textBecomes(row, available));
  ASSERT_TRUE(click(findButton(row, "Update now")));
  // The final newline is dropped before the cut. Of the remaining 719 bytes the last 400 are 381
  // x, a newline and the 18 characters of the message.
  const std::string trimmedOut = out.substr(0, out.size() - 1);
  const std::string want = "Update failed: apt: sudo: exit status 100\n" + trimmedOut.substr(trimmedOut.size() - 400);
  ASSERT_TRUE(textBecomes(row, want)) << textOf(row);
  EXPECT_EQ(runs().size(), 1u) << "the updater ran and failed: pkexec is not tried";
  // A failed installation can be tried again from the same row.
  EXPECT_TRUE(gtk_widget_get_sensitive(findButton(row, "Update now")));
}

// The last 400 bytes begin inside the é: the label gets whole characters
// only (a broken one makes text layout warn and the accessibility bus abort).
TEST_F(UpdateRowTest, AnOutputCutInsideACharacterShowsWholeCharacters) {
  answer("update.check", {{"latest", "0.2.0"}, {"available", true}});
  // 600 + 2 + 399 bytes make 1001, so the last 400 begin at offset 601. The é occupies 600 and
  // 601, so the cut leaves its second byte, which must go: 399 y remain.
  const std::string out = std::string(600, 'x') + "\xC3\xA9" + std::string(399, 'y');
  script({{out, agent::Error("exit status 100")}});
  GtkWidget* row = showRow(updateRow(app));
  ASSERT_TRUE(textBecomes(row, available));
  ASSERT_TRUE(click(findButton(row, "Update now")));
  ASSERT_TRUE(textBecomes(row, "Update failed: apt: sudo: exit status 100\n" + std::string(399, 'y'))) << textOf(row);
  int min = 0, nat = 0;  // text layout is where a broken text would warn
  gtk_widget_measure(gtk_widget_get_first_child(row), GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  EXPECT_GT(nat, 0);
}

TEST_F(UpdateRowTest, PkexecRefusedToo) {
  answer("update.check", {{"latest", "0.2.0"}, {"available", true}});
  // sudo cannot even be started here, which leads on to pkexec just as a refused password does.
  // The label then names pkexec's failure, not sudo's.
  script({{"", agent::Error::system("cannot start sudo", ENOENT)},
          {"Error executing command as another user: Not authorized", agent::Error("exit status 127")}});
  GtkWidget* row = showRow(updateRow(app));
  ASSERT_TRUE(textBecomes(row, available));
  ASSERT_TRUE(click(findButton(row, "Update now")));
  ASSERT_TRUE(textBecomes(row,
                          "Update failed: apt: pkexec: exit status 127\nError executing command as another user: Not "
                          "authorized"))
      << textOf(row);
}

// ---- The appliance image row ---------------------------------------------------

TEST_F(RowTest, ImageRowStates) {
  // Replies with the text and the offer each must give. An error outweighs the count, and a reply
  // that is no object counts as nothing behind.
  const struct {
    json reply;
    const char* text;
    bool offered;
  } cases[] = {
      {{{"behind", 2}}, "2 appliances run an older image.", true},
      {{{"behind", 1}}, "1 appliance run an older image.", true},
      {{{"behind", 0}}, "Every appliance runs the current image.", false},
      {{{"behind", 3}, {"error", "no <registry>"}}, "Appliance images: no <registry>", false},
      {json("odd"), "Every appliance runs the current image.", false},
  };
  for (const auto& c : cases) {
    answer("appliance.image.check", c.reply);
    // Every case builds a new row, because the image is checked once, when the row is made.
    GtkWidget* row = showRow(appliancesRow(app));
    ASSERT_TRUE(textBecomes(row, c.text)) << c.reply.dump() << ": " << textOf(row);
    EXPECT_EQ(gtk_widget_get_visible(findButton(row, "Update appliances")), c.offered) << c.reply.dump();
  }
  fail("appliance.image.check", -32000, "the engine is not running");
  GtkWidget* row = showRow(appliancesRow(app));
  EXPECT_TRUE(textBecomes(row, "Appliance images: the engine is not running"));
}

TEST_F(RowTest, UpdatingTheAppliancesAsksOnce) {
  answer("appliance.image.check", {{"behind", 2}});
  // The update is scripted to fail, to show that the button stays insensitive even then.
  fail("appliance.update", -32000, "zorva-projects did not stop");
  GtkWidget* row = showRow(appliancesRow(app));
  ASSERT_TRUE(textBecomes(row, "2 appliances run an older image."));
  GtkWidget* b = findButton(row, "Update appliances");
  ASSERT_TRUE(click(b));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Update the appliances?");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  ASSERT_TRUE(respond(d, "go"));
  // Checked right after the answer, before the call's result is awaited: the button is switched
  // off first.
  EXPECT_FALSE(gtk_widget_get_sensitive(b));
  EXPECT_TRUE(toastShown("Updating the appliances…"));
  ASSERT_TRUE(waitCalls("appliance.update", 1));
  EXPECT_TRUE(calls("appliance.update")[0].is_null()) << "the empty params are left out";
  EXPECT_TRUE(toastShown("zorva-projects did not stop"));
  EXPECT_FALSE(gtk_widget_get_sensitive(b)) << "stays insensitive after a failure";
}

// ---- The error report row ------------------------------------------------------

TEST_F(RowTest, ReportSwitchReadsFirstThenSends) {
  // An empty object has no auto, which must read as on.
  answer("diagnostics.settings", json::object());
  GtkWidget* row = showRow(diagnosticsRow(app));
  GtkWidget* sw = findByType(row, GTK_TYPE_SWITCH);
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(sw));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(sw); }));
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(sw))) << "an absent auto shows on";
  // If setting the switch from the reading sent a change, that second call would be recorded by
  // now.
  ASSERT_TRUE(settle());
  ASSERT_EQ(calls("diagnostics.settings").size(), 1u);
  EXPECT_TRUE(calls("diagnostics.settings")[0].is_null()) << "applying the reading sends nothing";

  // Emits the same notify::active as a click would; with the reading done, it now counts as the
  // user's change.
  gtk_switch_set_active(GTK_SWITCH(sw), FALSE);
  ASSERT_TRUE(waitCalls("diagnostics.settings", 2));
  // The reading was sent without params and the change with auto, though both use the same method.
  EXPECT_EQ(calls("diagnostics.settings")[1], (json{{"auto", false}}));
  EXPECT_TRUE(toastShown("Error reports are only sent when you ask"));
  fail("diagnostics.settings", -32000, "the control plane does not answer");
  gtk_switch_set_active(GTK_SWITCH(sw), TRUE);
  EXPECT_TRUE(toastShown("the control plane does not answer"));
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(sw))) << "the switch keeps the user's position";
}

TEST_F(RowTest, ReportSwitchStates) {
  // Only the boolean false shows off; the string "no" and an array instead of an object both show
  // on.
  const struct {
    json answer;
    bool on;
  } cases[] = {{{{"auto", false}}, false}, {{{"auto", true}}, true}, {{{"auto", "no"}}, true}, {json::array(), true}};
  for (const auto& c : cases) {
    answer("diagnostics.settings", c.answer);
    GtkWidget* sw = findByType(showRow(diagnosticsRow(app)), GTK_TYPE_SWITCH);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(sw); })) << c.answer.dump();
    EXPECT_EQ(gtk_switch_get_active(GTK_SWITCH(sw)) != FALSE, c.on) << c.answer.dump();
  }
  fail("diagnostics.settings", -32000, "old agent");
  GtkWidget* sw = findByType(showRow(diagnosticsRow(app)), GTK_TYPE_SWITCH);
  const size_t asked = calls("diagnostics.settings").size();
  ASSERT_TRUE(waitCalls("diagnostics.settings", asked));
  // The failed reply has to be handled before the switch is checked, since it starts insensitive
  // anyway.
  ASSERT_TRUE(settle());
  EXPECT_FALSE(gtk_widget_get_sensitive(sw)) << "a failed reading leaves the switch insensitive";
}

TEST_F(RowTest, SendAReportNow) {
  answer("diagnostics.send", {{"id", 7}});
  GtkWidget* row = showRow(diagnosticsRow(app));
  GtkWidget* send = findButton(row, "Send a report now");
  ASSERT_TRUE(click(send));
  // The button goes insensitive within the click, so a second click cannot send the same report
  // twice.
  EXPECT_FALSE(gtk_widget_get_sensitive(send));
  ASSERT_TRUE(waitCalls("diagnostics.send", 1));
  EXPECT_EQ(calls("diagnostics.send")[0],
            (json{{"where", "manual"},
                  {"message", "sent from Account & engine"},
                  {"context", {{"app", "desktop-linux"}, {"app_version", Version()}}}}));
  EXPECT_TRUE(toastShown("Report #7 sent. Thank you."));
  EXPECT_TRUE(gtk_widget_get_sensitive(send));
  fail("diagnostics.send", -32000, "the report <server> is down");
  ASSERT_TRUE(click(send));
  EXPECT_TRUE(toastShown("the report <server> is down"));
  // Waits for the button to come back after the failure, which shows that an error releases it as
  // a success does.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(send); }));
  answer("diagnostics.save", {{"path", "/tmp/r.json"}});
  ASSERT_TRUE(click(findButton(row, "Save a report to a file")));
  ASSERT_TRUE(waitCalls("diagnostics.save", 1));
  // The saved report carries the same app name in its context as the one that is sent.
  EXPECT_EQ(calls("diagnostics.save")[0]["context"]["app"], "desktop-linux");
}

}  // namespace
}  // namespace gui
