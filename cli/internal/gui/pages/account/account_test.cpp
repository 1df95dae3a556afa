// The Account & engine page against a scripted agent: what each load shows,
// what bad answers leave, and the page's own actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "edition/edition.h"
#include "gui/pages/account/account.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The int64_t operand makes every product with it 64-bit: 2048 * kGiB is 2^41 bytes, more than a
// 32-bit int can hold.
constexpr int64_t kGiB = int64_t{1} << 30;

// Gives the host name up to its first dot, so "nas.local" becomes "nas". Without a dot, find
// returns npos and substr keeps the whole name; if gethostname fails the result is empty.
std::string thisHost() {
  char buf[256] = {};
  // The buffer starts zeroed and the call is told of one byte less, so a name cut short still ends
  // in a NUL.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  std::string h(buf);
  return h.substr(0, h.find('.'));
}

// Scripts one good answer for each method the page's load uses, from the JSON members below. A
// test that needs another answer changes a member and calls answer() or fail() for that method
// before open(), because the load asks as soon as the page is built.
class AccountPageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Token id 41 is also the first entry of tokens below. That match is what the tests expect to
    // be listed as "This computer (app)".
    app.st.auth = {{"signed_in", true}, {"email", "sam@example.com"}, {"token_id", 41}};
    answer("account", account);
    answer("auth.tokens.list", {{"tokens", tokens}});
    answer("vm.status", vm);
    answer("agent.version", {{"version", "9.9-sim"}});
    // The angle brackets would be taken for markup by a label that parses it; the tests look for
    // the text exactly as written here.
    answer("appliance.list", json::array({{{"container", "zorva-projects"}, {"status", "Up <3> hours"}}}));
    answer("hw.status", hw);
    answer("update.check", {{"latest", "0.1.0"}, {"available", false}});
    answer("appliance.image.check", {{"behind", 0}});
    answer("diagnostics.settings", {{"auto", true}});
  }

  // Builds the page as the window's content and waits for its load.
  GtkWidget* open() {
    // Counted before the page is built, because a test may open the page twice. The wait is then
    // for this page's own call and not satisfied by an earlier one.
    const size_t before = calls("account").size();
    page = accountPage(app);
    adw_toast_overlay_set_child(app.toast, page);
    EXPECT_TRUE(waitCalls("account", before + 1));
    // A load ends in one of two ways: the "Plan" text on success, or the revealed banner when the
    // account call fails. Waiting for either lets both kinds of test use open().
    EXPECT_TRUE(pumpUntil([&] { return findByText(page, "Plan") || adw_banner_get_revealed(banner()); }));
    return page;
  }
  // Searches inside page, so it is of use only once open() has set it.
  AdwBanner* banner() { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  // Waits for the page to load again after an action.
  bool reloaded(size_t loads) {
    // loads is the total number of hw.status calls to wait for, not the number of new ones.
    // Callers take the count before their action and pass it plus one.
    return waitCalls("hw.status", loads) && pumpUntil([&] { return findByText(page, "Plan") != nullptr; });
  }
  // Climbs from the label with this text to the nearest ancestor of class "kv", so that a button
  // can be looked up within one token's row. Gives null when the text is not on the page or no
  // such ancestor holds it.
  GtkWidget* tokenRowOf(const std::string& name) {
    GtkWidget* l = findByText(page, name);
    while (l && !gtk_widget_has_css_class(l, "kv")) l = gtk_widget_get_parent(l);  // the row holding it
    return l;
  }

  // 512 GiB used of 2048 GiB: the page is expected to write the capacity as "2.0 TiB" and the use
  // as "512 GiB". A test that alters a field has to script the account answer again.
  json account = {{"plan", "team"},
                  {"email", "sam@example.com"},
                  {"state", "active"},
                  {"used_bytes", 512 * kGiB},
                  {"capacity_bytes", 2048 * kGiB},
                  {"overage", {{"message", ""}}},
                  {"preservable", true},
                  {"reclaimable", true}};
  // Four kinds of token: 41 is the app's own by its id, 42 belongs to the command on this host by
  // its label, 43 is a foreign one with an expiry, and 44 is revoked. Entry 42 has no state and 43
  // an empty one, yet both are to be listed; only 43 gets a Revoke button.
  json tokens = json::array({
      {{"id", 41}, {"label", "desktop"}, {"state", "active"}, {"created_at", "2026-10-01T09:00:00Z"}},
      {{"id", 42}, {"label", "cli:" + thisHost()}, {"created_at", "2026-10-01T09:00:00Z"}},
      {{"id", 43}, {"label", "backup <script>"}, {"state", ""}, {"created_at", "2026-11-01T09:00:00Z"},
       {"expires_at", "2027-02-01T09:00:00Z"}},
      {{"id", 44}, {"label", "old laptop"}, {"state", "revoked"}},
  });
  json vm = {{"status", "Running"}, {"memory", "8 GiB"}, {"cpus", 4}, {"disk", "96 GiB"}, {"docker", "running"},
             {"limactl", "ready"}, {"warning", "the cache disk is nearly full"}};
  // The disk sizes read in decimal units, unlike the plan's: 412000000000 bytes free of
  // 1000000000000 are expected as "412 GB free of 1000 GB".
  json hw = {{"host", {{"cpus", 8}, {"mem_gib", 16}}}, {"engine_cpus", 4}, {"engine_mem_gib", 8},
             {"os_reserve_cpus", 2}, {"os_reserve_mem_gib", 4}, {"running", 1},
             {"disk", {{"path", "/home/sam/engine"}, {"total_bytes", 1000000000000}, {"free_bytes", 412000000000},
                       {"used_bytes", 40000000000}}}};
  GtkWidget* page = nullptr;
};

