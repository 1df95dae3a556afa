/*
 * Drives the first-hub and add-hub wizards as an operator would and checks the requests they send
 * and what the page then shows. A test scripts a reply with answer() or fail() before the click or
 * timer tick that triggers the request, then pumps the main loop until the request or its effect
 * appears. Polling of remote builds goes through a fake timer that the test fires by hand, so no
 * test waits for real seconds. The fixture holds the page under test, that timer and a count of
 * reload callbacks, which the helpers and tests share.
 */
#include "gui/pages/operator/addhub.h"
#include "gui/pages/operator/firsthub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

// Collects poll ticks in place of a real timer. The interval is ignored: a tick runs when a test
// calls fire(), and it stays in the list for as long as it returns true.
struct FakeTimer {
  std::vector<std::function<bool()>> ticks;
  void install() {
    // The hook captures this object's address, so it must be replaced before the object goes away;
    // TearDown does that.
    setPollTimerForTesting([this](const Owner& owner, unsigned, std::function<bool()> tick) {
      // The owner is checked first, so once it is gone the tick is not called and the wrapper
      // returns false, which ends the poll as a finished tick would.
      ticks.push_back([owner, tick] { return owner.alive() && tick(); });
    });
  }
  void fire() {
    // erase returns the position after the removed tick, so no neighbour is skipped: with two
    // ticks where the first returns false, the second still runs and is the one left. A poll that
    // ended through its answer stays counted until the next fire(), when its tick gets to return
    // false.
    for (auto it = ticks.begin(); it != ticks.end();) it = (*it)() ? it + 1 : ticks.erase(it);
  }
};

class WizardTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Must precede display(), because a poll started before the hook is in place would not land in
    // ticks.
    timer.install();
  }
  void TearDown() override {
    // Cleared before the base fixture is torn down, since the hook still points at this fixture's
    // timer.
    setPollTimerForTesting({});
    AppTest::TearDown();
  }
  void display(GtkWidget* p) {
    page = p;
    // The overlay takes the page as its child and lets go of the previous one, so a second
    // display() in a test makes widget pointers from the earlier page unusable.
    adw_toast_overlay_set_child(app.toast, page);
  }
  bool idle() {
    // The spinner is looked up again on every pass, so the wait holds even if the page replaces
    // it. A true result says that loading ended, not that the request succeeded.
    return pumpUntil([&] { return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))); });
  }
  std::string subtitle() const {
    const char* s = adw_window_title_get_subtitle(ADW_WINDOW_TITLE(findByType(page, ADW_TYPE_WINDOW_TITLE)));
    // A window title may have a null subtitle, and a std::string must not be built from null.
    return s ? s : "";
  }
  std::string bannerText() const {
    AdwBanner* b = ADW_BANNER(findByType(page, ADW_TYPE_BANNER));
    // A banner keeps its title while hidden, so a stale message counts as no text unless the
    // banner is revealed.
    return adw_banner_get_revealed(b) ? adw_banner_get_title(b) : std::string();
  }
  // The pill of the current step.
  std::string currentPill() const {
    for (GtkWidget* w : findAllByClass(page, "pill")) {
      if (gtk_widget_has_css_class(w, "state-ok")) return gtk_label_get_text(GTK_LABEL(w));
    }
    return "";
  }
  // Pumps the loop while it looks, so it also suits text that arrives with a later reply. Finding
  // the text is enough here; whether it is visible is a separate check.
  bool shows(const std::string& text) { return pumpUntil([&] { return findByText(page, text) != nullptr; }); }
  // Gathers code from both widgets that can carry it, text views and labels with the "code" class.
  // The result is a set, so order and repeats are lost and tests ask just whether a text is
  // present.
  std::set<std::string> codeTexts() const {
    std::set<std::string> out;
    for (GtkWidget* w : findAllByType(page, GTK_TYPE_TEXT_VIEW)) {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
      GtkTextIter s, e;
      gtk_text_buffer_get_bounds(b, &s, &e);
      // Returns a newly allocated copy that the caller frees; the set makes its own copy first.
      // FALSE leaves out text hidden by tags.
      char* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
      out.insert(t);
      g_free(t);
    }
    for (GtkWidget* w : findAllByClass(page, "code")) out.insert(gtk_label_get_text(GTK_LABEL(w)));
    return out;
  }
  // Clicks any button by its label, so the tests also use it for "Build …", "Hubs" and "← Back".
  bool next(const std::string& label = "Next →") { return click(findButton(page, label)); }
  AdwAlertDialog* dialog(const std::string& heading) {
    AdwAlertDialog* d = nullptr;
    pumpUntil([&] {
      d = currentDialog();
      return d && adw_alert_dialog_get_heading(d) == heading;
    });
    // Tested again because the wait can end without a match while d points at some other dialog;
    // the caller then gets null instead of the wrong one.
    return d && adw_alert_dialog_get_heading(d) == heading ? d : nullptr;
  }

  // Borrowed: the toast overlay owns the widget. It is null until display() runs, and the lookup
  // helpers need it set.
  GtkWidget* page = nullptr;
  FakeTimer timer;
  // Raised by the reload callback that most tests pass in, to show when a wizard asks the hubs
  // page to refresh.
  int reloads = 0;
};

