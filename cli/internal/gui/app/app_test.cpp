/*
 * Exercises the command-line split and the SSH display defaults as plain functions, then drives an
 * App through its agent-down page, report saving, help mode and the one-time secret dialog. The
 * help tests share one App state: the help flag, the list of held notes and the header toggle,
 * which must agree after each setHelp. Agent traffic is either scripted by method name or served
 * by a TestAgent whose recorded requests are counted, so a surplus save shows up as well as a lost
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "gui/app/app.h"
#include "gui/app/reports.h"
#include "gui/testing/apptest.h"
#include "lumvane/build_config.h"
#include "testutil/scopedenv.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

TEST(SplitEnrolArgs, TakesOutTheCodeAndKeepsTheRest) {
  using V = std::vector<std::string>;
  // The has flag is kept apart from the code because "--enroll=" yields an empty code and still
  // counts as given. A bare "--enroll" in last place has no value to take: with three arguments it
  // sits at index 2, 2 + 1 < 3 fails, and it stays in kept. When the option comes twice, the later
  // code overwrites the earlier one.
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
  // Three starting points for setDefault: a value already set, which must survive; an empty one,
  // which counts as unset; and none at all.
  testutil::ScopedEnv ssh("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"), backend("GDK_BACKEND", "wayland"),
      renderer("GSK_RENDERER", ""), a11y("GTK_A11Y", nullptr);
  sshDefaults();
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "wayland");
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "cairo");
  EXPECT_STREQ(std::getenv("GTK_A11Y"), "none");
  ssh.set(nullptr);
  backend.set(nullptr);
  a11y.set("none");

  // The first call left "cairo" here. It has to go, or the check below would find that value even
  // though the second call returns early.
  renderer.set(nullptr);
  sshDefaults();
  EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr) << "no SSH session, no defaults";
}

class AgentDownTest : public AppTest {};

// The error carries markup characters on purpose: the page must show <&> as written, followed by a
// blank line and the start command.
TEST_F(AgentDownTest, PageNamesTheErrorAndOffersTryAgain) {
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
  saveReport(app, "desktop-linux");
  ASSERT_TRUE(waitCalls("diagnostics.save", 1));
  const nlohmann::json want = {{"where", "manual"},
                               {"message", "saved from the app"},
                               {"context", {{"app", "desktop-linux"}, {"app_version", Version()}}}};
  EXPECT_EQ(calls("diagnostics.save")[0], want);
  EXPECT_TRUE(toastShown(std::string("Report saved to /home/ann/lumvane-report.zip -- send it to ") +
                         lumvane::build::supportAddress));

  // An array has no path to read. The toast still appears with an empty path, which is why two
  // spaces stand before the dashes.
  answer("diagnostics.save", nlohmann::json::array());
  saveReport(app, "desktop-linux");
  EXPECT_TRUE(toastShown(std::string("Report saved to  -- send it to ") + lumvane::build::supportAddress));

  fail("diagnostics.save", -32000, "disk full");
  saveReport(app, "desktop-linux");
  EXPECT_TRUE(toastShown("disk full"));
}

// ---- Help mode and the one-time secret --------------------------------------

class HelpModeTest : public AppWindowTest {};

// One note sits directly in a page and the other deeper, inside a card, so that dropping is also
// tried on a note whose container goes away rather than the note itself being removed.
TEST_F(HelpModeTest, NotesFollowHelpAndClearedOnesAreDropped) {
  const Page kept = newPage("Kept", "");
  const Page cleared = newPage("Cleared", "");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(box), kept);
  gtk_box_append(GTK_BOX(box), cleared);
  GtkWidget* a = app.note("what this does");
  EXPECT_FALSE(gtk_widget_get_visible(a));  // help starts off
  kept.add(a);
  GtkWidget* inCard = app.note("inside a card");
  Card card = newPaddedCard();
  card.append(inCard);
  cleared.add(card);
  show(box);
  ASSERT_EQ(app.notes.size(), 2u);
  EXPECT_TRUE(gtk_widget_has_css_class(a, "muted"));

  app.setHelp(true, false);
  EXPECT_TRUE(gtk_widget_get_visible(a));
  EXPECT_TRUE(gtk_widget_get_visible(inCard));
  // Clearing alone leaves app.notes untouched. The list's own reference keeps the widget valid,
  // and the next setHelp drops it on finding that it has no parent.
  cleared.clear();
  pump();
  app.setHelp(false, false);
  ASSERT_EQ(app.notes.size(), 1u);
  EXPECT_EQ(app.notes[0].get(), a);
  EXPECT_FALSE(gtk_widget_get_visible(a));
  // Has no parent, so the setHelp that follows drops it from the list; only its visibility at
  // creation matters here.
  EXPECT_FALSE(gtk_widget_get_visible(app.note("made in help mode off")));
  app.setHelp(true, false);
  EXPECT_TRUE(gtk_widget_get_visible(app.note("made in help mode on")));
}

// The header's "?" toggle, wired as the shell wires it: it saves only a
// change the user made.
GtkWidget* helpToggle(App& app) {
  GtkWidget* t = gtk_toggle_button_new_with_label("?");
  app.helpBtn = GTK_TOGGLE_BUTTON(t);
  connect(t, "toggled", [&app](GtkToggleButton* b) {
    bool on = gtk_toggle_button_get_active(b);
    // setHelp stores the flag before it moves the toggle, so a change made by code arrives here
    // with both equal and ends. A click arrives with them different and is saved. Without the
    // test, a state load would be written back to the agent.
    if (on != app.help) app.setHelp(on, true);
  });
  return t;
}

TEST_F(HelpModeTest, OnlyPersistingTellsTheAgentOnce) {
  agent::TestAgent agent;
  agent.serve([](const std::string&, const nlohmann::json&) {
    return agent::TestAgent::Answer{nlohmann::json::object(), std::nullopt, false};
  });
  connectTo(agent);
  GtkWidget* toggle = helpToggle(app);
  show(toggle);

  // A state load: the toggle follows, and its handler saves nothing.
  app.setHelp(true, false);
  EXPECT_TRUE(app.help);
  EXPECT_TRUE(gtk_toggle_button_get_active(app.helpBtn));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(agent.requests().empty());

  // The user turns it off: exactly one call with the new state.
  gtk_toggle_button_set_active(app.helpBtn, FALSE);
  ASSERT_TRUE(pumpUntil([&] { return !agent.requests().empty(); }));
  // Waits on after the first request, so that a second one set off by the toggle would be counted
  // too.
  ASSERT_TRUE(settle());
  auto reqs = agent.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "ui.settings");
  EXPECT_EQ(reqs[0]["params"], nlohmann::json({{"help", false}}));
  EXPECT_FALSE(app.help);

  // help is already true when the toggle's handler runs, so the handler adds no call of its own
  // and the total goes from one to two, not three.
  app.setHelp(true, true);  // persisting directly, toggle already moving along
  ASSERT_TRUE(pumpUntil([&] { return agent.requests().size() == 2; }));
  ASSERT_TRUE(settle());
  reqs = agent.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["params"], nlohmann::json({{"help", true}}));
  EXPECT_TRUE(gtk_toggle_button_get_active(app.helpBtn));
}

TEST_F(HelpModeTest, SavingNeverHoldsUpTheMainLoop) {
  agent::TestAgent agent;
  agent.serve([](const std::string&, const nlohmann::json&) { return agent::TestAgent::noAnswer(); });
  connectTo(agent);
  GtkWidget* n = app.note("hint");
  show(n);
  auto start = std::chrono::steady_clock::now();
  app.setHelp(true, true);  // the agent never answers; the call waits out its 10 s elsewhere
  // Far below the call's 10 s limit, so a setHelp that waited for the answer would fail here. The
  // note must also change without that answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(gtk_widget_get_visible(n));
  ASSERT_TRUE(pumpUntil([&] { return agent.requests().size() == 1; }));
}

// Each copy closes the dialog and brings up a new one with the same secret; "done" is the response
// that ends it.
TEST_F(HelpModeTest, ShowKeyCopiesEachTimeUntilSaved) {
  app.showKey("token backup", "lmv_secret_123");
  pump();
  AdwAlertDialog* first = currentDialog();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(first), "Your token backup");
  EXPECT_STREQ(adw_alert_dialog_get_body(first),
               "This is the only time it is shown. Store it in your password manager now.");
  GtkWidget* v = findByText(GTK_WIDGET(first), "lmv_secret_123");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(v)));

  AdwAlertDialog* d = first;
  for (int i = 0; i < 2; ++i) {
    // Overwritten in each round, so the match below proves that this round's response copied the
    // secret and is not a leftover from the round before.
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(win)), "something else");
    Watch old(d);
    EXPECT_TRUE(respond(d, "copy"));
    ASSERT_TRUE(pumpUntil([&] { return !old.alive(); })) << "copy " << i;
    EXPECT_EQ(clipboardText(GTK_WIDGET(win)), "lmv_secret_123");
    ASSERT_EQ(alertDialogs().size(), 1u);
    // The dialog answered above is gone by now, so d must move to its replacement before it is
    // used again.
    d = currentDialog();
    EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Your token backup");
    EXPECT_NE(findByText(GTK_WIDGET(d), "lmv_secret_123"), nullptr);
  }
  EXPECT_TRUE(respond(d, "done"));
  EXPECT_TRUE(pumpUntil([] { return alertDialogs().empty(); }));
  // Looks a second time once things are quiet, to catch a dialog that would reopen after "done" as
  // it does after "copy".
  ASSERT_TRUE(settle());
  EXPECT_TRUE(alertDialogs().empty());
}

}  // namespace
}  // namespace gui