// The full load with the default answers: every part of the page has its text and its buttons, and
// the parts meant for other states are absent.
TEST_F(AccountPageTest, ShowsPlanEngineTokensAndTheDangerCard) {
  open();
  EXPECT_FALSE(adw_banner_get_revealed(banner()));
  for (const std::string& text : std::vector<std::string>{
           "Account & engine", "Team plan · 2.0 TiB", "512 GiB used, locked history included · sam@example.com",
           "Lumvane engine on this computer", "8 GiB", "4", "limactl ready", "the cache disk is nearly full",
           "The engine: 4 cores, 8 GB; this computer: 8 cores, 16 GB, 2 cores and 4 GB kept for the operating "
           "system; 1 running.",
           "zorva-projects", "Up <3> hours", "Engine folder: /home/sam/engine · 412 GB free of 1000 GB",
           edition::ProductName() + " " + Version() + " · agent 9.9-sim", "API tokens & command line",
           "This computer (app)", "This computer (zorva command)", "backup <script>", "Expires Feb 1, 2027",
           edition::CommandText("zorva volume list   # the zorva command is installed with this app"),
           "Close or recover account"}) {
    // On a miss the message prints all labels of the page, which shows whether a text is gone or
    // only worded differently.
    EXPECT_NE(findByText(page, text), nullptr) << text << "\n" << testing::PrintToString(labelTexts(page));
  }
  for (const char* b : {"Sign in with another code…", "Sign out this computer", "Log", "Stop safely", "Create token",
                        "Enrol another computer", "Get a copy of my data", "Recover a closed account…",
                        "Close account…", "Move…"}) {
    EXPECT_NE(findButton(page, b), nullptr) << b;
  }
  EXPECT_EQ(findByText(page, "old laptop"), nullptr) << "a revoked token is not listed";
  // The loop above has already found both labels, so a null here does not come from a label that
  // is missing.
  EXPECT_EQ(findButton(tokenRowOf("This computer (app)"), "Revoke"), nullptr);
  EXPECT_EQ(findButton(tokenRowOf("This computer (zorva command)"), "Revoke"), nullptr);
  EXPECT_NE(findButton(tokenRowOf("backup <script>"), "Revoke"), nullptr);
  EXPECT_EQ(findByText(page, "Start the engine"), nullptr);
}

// Buttons that read alike, or whose label alone does not say what they
// act on, are named for a screen reader; the visible texts stay.
TEST_F(AccountPageTest, ButtonsSayWhatTheyActOn) {
  open();
  // The visible label finds the button and the accessible name is what gets compared. The lookups
  // run while the table is filled, so the page must be open by then.
  const struct {
    GtkWidget* button;
    const char* name;
  } cases[] = {
      {findButton(page, "Log"), "Log of zorva-projects"},
      {findButton(tokenRowOf("backup <script>"), "Revoke"), "Revoke backup <script>"},
      {findButton(page, "Move…"), "Move the engine folder"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.button, nullptr) << c.name;
    EXPECT_TRUE(namedAs(c.button, c.name)) << c.name;
  }
  GtkWidget* sw = findByType(page, GTK_TYPE_SWITCH);
  EXPECT_TRUE(namedAs(sw, "Send error reports automatically"));
}