TEST_F(WizardTest, FirstHubWalksToTheBuildAndFollowsIt) {
  answer("admin.hubs.bootstrap", {{"needs_bootstrap", true},
                                  {"builds", {{{"address", "old.example.net"}, {"state", "failed"}},
                                              {{"address", "busy.example.net"}, {"state", "running"}, {"step", 2},
                                               {"total", 5}, {"phase", "install"}}}}});
  display(firstHubPage(app, [this] { ++reloads; }));
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap", 1));
  // The opening request carries no parameters and fetches the list of builds; the request after
  // the address is entered names the machine.
  EXPECT_TRUE(calls("admin.hubs.bootstrap")[0].is_null());
  ASSERT_TRUE(idle());
  EXPECT_EQ(subtitle(), "step 1 of 5 · Machine");
  EXPECT_EQ(currentPill(), "1 Machine");
  GtkWidget* busy = findRow(page, "busy.example.net");
  ASSERT_NE(busy, nullptr);
  // A running build offers no Forget, while the failed one beside it does.
  EXPECT_EQ(findButton(busy, "Forget"), nullptr);
  EXPECT_NE(findButton(findRow(page, "old.example.net"), "Forget"), nullptr);

  // A blank address asks nothing.
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "   "));
  ASSERT_TRUE(next());
  EXPECT_TRUE(toastShown("enter the machine's address"));
  // The count is still 1: the blank address was stopped before a request went out.
  EXPECT_EQ(calls("admin.hubs.bootstrap").size(), 1u);

  // Replaces the reply scripted above. An address that does not resolve raises a banner but does
  // not hold the wizard back, and the empty build object leaves it at step 2 instead of jumping to
  // step 4.
  answer("admin.hubs.bootstrap", {{"needs_bootstrap", true},
                                  {"resolves", false},
                                  {"prep_command", "echo key <b>zorva-provision-hub-x.example.net</b>"},
                                  {"build", json::object()}});
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), " hub-x.example.net "));
  ASSERT_TRUE(typeInto(findRow(page, "Name (optional: the address's first label)"), "  "));
  ASSERT_TRUE(next());
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap", 2));
  // Both inputs are trimmed: the address loses its outer spaces, and a name of two spaces leaves
  // no name field in the request.
  EXPECT_EQ(calls("admin.hubs.bootstrap")[1], (json{{"address", "hub-x.example.net"}}));
  ASSERT_TRUE(pumpUntil([&] { return subtitle() == "step 2 of 5 · Key"; }));
  EXPECT_EQ(bannerText(),
            "hub-x.example.net does not resolve yet. Add its DNS record (step 3) before building; the key step works now.");
  // The tags come back as typed, which shows that the command is displayed as plain text and not
  // parsed as markup.
  EXPECT_TRUE(codeTexts().count("echo key <b>zorva-provision-hub-x.example.net</b>"));

  ASSERT_TRUE(next());
  EXPECT_EQ(subtitle(), "step 3 of 5 · DNS and UDP");
  EXPECT_TRUE(codeTexts().count("hub-x.example.net    A    <the machine's public IP>"));
  ASSERT_TRUE(next());
  EXPECT_EQ(subtitle(), "step 4 of 5 · Build");

  // The key is read and confirmed before anything is built.
  answer("admin.hubs.scan", {{"fingerprint", "SHA256:first"}});
  answer("admin.hubs.bootstrap.set", {{"fingerprint", "SHA256:first"}});
  ASSERT_TRUE(next("Build hub-x.example.net"));
  AdwAlertDialog* d = dialog("Trust hub-x.example.net?");
  ASSERT_NE(d, nullptr);
  EXPECT_NE(std::string(adw_alert_dialog_get_body(d)).find("Host key SHA256:first"), std::string::npos);
  // With the dialog open the key has been read but no build requested; the request goes out after
  // "go", carrying the fingerprint that was shown.
  EXPECT_TRUE(calls("admin.hubs.bootstrap.set").empty());
  EXPECT_EQ(calls("admin.hubs.scan"), (std::vector<json>{{{"address", "hub-x.example.net"}}}));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap.set", 1));
  EXPECT_EQ(calls("admin.hubs.bootstrap.set")[0], (json{{"address", "hub-x.example.net"}, {"fingerprint", "SHA256:first"}}));
  EXPECT_TRUE(toastShown("building hub-x.example.net (host key SHA256:first)"));
  // The reply to the start request holds no progress, so this is the page's own starting text
  // until a poll brings real numbers.
  EXPECT_TRUE(shows("0/5 starting"));
  ASSERT_EQ(timer.ticks.size(), 1u);

  // A failed poll must not end the following: the same tick fires again below and picks up step 2
  // of 5.
  fail("admin.hubs.bootstrap.get", -32000, "busy");
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap.get", 1));
  answer("admin.hubs.bootstrap.get", {{"state", "running"}, {"step", 2}, {"total", 5}, {"phase", "install"},
                                      {"log", "[1/5] preflight\n[2/5] install\n"}});
  timer.fire();
  EXPECT_TRUE(shows("2/5 install"));
  EXPECT_TRUE(codeTexts().count("[1/5] preflight\n[2/5] install\n"));
  answer("admin.hubs.bootstrap.get",
         {{"state", "ok"}, {"step", 5}, {"total", 5}, {"hub", {{"name", "hub-x"}, {"role", "primary"}}}});
  timer.fire();
  EXPECT_TRUE(toastShown("hub-x.example.net is built and registered"));
  // The finished build triggers the first reload, before the operator leaves the page; the "Hubs"
  // button triggers the second.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(subtitle(), "step 5 of 5 · Registered");
  EXPECT_TRUE(shows("hub-x.example.net is registered as hub-x, the primary: the build declared it so on the machine "
                    "and this control plane adopted it when the build finished. Nothing to type. Every hub after it "
                    "is built from it with Add a hub."));
  // The "ok" answer ended the poll, but its tick is still listed. This fire lets it return false
  // and drop out.
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  ASSERT_TRUE(next("Hubs"));
  EXPECT_EQ(reloads, 2);
}