// The page shows what its own load read; App's records are the state
// load's, and the page leaves them as they were.
TEST_F(AccountPageTest, ThePageShowsItsOwnReadsAndLeavesAppsRecords) {
  // Each value differs from the scripted answer in a way that would show. A page reading these
  // records would print "Kept plan · 4 GiB", offer to start the engine and hide the recovery
  // button.
  app.st.account = {{"plan", "kept"}, {"capacity_bytes", 4 * kGiB}, {"reclaimable", false}};
  app.st.vm = {{"status", "Stopped"}};
  open();
  EXPECT_NE(findByText(page, "Team plan · 2.0 TiB"), nullptr) << testing::PrintToString(labelTexts(page));
  EXPECT_EQ(findByText(page, "Kept plan · 4 GiB"), nullptr);
  EXPECT_NE(findByText(page, "limactl ready"), nullptr) << "the engine as vm.status answered";
  EXPECT_EQ(findButton(page, "Start the engine"), nullptr);
  EXPECT_NE(findButton(page, "Recover a closed account…"), nullptr) << "the danger card reads the page's record";
  // Whole records are compared, so a key the page added would fail the test as well as one it
  // changed.
  EXPECT_EQ(app.st.account, (json{{"plan", "kept"}, {"capacity_bytes", 4 * kGiB}, {"reclaimable", false}}));
  EXPECT_EQ(app.st.vm, (json{{"status", "Stopped"}}));
}

// Opens the page twice: the first load succeeds, the second meets a failing account call and must
// leave nothing but the banner.
TEST_F(AccountPageTest, AFailedAccountCallShowsOnlyTheBanner) {
  open();
  fail("account", -32000, "the control plane <cannot> be reached");
  // The first load has asked for the tokens too, so the check below is for an unchanged count
  // rather than for zero.
  const size_t tokensBefore = calls("auth.tokens.list").size();
  app.st.account = {{"plan", "kept"}};
  open();
  EXPECT_TRUE(adw_banner_get_revealed(banner()));
  EXPECT_STREQ(adw_banner_get_title(banner()), "the control plane <cannot> be reached");
  EXPECT_EQ(findByText(page, "Plan"), nullptr);
  EXPECT_EQ(calls("auth.tokens.list").size(), tokensBefore) << "the load stops at the account";
  EXPECT_EQ(app.st.account.value("plan", ""), "kept") << "App's record is the state load's";
  // The early end of the load has to stop the spinner as well, or the page would look as if it
  // were still loading.
  EXPECT_FALSE(gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))));
}

// Mixes two kinds of trouble: calls that fail, and answers of the wrong JSON type, such as a
// string or an array where an object is expected. Each must cost only its own part of the page.
TEST_F(AccountPageTest, WrongAnswersAndFailuresLeaveTheirPartOut) {
  answer("account", json("not an object"));
  answer("auth.tokens.list", {{"tokens", "none"}});
  fail("vm.status", -32000, "no engine");
  fail("agent.version", -32000, "old agent");
  answer("appliance.list", {{"container", "zorva-projects"}});
  answer("hw.status", json::array());
  // Set to Running so that a page falling back on App's record would be noticed: it would not
  // offer to set the engine up.
  app.st.vm = {{"status", "Running"}};
  open();
  // A malformed account answer is still an answer, so the banner stays hidden and the plan falls
  // back to its defaults, "Your plan" and 0 GiB.
  EXPECT_FALSE(adw_banner_get_revealed(banner()));
  EXPECT_NE(findByText(page, "Your plan · 0 GiB"), nullptr) << testing::PrintToString(labelTexts(page));
  EXPECT_NE(findByText(page, edition::ProductName() + " " + Version() + " · agent "), nullptr);
  EXPECT_NE(findButton(page, "Set up the engine"), nullptr) << "an empty vm record reads as not set up";
  EXPECT_EQ(app.st.vm, (json{{"status", "Running"}})) << "App's record is the state load's";
  EXPECT_EQ(findButton(page, "Log"), nullptr);
  EXPECT_EQ(findButton(page, "Move…"), nullptr);
  EXPECT_EQ(findByText(page, "This computer (app)"), nullptr);
  // Recovery is offered only when the record says reclaimable, which an unusable record cannot.
  // Closing is offered even without a record.
  EXPECT_EQ(findButton(page, "Recover a closed account…"), nullptr);
  EXPECT_NE(findButton(page, "Close account…"), nullptr);
}

TEST_F(AccountPageTest, AStoppedEngineStartsAndThePageReloads) {
  // SetUp has scripted the default answers already, so each changed member is handed to answer()
  // again, and before open() starts the load.
  vm["status"] = "Stopped";
  answer("vm.status", vm);
  account["state"] = "suspended";
  answer("account", account);
  open();
  EXPECT_NE(findByText(page, "Engine Stopped"), nullptr);
  EXPECT_NE(findByText(page, "Account suspended. "), nullptr);
  EXPECT_EQ(findByText(page, "8 GiB"), nullptr) << "no tiles";
  EXPECT_EQ(findButton(page, "Log"), nullptr);
  EXPECT_NE(findButton(page, "Move…"), nullptr) << "the folder row shows whatever the status";
  // Taken before the click, so that the load which follows the start can be told from the first
  // one.
  const size_t loads = calls("hw.status").size();
  ASSERT_TRUE(click(findButton(page, "Start the engine")));
  ASSERT_TRUE(waitCalls("vm.start", 1));
  EXPECT_TRUE(toastShown("engine started"));
  EXPECT_TRUE(reloaded(loads + 1));
}

// The status is still Running here; the held text alone takes the place of the stop button.
TEST_F(AccountPageTest, AHeldEngineShowsWhyInsteadOfTheStop) {
  vm["held"] = "The changes of photos cannot reach the vault yet.";
  answer("vm.status", vm);
  open();
  EXPECT_NE(findByText(page, "The changes of photos cannot reach the vault yet."), nullptr);
  EXPECT_EQ(findButton(page, "Stop safely"), nullptr);
}

TEST_F(AccountPageTest, SignInWithAnotherCodeShowsTheSignInPage) {
  open();
  ASSERT_TRUE(click(findButton(page, "Sign in with another code…")));
  // The sign-in page replaces the whole content, so from here on the test searches content() and
  // no longer page.
  ASSERT_TRUE(pumpUntil([&] { return content() != page; }));
  EXPECT_EQ(findByText(content(), "API tokens & command line"), nullptr);
}

// Follows a token from the form to the dialog that shows its secret, then checks that the reloaded
// page does not carry the secret.
TEST_F(AccountPageTest, ANewTokenIsShownOnceAndThePageReloads) {
  answer("auth.tokens.create", {{"token", "zvt_secret123"}});
  open();
  const size_t loads = calls("hw.status").size();
  ASSERT_TRUE(click(findButton(page, "Create token")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "New token");
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_ENTRY);
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "backup script on nas");
  EXPECT_STREQ(adw_alert_dialog_get_response_label(d, "go"), "Create");
  EXPECT_EQ(adw_alert_dialog_get_response_appearance(d, "go"), ADW_RESPONSE_SUGGESTED);
  // The blanks around the label are deliberate: the label is sent as typed. They come back in the
  // heading, where "Your token " and " nas backup " meet in two spaces.
  ASSERT_TRUE(typeInto(entry, " nas backup "));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("auth.tokens.create", 1));
  // The test types only a label, so the 90 days are what the dialog sends by itself.
  EXPECT_EQ(calls("auth.tokens.create")[0], (json{{"label", " nas backup "}, {"expires_in_days", 90}}));
  // The new dialog may take the freed one's address: tell them by heading.
  ASSERT_TRUE(pumpUntil([&] {
    return currentDialog() && std::string(adw_alert_dialog_get_heading(currentDialog())).starts_with("Your ");
  }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "Your token  nas backup ");
  EXPECT_NE(findByText(GTK_WIDGET(currentDialog()), "zvt_secret123"), nullptr);
  EXPECT_TRUE(reloaded(loads + 1));
  EXPECT_EQ(findByText(page, "zvt_secret123"), nullptr) << "the secret stays in its dialog";
}