// A step shows several Copy buttons and a list of builds with "Use" and
// "Forget" each: a screen reader hears what each one copies, or which build.
TEST_F(WizardTest, CopyUseAndForgetButtonsAreNamedApart) {
  answer("admin.hubs.bootstrap", {{"needs_bootstrap", true},
                                  {"builds", {{{"address", "old.example.net"}, {"state", "failed"}},
                                              {{"address", "busy.example.net"}, {"state", "running"}}}}});
  display(firstHubPage(app, [] {}));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(namedAs(findButton(findRow(page, "old.example.net"), "Use"), "Use old.example.net"));
  EXPECT_TRUE(namedAs(findButton(findRow(page, "old.example.net"), "Forget"), "Forget old.example.net"));
  EXPECT_TRUE(namedAs(findButton(findRow(page, "busy.example.net"), "Use"), "Use busy.example.net"));

  answer("admin.hubs.onboard_key", {{"prep_command", "echo prep"}, {"api_key_line", "ssh-ed25519 AAAA cp"}});
  // Swaps the other wizard into the same overlay; from here the helpers search the new page.
  display(addHubPage(app, "hub-a", [] {}));
  ASSERT_TRUE(pumpUntil([&] { return codeTexts().count("echo prep") > 0; }));
  // The copy buttons are the only buttons without a label.
  auto copies = [&] {
    // A lambda, not a stored list, because moving to the next step changes which buttons exist.
    // The ancestor test leaves out unlabelled buttons outside the scrolled content.
    std::vector<GtkWidget*> out;
    for (GtkWidget* b : findAllByType(page, GTK_TYPE_BUTTON)) {
      if (!gtk_button_get_label(GTK_BUTTON(b)) && gtk_widget_get_ancestor(b, GTK_TYPE_SCROLLED_WINDOW)) out.push_back(b);
    }
    return out;
  };
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_TRUE(namedAs(copies()[0], "Copy the commands for the new machine"));
  ASSERT_TRUE(next());
  const std::vector<std::string> names = {"Copy the DNS record", "Copy the UDP echo command",
                                          "Copy the UDP probe command"};
  // Stops the test on a wrong count, since the loop indexes copies() by position. The loop also
  // fixes the order: record, echo, probe.
  ASSERT_EQ(copies().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(namedAs(copies()[i], names[i])) << names[i];
}

TEST_F(WizardTest, FirstHubStopsWhenAHubServesAndJumpsToARunningBuild) {
  answer("admin.hubs.bootstrap", {{"needs_bootstrap", true}});
  display(firstHubPage(app, [this] { ++reloads; }));
  ASSERT_TRUE(idle());
  // A serving hub takes precedence over the failed build in the same reply: the wizard shows the
  // banner and stays on step 1.
  answer("admin.hubs.bootstrap", {{"needs_bootstrap", false}, {"build", {{"state", "failed"}}}});
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "hub-x.example.net"));
  ASSERT_TRUE(next());
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap", 2));
  EXPECT_TRUE(pumpUntil([&] {
    return bannerText() == "A hub is already serving. Go back and use Add a hub: it builds a standby from the serving hub.";
  }));
  EXPECT_EQ(subtitle(), "step 1 of 5 · Machine");

  // A mistyped address that could break out of the commands is refused here.
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "a';id;'"));
  ASSERT_TRUE(next());
  EXPECT_TRUE(toastShown("a';id;' is not a DNS name or IP address"));
  // Still 2: the address was refused in the wizard, before it could reach a request or a command
  // text.
  EXPECT_EQ(calls("admin.hubs.bootstrap").size(), 2u);

  // A build already running for this address skips Key and DNS and opens step 4, with the earlier
  // banner cleared.
  answer("admin.hubs.bootstrap",
         {{"needs_bootstrap", true}, {"build", {{"state", "running"}, {"step", 1}, {"total", 5}, {"phase", "preflight"}}}});
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "hub-x.example.net"));
  ASSERT_TRUE(next());
  ASSERT_TRUE(pumpUntil([&] { return subtitle() == "step 4 of 5 · Build"; }));
  EXPECT_EQ(bannerText(), "");
  EXPECT_TRUE(shows("Building hub-x.example.net…"));
  // Following started although this page did not start the build.
  ASSERT_EQ(timer.ticks.size(), 1u);
  answer("admin.hubs.bootstrap.get", {{"state", "failed"}, {"log", "preflight failed"}});
  timer.fire();
  EXPECT_TRUE(shows("The last build failed. The provisioning key is still in place: fix the cause and build again."));
  EXPECT_NE(findButton(page, "Build hub-x.example.net again"), nullptr);
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  // Unlike a finished build, a failed one in this wizard does not ask for a reload.
  EXPECT_EQ(reloads, 0);
}

TEST_F(WizardTest, AddHubPinsTheConfirmedKeyAndFollowsTheBuild) {
  fail("admin.hubs.onboard_key", -32000, "script missing");
  display(addHubPage(app, "hub-a", [this] { ++reloads; }));
  EXPECT_TRUE(shows("No onboarding key could be read from hub-a: script missing. It needs /root/zorva-hub-onboard.sh, "
                    "which the installer places."));
  EXPECT_EQ(subtitle(), "a standby of hub-a");
  // An empty key line is a partial success: the commands are still shown, with a warning beside
  // them.
  answer("admin.hubs.onboard_key", {{"prep_command", "echo prep"}, {"api_key_line", ""}});
  ASSERT_TRUE(click(findButton(page, "Try again")));
  EXPECT_TRUE(pumpUntil([&] { return codeTexts().count("echo prep") > 0; }));
  EXPECT_TRUE(shows("This control plane's public key could not be read, so the block is missing it: the hub can be "
                    "pinned but not managed."));

  ASSERT_TRUE(next());
  EXPECT_EQ(currentPill(), "2 DNS and UDP");
  // The address is entered on the later Build step, so the record shows a placeholder here.
  EXPECT_TRUE(codeTexts().count("<server-ip>    A    <the machine's public IP>"));
  ASSERT_TRUE(next());
  EXPECT_EQ(currentPill(), "3 Build");

  ASSERT_TRUE(next("Register and build"));
  EXPECT_TRUE(toastShown("enter a name and the machine's address"));
  EXPECT_TRUE(calls("admin.hubs.scan").empty());

  // A scripted reply serves repeated requests until it is replaced, so both attempts below read
  // the same key.
  answer("admin.hubs.scan", {{"fingerprint", "SHA256:seen"}});
  answer("admin.hubs.add", {{"id", 7}});
  ASSERT_TRUE(typeInto(findRow(page, "Name, e.g. hub-b"), " hub-c "));
  ASSERT_TRUE(typeInto(findRow(page, "Address, e.g. hub-a.example.net"), "hub-c.example.net"));
  // Declining the key registers nothing.
  ASSERT_TRUE(next("Register and build"));
  AdwAlertDialog* d = dialog("Trust hub-c.example.net?");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(respond(d, "cancel"));
  // Lets pending work run first; without it an unwanted registration could arrive after the check
  // had passed.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.hubs.add").empty());

  ASSERT_TRUE(next("Register and build"));
  d = dialog("Trust hub-c.example.net?");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(adw_alert_dialog_get_body(d)),
            "Host key SHA256:seen\n\nCompare with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the machine. "
            "Confirming pins this key for hub-c and starts its build.");
  EXPECT_EQ(calls("admin.hubs.scan").back(), (json{{"address", "hub-c.example.net"}}));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.build.set", 1));
  // Registration sends the trimmed name and the confirmed fingerprint. The id it returns, 7, is
  // then the site_id of the build and poll requests.
  EXPECT_EQ(calls("admin.hubs.add")[0],
            (json{{"name", "hub-c"}, {"address", "hub-c.example.net"}, {"fingerprint", "SHA256:seen"}}));
  EXPECT_EQ(calls("admin.hubs.build.set")[0], (json{{"site_id", 7}}));
  EXPECT_TRUE(toastShown("hub-c registered; the build is running"));
  EXPECT_TRUE(shows("0/8 starting"));
  EXPECT_TRUE(shows("host key SHA256:seen"));
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(timer.ticks.size(), 1u);

  // An empty state while a build is being followed counts as its end: the wizard reports a
  // failure, reloads a second time and offers the build again.
  answer("admin.hubs.build", {{"state", ""}});
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.build", 1));
  EXPECT_EQ(calls("admin.hubs.build")[0], (json{{"site_id", 7}}));
  EXPECT_TRUE(toastShown("the build of hub-c failed"));
  EXPECT_EQ(reloads, 2);
  EXPECT_TRUE(shows("Registered, waiting to be built."));

  answer("admin.hubs.build.set", json::object());
  ASSERT_TRUE(next("Build hub-c"));
  ASSERT_TRUE(waitCalls("admin.hubs.build.set", 2));
  EXPECT_TRUE(shows("0/8 starting"));
  // The ended timer has not ticked its end yet; it stays ended beside the new one.
  EXPECT_EQ(timer.ticks.size(), 2u);
  EXPECT_EQ(calls("admin.hubs.scan").size(), 2u);  // registered once: no new scan or add
  EXPECT_EQ(calls("admin.hubs.add").size(), 1u);
  answer("admin.hubs.build", {{"state", "ok"}});
  // One fire runs both ticks: the ended one returns false and is dropped, the new one sends its
  // poll and stays, so 2 becomes 1.
  timer.fire();
  EXPECT_EQ(timer.ticks.size(), 1u);
  ASSERT_TRUE(waitCalls("admin.hubs.build", 2));
  EXPECT_TRUE(toastShown("hub-c is built"));
  EXPECT_TRUE(shows("hub-c is built. It replicates as a standby of hub-a and is now in the appliance endpoint list."));
  ASSERT_TRUE(settle());
  // Still 2 after settling: the old timer sent no poll of its own, and the finished build is not
  // asked about again.
  EXPECT_EQ(calls("admin.hubs.build").size(), 2u);
}