// Leaves the dialog in three ways: the cancel response, closing it, and going on with an empty
// entry. Only the last may reach the agent.
TEST_F(AccountPageTest, ACancelledOrFailedTokenShowsNoSecret) {
  fail("auth.tokens.create", -32602, "invalid params: a token needs a label");
  open();
  ASSERT_TRUE(click(findButton(page, "Create token")));
  ASSERT_TRUE(respond(currentDialog(), "cancel"));
  // Gives a call sent by mistake the time to arrive; without the wait the empty list would prove
  // nothing.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.tokens.create").empty());
  ASSERT_TRUE(click(findButton(page, "Create token")));
  closeDialog(currentDialog());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("auth.tokens.create").empty()) << "closed, it sends nothing either";
  ASSERT_TRUE(click(findButton(page, "Create token")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  ASSERT_TRUE(waitCalls("auth.tokens.create", 1));
  EXPECT_EQ(calls("auth.tokens.create")[0]["label"], "") << "an empty label is the agent's to refuse";
  EXPECT_TRUE(toastShown("invalid params: a token needs a label"));
  // The refused call leaves only its toast; a dialog for a secret must not open.
  EXPECT_EQ(currentDialog(), nullptr);
}

// Takes the button from the row of token 43, since the label "Revoke" alone does not say which
// token is meant.
TEST_F(AccountPageTest, RevokeAsksThenReloads) {
  answer("auth.tokens.revoke", json::object());
  open();
  const size_t loads = calls("hw.status").size();
  ASSERT_TRUE(click(findButton(tokenRowOf("backup <script>"), "Revoke")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Revoke backup <script>?");
  EXPECT_STREQ(adw_alert_dialog_get_body(d), "Whatever uses this token stops working now.");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("auth.tokens.revoke", 1));
  // The call carries the id of the row's token; the label serves only for the question put to the
  // user.
  EXPECT_EQ(calls("auth.tokens.revoke")[0], (json{{"token_id", 43}}));
  EXPECT_TRUE(toastShown("revoked"));
  EXPECT_TRUE(reloaded(loads + 1));
}

// The expiry is no valid time on purpose: the heading must then show the agent's text as it came
// instead of failing or leaving a gap.
TEST_F(AccountPageTest, EnrolmentCodeIsShownWithoutAReload) {
  answer("auth.enroll_code", {{"code", "ENR-ABCD-EFGH"}, {"expires_at", "not a time"}});
  open();
  const size_t loads = calls("hw.status").size();
  ASSERT_TRUE(click(findButton(page, "Enrol another computer")));
  ASSERT_TRUE(waitCalls("auth.enroll_code", 1));
  EXPECT_EQ(calls("auth.enroll_code")[0], (json{{"label", "desktop"}}));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()),
               "Your another computer (enrolment code, one use, valid until not a time)");
  EXPECT_NE(findByText(GTK_WIDGET(currentDialog()), "ENR-ABCD-EFGH"), nullptr);
  ASSERT_TRUE(settle());
  // Checked after settle(), so a reload started by the answer would have been counted.
  EXPECT_EQ(calls("hw.status").size(), loads);
}

TEST_F(AccountPageTest, LogsShowAsPlainText) {
  // The second line is a number, not a string. It must still be shown, as "7", and the tags of the
  // first must stay visible characters.
  answer("appliance.logs", {{"lines", {"<b>started</b>", 7}}});
  open();
  ASSERT_TRUE(click(findButton(page, "Log")));
  ASSERT_TRUE(waitCalls("appliance.logs", 1));
  EXPECT_EQ(calls("appliance.logs")[0], (json{{"container", "zorva-projects"}, {"lines", 80}}));
  ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(currentDialog()), "zorva-projects");
  GtkWidget* view = findByType(GTK_WIDGET(currentDialog()), GTK_TYPE_TEXT_VIEW);
  ASSERT_NE(view, nullptr);
  GtkTextIter a, b;
  GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_get_bounds(buf, &a, &b);
  // GTK returns a newly allocated copy of the text, hence the g_free below.
  char* text = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
  EXPECT_STREQ(text, "<b>started</b>\n7\n");
  g_free(text);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
  // The second round starts after the first dialog is answered: a failed read becomes a toast with
  // the agent's message.
  fail("appliance.logs", -32000, "no appliance named zorva-projects");
  ASSERT_TRUE(respond(currentDialog(), "close"));
  ASSERT_TRUE(click(findButton(page, "Log")));
  EXPECT_TRUE(toastShown("no appliance named zorva-projects"));
}

// The toast takes its words from the answer's note if there is one, and is "signed out" when the
// answer is an empty object; both are tried in turn.
TEST_F(AccountPageTest, SignOutAsksAndToastsTheAnswer) {
  answer("auth.signout", {{"note", "the zorva command's token was already gone"}});
  open();
  ASSERT_TRUE(click(findButton(page, "Sign out this computer")));
  AdwAlertDialog* d = currentDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Sign out this computer?");
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("auth.signout", 1));
  EXPECT_TRUE(toastShown("the zorva command's token was already gone"));
  answer("auth.signout", json::object());
  ASSERT_TRUE(click(findButton(page, "Sign out this computer")));
  ASSERT_TRUE(respond(currentDialog(), "go"));
  EXPECT_TRUE(toastShown("signed out"));
}

}  // namespace
}  // namespace gui