TEST_F(WizardTest, AddHubErrorsGoToTheBanner) {
  // An array where an object is expected, together with an empty primary name: the wizard falls
  // back to "The primary", shows no subtitle and can still be stepped through.
  answer("admin.hubs.onboard_key", json::array());
  display(addHubPage(app, "", [this] { ++reloads; }));
  EXPECT_TRUE(shows("Reading the onboarding key from The primary…"));
  EXPECT_EQ(subtitle(), "");
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  fail("admin.hubs.scan", -32000, "hub-c.example.net does not resolve");
  ASSERT_TRUE(typeInto(findRow(page, "Name, e.g. hub-b"), "hub-c"));
  ASSERT_TRUE(typeInto(findRow(page, "Address, e.g. hub-a.example.net"), "hub-c.example.net"));
  ASSERT_TRUE(next("Register and build"));
  EXPECT_TRUE(pumpUntil([&] { return bannerText() == "hub-c.example.net does not resolve"; }));

  answer("admin.hubs.scan", {{"fingerprint", "SHA256:seen"}});
  fail("admin.hubs.add", -32000, "the host key of hub-c.example.net is now SHA256:other");
  ASSERT_TRUE(next("Register and build"));
  AdwAlertDialog* d = dialog("Trust hub-c.example.net?");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(pumpUntil([&] { return bannerText() == "the host key of hub-c.example.net is now SHA256:other"; }));
  // A failed registration stops the chain before the build, and the button keeps its label so that
  // the next press scans and registers again.
  EXPECT_TRUE(calls("admin.hubs.build.set").empty());
  EXPECT_NE(findButton(page, "Register and build"), nullptr);

  answer("admin.hubs.add", {{"id", 9}});
  fail("admin.hubs.build.set", -32000, "no primary serves");
  ASSERT_TRUE(next("Register and build"));
  ASSERT_NE(d = dialog("Trust hub-c.example.net?"), nullptr);
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(shows("The build failed."));
  EXPECT_EQ(bannerText(), "no primary serves");
  // Here the registration succeeded and the build request failed, so the button now offers another
  // build instead of another registration.
  EXPECT_NE(findButton(page, "Build hub-c again"), nullptr);
}

// Both ends are included: logOf(1, 2) gives "[1] step 1" and "[2] step 2", each ending in a
// newline. A log with a higher end starts with the shorter one, as a growing build log does.
std::string logOf(int from, int to) {
  std::string log;
  for (int i = from; i <= to; ++i) log += "[" + std::to_string(i) + "] step " + std::to_string(i) + "\n";
  return log;
}

// A poll's answer updates the running build where it is: the log keeps the
// place the operator scrolled to, and grows below it.
TEST_F(WizardTest, APollKeepsTheLogWhereItIsScrolled) {
  answer("admin.hubs.bootstrap",
         {{"needs_bootstrap", true},
          {"build", {{"state", "running"}, {"step", 1}, {"total", 5}, {"phase", "preflight"}, {"log", logOf(1, 40)}}}});
  display(firstHubPage(app, [this] { ++reloads; }));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "hub-x.example.net"));
  ASSERT_TRUE(next());
  ASSERT_TRUE(pumpUntil([&] { return subtitle() == "step 4 of 5 · Build"; }));
  // Kept to compare after the polls: the same pointer means that the view was updated in place and
  // not rebuilt.
  GtkWidget* view = findByType(page, GTK_TYPE_TEXT_VIEW);
  ASSERT_NE(view, nullptr);
  GtkAdjustment* adj =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(gtk_widget_get_ancestor(view, GTK_TYPE_SCROLLED_WINDOW)));
  // The view measures its lines after it is shown; scroll once it has.
  ASSERT_TRUE(settle());
  // An adjustment cannot go past its upper bound minus the page size. Requiring more than 200
  // pixels of travel keeps 150 a reachable position away from both ends.
  ASSERT_GT(gtk_adjustment_get_upper(adj), gtk_adjustment_get_page_size(adj) + 200);
  gtk_adjustment_set_value(adj, 150);
  ASSERT_TRUE(settle());
  // Read back after settling, as the view may shift the requested 150 slightly; later positions
  // are compared with this value.
  const double at = gtk_adjustment_get_value(adj);
  ASSERT_GT(at, 100);
  GtkWidget* bar = findByType(page, GTK_TYPE_PROGRESS_BAR);

  answer("admin.hubs.bootstrap.get",
         {{"state", "running"}, {"step", 2}, {"total", 5}, {"phase", "install"}, {"log", logOf(1, 80)}});
  ASSERT_EQ(timer.ticks.size(), 1u);
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap.get", 1));
  EXPECT_TRUE(shows("2/5 install"));
  EXPECT_EQ(findByType(page, GTK_TYPE_TEXT_VIEW), view);
  EXPECT_EQ(findByType(page, GTK_TYPE_PROGRESS_BAR), bar);
  // Step 2 of 5 is 2 / 5 = 0.4.
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.4);
  EXPECT_TRUE(codeTexts().count(logOf(1, 80)));
  ASSERT_TRUE(settle());
  // The view keeps its first shown line in place, to the pixel's rounding.
  EXPECT_NEAR(gtk_adjustment_get_value(adj), at, 2);

  // A seed that starts shows its bar and line beside the same log.
  answer("admin.hubs.bootstrap.get", {{"state", "running"}, {"step", 4}, {"total", 5}, {"phase", "seed"},
                                      {"log", logOf(1, 81)}, {"seed", {{"running", true}, {"pct", 30}, {"text", "vault 1"}}}});
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap.get", 2));
  EXPECT_TRUE(pumpUntil([&] {
    GtkWidget* seed = findByText(page, "vault 1");
    // The seed line has to be visible as well as present in the page.
    return seed && shown(seed);
  }));
  EXPECT_EQ(findByType(page, GTK_TYPE_TEXT_VIEW), view);
  ASSERT_TRUE(settle());
  EXPECT_NEAR(gtk_adjustment_get_value(adj), at, 2);
}

// The key's answer coming while the operator types on the Build step
// leaves the entry, its text and its caret alone.
TEST_F(WizardTest, AnAnswerWhileTypingKeepsTheEntry) {
  // Atomic because the handler waits on it while this test goes on clicking and sets it later.
  std::atomic<bool> release{false};
  on("admin.hubs.onboard_key", [&](const json&) {
    // Waits at most about 20 seconds (20000 sleeps of 1 ms), so a test that never releases the
    // answer still ends.
    for (int i = 0; i < 20000 && !release; ++i) g_usleep(1000);
    return agent::TestAgent::answer({{"prep_command", "echo prep"}, {"api_key_line", "ssh-ed25519 AAAA"}});
  });
  display(addHubPage(app, "hub-a", [this] { ++reloads; }));
  // Makes sure the request is already waiting in the handler before the wizard leaves the step
  // that asked for it.
  ASSERT_TRUE(waitCalls("admin.hubs.onboard_key", 1));
  ASSERT_TRUE(next());
  ASSERT_TRUE(next());
  GtkWidget* name = findRow(page, "Name, e.g. hub-b");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(typeInto(name, "hub-c"));
  // Places the caret inside "hub-c", after "hu", so that a reset to the start or a jump to the end
  // would be noticed.
  gtk_editable_set_position(GTK_EDITABLE(name), 2);
  release = true;
  ASSERT_TRUE(idle());
  ASSERT_TRUE(settle());
  // The same pointer shows that the entry survived; a rebuilt one with its text restored would
  // fail here.
  EXPECT_EQ(findRow(page, "Name, e.g. hub-b"), name);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(name)), "hub-c");
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(name)), 2);
  // The step the answer was for shows it.
  ASSERT_TRUE(next("← Back"));
  ASSERT_TRUE(next("← Back"));
  // The answer arrived while another step was shown, so it must have been kept for the Key step to
  // display now.
  EXPECT_TRUE(codeTexts().count("echo prep"));
}

}  // namespace
}  // namespace gui
