/*
 * Drives the hubs page against scripted agent answers: a test sets the answers, opens the page,
 * presses buttons as an administrator would, and checks the calls sent and the rows, banner and
 * toasts shown. The fixture keeps a primary and a standby record that tests change before they
 * open the page. A hand-stepped timer replaces the poll's clock, so a test decides when the
 * promotion status is asked for. Recorded calls add up over a whole test, so tests that load more
 * than once compare with a count taken beforehand.
 */
#include "gui/pages/operator/hubspage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <set>
#include <string>
#include <vector>

#include "gui/pages/operator/hubparts.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

std::string rfcNow() {
  using namespace std::chrono;
  // UTC in RFC 3339 form. The time is floored to seconds because %S would otherwise print the
  // fraction too.
  return std::format("{:%Y-%m-%dT%H:%M:%S}Z", floor<seconds>(system_clock::now()));
}

// The page poll's clock, stepped by hand.
struct FakeTimer {
  // One entry for each running timer; an entry returns false when its timer is over.
  std::vector<std::function<bool()>> ticks;
  // The seconds asked for at each start. Entries stay here after their timer has ended.
  std::vector<unsigned> intervals;
  void install() {
    // The callback holds this fake by address, so it must not outlive the fixture; TearDown clears
    // it.
    setPollTimerForTesting([this](const Owner& owner, unsigned seconds, std::function<bool()> tick) {
      intervals.push_back(seconds);
      // The owner is checked first, so no tick runs for a page that has gone.
      ticks.push_back([owner, tick] { return owner.alive() && tick(); });
    });
  }
  void fire() {
    // Steps each timer once. Erasing returns the entry after the removed one, so none is skipped
    // when a timer ends.
    for (auto it = ticks.begin(); it != ticks.end();) it = (*it)() ? it + 1 : ticks.erase(it);
  }
};

class HubsPageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // In place before any page opens, since the first load can already start a poll.
    timer.install();
    answer("admin.hubs.list", listAnswer());
    answer("admin.hubs.replication", {{"hubs", {{{"name", "hub-a"}, {"role", "primary"}}, standby}}});
    // An empty state means no promotion: no banner is shown and no poll starts with the page.
    answer("admin.hubs.promote_status", {{"state", ""}});
  }
  void TearDown() override {
    setPollTimerForTesting({});
    AppTest::TearDown();
  }
  // Built from the members as they are at the call, so a test that changes standby has to set the
  // list's answer again.
  json listAnswer() const { return {{"hubs", {primary, standby}}, {"primary", "hub-a"}, {"needs_bootstrap", false}}; }

  // The page inside a navigation view, as the shell shows it, after its
  // first load.
  GtkWidget* open() {
    // Counted before the page is made, so a second open() in the same test waits for its own load
    // and not for an earlier one.
    const size_t before = calls("admin.hubs.list").size();
    page = opHubsPage(app);
    app.nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
    adw_navigation_view_add(app.nav, adw_navigation_page_new(page, "Hubs & replication"));
    adw_toast_overlay_set_child(app.toast, GTK_WIDGET(app.nav));
    EXPECT_TRUE(waitCalls("admin.hubs.list", before + 1));
    EXPECT_TRUE(loaded());
    return page;
  }
  bool loaded() {
    // A load is over when the spinner rests and there is something to see: groups after a success,
    // the banner after a failure.
    return pumpUntil([&] {
      return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))) &&
             (findByType(page, ADW_TYPE_PREFERENCES_GROUP) || adw_banner_get_revealed(banner()));
    });
  }
  AdwBanner* banner() const { return ADW_BANNER(findByType(page, ADW_TYPE_BANNER)); }
  std::string bannerText() const {
    // A hidden banner reads as empty, whatever title it still carries.
    return adw_banner_get_revealed(banner()) ? adw_banner_get_title(banner()) : std::string();
  }
  // A hub's row shows its facts in a label of its own; the other rows are
  // action rows.
  static std::string subtitle(GtkWidget* row) {
    if (row && !ADW_IS_ACTION_ROW(row)) {
      GtkWidget* facts = findByClass(row, "subtitle");
      return facts ? shownText(facts) : "";
    }
    // A row that was not found gives an empty text, so the test fails on the comparison instead of
    // crashing.
    const char* s = row ? adw_action_row_get_subtitle(ADW_ACTION_ROW(row)) : nullptr;
    return s ? s : "";
  }
  // The labels in the order shown, empty if there is no such row. Tests compare the whole list, so
  // a button too many fails as well as one missing.
  std::vector<std::string> buttonsOf(const std::string& hub) {
    std::vector<std::string> out;
    GtkWidget* r = findRow(page, hub);
    if (!r) return out;
    GtkWidget* box = findByType(r, GTK_TYPE_FLOW_BOX);
    for (GtkWidget* b : findAllByType(box, GTK_TYPE_BUTTON)) out.push_back(gtk_button_get_label(GTK_BUTTON(b)));
    return out;
  }
  GtkWidget* hubButton(const std::string& hub, const std::string& label) {
    GtkWidget* r = findRow(page, hub);
    // Searched within the hub's own row, because other hubs have buttons with the same labels.
    return r ? findButton(findByType(r, GTK_TYPE_FLOW_BOX), label) : nullptr;
  }

  json primary = {{"id", 1},
                  {"name", "hub-a"},
                  {"role", "primary"},
                  {"address", "hub-a.example.net"},
                  {"onboard_state", "ok"},
                  {"wg_peers", 4},
                  {"wg_peers_recent", 3}};
  // Two of these numbers come back in the tests: 99.6 shows as 99% in the bar's tooltip, and the
  // lag of 12.7 leads to 72 in the Promote question.
  json standby = {{"id", 2},
                  {"name", "hub-b"},
                  {"role", "secondary"},
                  {"address", "hub-b.example.net"},
                  {"onboard_state", "ok"},
                  {"repl_pct", 99.6},
                  {"lag_s", 12.7},
                  {"last_health_ok", true}};
  GtkWidget* page = nullptr;
  FakeTimer timer;
};

TEST_F(HubsPageTest, LoadShowsRowsReplicationAndAddAHub) {
  standby["onboard_state"] = "running";
  answer("admin.hubs.list", listAnswer());
  answer("admin.hubs.build", {{"state", "running"}, {"step", 3}, {"total", 8}, {"phase", "pair"}});
  open();
  std::vector<std::string> asked;
  for (const auto& m : methods()) {
    // Only the admin calls are kept, so calls the app makes for other reasons do not disturb the
    // comparison.
    if (m.rfind("admin.", 0) == 0) asked.push_back(m);
  }
  // The order is that of the load: the list, replication, the promotion status, and then a build
  // query for hub-b alone, the one hub whose onboard state is "running".
  EXPECT_EQ(asked, (std::vector<std::string>{"admin.hubs.list", "admin.hubs.replication",
                                                 "admin.hubs.promote_status", "admin.hubs.build"}));
  EXPECT_EQ(calls("admin.hubs.build")[0], (json{{"site_id", 2}}));
  // The length counts bytes: the text has 49 characters, and each of its two middle dots takes two
  // bytes in UTF-8, which makes 51. What follows in the subtitle is left open.
  EXPECT_EQ(subtitle(findRow(page, "hub-b")).substr(0, 51), "secondary · hub-b.example.net · building 3/8 pair");
  EXPECT_EQ(subtitle(findRow(page, "hub-a")).substr(0, 30), "primary · hub-a.example.net\nD");
  // Being built: no Build or Rebuild on its row.
  EXPECT_EQ(buttonsOf("hub-b"),
            (std::vector<std::string>{"Check", "Move", "Disable", "Resync", "Promote", "Retire"}));
  EXPECT_EQ(buttonsOf("hub-a"), (std::vector<std::string>{"Check", "Move"}));
  EXPECT_EQ(subtitle(findRow(page, "Add a hub")),
            "A standby of hub-a, built by it: replicates everything, serves nothing until a failover promotes it.");
  EXPECT_EQ(findRow(page, "Set up the first hub"), nullptr);
  GtkWidget* bar = findByType(page, GTK_TYPE_PROGRESS_BAR);
  ASSERT_NE(bar, nullptr);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(bar), "holds 99% of the primary's data");
  EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.996, 1e-9);
  EXPECT_EQ(findRow(page, "No standby"), nullptr);
}

// Every hub has its "Check", "Move", ...: each is named with its hub, and
// Tab goes from one to the next.
TEST_F(HubsPageTest, ButtonsAreNamedWithTheirHubAndTabGoesFromOneToTheNext) {
  open();
  size_t seen = 0;
  for (const std::string hub : {"hub-a", "hub-b"}) {
    GtkWidget* r = findRow(page, hub);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(namedAs(r, hub));
    for (GtkWidget* b : findAllByType(findByType(r, GTK_TYPE_FLOW_BOX), GTK_TYPE_BUTTON)) {
      const std::string label = gtk_button_get_label(GTK_BUTTON(b));
      EXPECT_TRUE(namedAs(b, label + " " + hub)) << label;
      ++seen;
    }
  }
  // Two buttons for hub-a and eight for hub-b. The count also catches a loop that found no buttons
  // and so checked nothing.
  EXPECT_EQ(seen, 2u + 8u);
  const std::vector<std::string> order = buttonsOf("hub-b");
  // Starting at the first button, each Tab must land on the very next one; a focusable flow box
  // cell in between would take the focus and fail the test.
  ASSERT_TRUE(gtk_widget_grab_focus(hubButton("hub-b", order[0])));
  for (size_t i = 1; i < order.size(); ++i) {
    ASSERT_TRUE(gtk_widget_child_focus(GTK_WIDGET(win), GTK_DIR_TAB_FORWARD));
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(win)), hubButton("hub-b", order[i])) << order[i];
  }
}

// The field of a question is read by what it takes, not by its placeholder.
TEST_F(HubsPageTest, TheQuestionsFieldsAreNamed) {
  open();
  const struct {
    std::string button, name;
    GType field;
  } cases[] = {
      {"Move", "New address of hub-b", GTK_TYPE_ENTRY},
      {"Promote", "Lag to accept, in seconds", GTK_TYPE_SPIN_BUTTON},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(click(hubButton("hub-b", c.button)));
    ASSERT_TRUE(pumpUntil([] { return currentDialog() != nullptr; }));
    AdwAlertDialog* d = currentDialog();
    // Looked up in the question's extra child, not in the whole dialog, so that it is the field
    // the administrator fills in.
    GtkWidget* field = findByType(adw_alert_dialog_get_extra_child(d), c.field);
    EXPECT_TRUE(namedAs(field, c.name)) << c.button;
    closeDialog(d);
    // The old dialog must be gone before the next question opens, or currentDialog() could still
    // return it.
    ASSERT_TRUE(pumpUntil([] { return currentDialog() == nullptr; }));
  }
}

TEST_F(HubsPageTest, BareListEmptyListAndFailedCalls) {
  standby["onboard_state"] = "running";
  // The agent may answer with a bare array. It names no primary, and here its last item is not an
  // object. hub-b is marked as running, yet no build is asked for, because the load looks for hubs
  // under a "hubs" key.
  answer("admin.hubs.list", json{primary, standby, "junk"});
  fail("admin.hubs.replication", -32000, "replication unknown");
  fail("admin.hubs.promote_status", -32000, "no status");
  open();
  EXPECT_TRUE(calls("admin.hubs.build").empty());
  // With no primary named, the text has nothing between "of" and the comma.
  EXPECT_EQ(subtitle(findRow(page, "Add a hub")).substr(0, 14), "A standby of ,");
  // The replication call failed, which looks the same as having no standby.
  EXPECT_NE(findRow(page, "No standby"), nullptr);
  EXPECT_EQ(bannerText(), "");
  // An item that is not an object is an empty hub.
  EXPECT_NE(subtitle(findRow(page, "")).find("not built yet"), std::string::npos);

  answer("admin.hubs.list", json::array());
  open();
  EXPECT_NE(findRow(page, "No hubs"), nullptr);
  EXPECT_NE(findRow(page, "Set up the first hub"), nullptr);
  EXPECT_EQ(findRow(page, "Nothing is serving"), nullptr);

  // A hub exists but none serves: the hint about promoting a replica appears together with the
  // set-up row.
  answer("admin.hubs.list", {{"hubs", {standby}}, {"needs_bootstrap", true}, {"primary", ""}});
  open();
  EXPECT_NE(findRow(page, "Nothing is serving"), nullptr);
  EXPECT_NE(findRow(page, "Set up the first hub"), nullptr);
  // Compared with the same running hub beside a primary, only Resync is missing: there is no
  // serving hub to pull from.
  EXPECT_EQ(buttonsOf("hub-b"), (std::vector<std::string>{"Check", "Move", "Disable", "Promote", "Retire"}));

  fail("admin.hubs.list", -32000, "control plane <b>down</b>");
  open();
  // The tags must come through as written, since an error message is plain text and not markup.
  EXPECT_EQ(bannerText(), "control plane <b>down</b>");
  EXPECT_EQ(findByType(page, ADW_TYPE_PREFERENCES_GROUP), nullptr);
}

TEST_F(HubsPageTest, EachActionAsksThenCallsAndReloads) {
  struct Case {
    json hub;
    std::string button;
    std::string dialogHeading;  // empty: no question
    std::string method;
    json params;
    std::string toast;
  };
  // These variants put the standby into the states in which the buttons below are pressed: a
  // failed build for Rebuild, no build and a disabled hub for Build and Enable, and a pass refused
  // by the delete guard for Accept deletions.
  json failedStandby = standby;
  failedStandby["onboard_state"] = "failed";
  json fresh = standby;
  fresh["onboard_state"] = "";
  fresh["enabled"] = false;
  json held = standby;
  held["pass_failing"] = true;
  held["last_pass_detail"] = "refused by delete guard";
  const std::vector<Case> cases = {
      {standby, "Check", "", "admin.hubs.poll", {{"site_id", 2}}, "checked"},
      {standby, "Disable", "", "admin.hubs.enable", {{"site_id", 2}, {"enabled", false}}, "hub-b disabled"},
      {fresh, "Enable", "", "admin.hubs.enable", {{"site_id", 2}, {"enabled", true}}, "hub-b enabled"},
      {standby, "Resync", "Resync hub-b from hub-a?", "admin.hubs.demote", {{"site_id", 2}},
       "hub-b is replicating from hub-a"},
      {failedStandby, "Rebuild", "Rebuild hub-b?", "admin.hubs.build.set", {{"site_id", 2}}, "build started"},
      {fresh, "Build", "Build hub-b?", "admin.hubs.build.set", {{"site_id", 2}}, "build started"},
      {standby, "Drop access", "", "admin.hubs.onboard_revoke", {{"site_id", 2}}, "hub-a's access to hub-b removed"},
      {held, "Accept deletions", "Accept deletions on hub-b?", "admin.hubs.accept_deletions", {{"site_id", 2}},
       "deletions accepted; a pass is running"},
      {standby, "Retire", "", "admin.hubs.retire", {{"site_id", 2}, {"force", 1}, {"wipe", 1}}, "retired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Each case opens a new page, because the buttons depend on the hub's record at the time of
    // the load.
    answer("admin.hubs.list", {{"hubs", {primary, c.hub}}, {"primary", "hub-a"}});
    open();
    // Taken after open(), so the page's first load cannot pass for the reload that the action has
    // to cause. Some cases also share a method, so its earlier calls must not count.
    const size_t lists = calls("admin.hubs.list").size(), before = calls(c.method).size();
    ASSERT_TRUE(click(hubButton("hub-b", c.button)));
    if (!c.dialogHeading.empty()) {
      AdwAlertDialog* d = nullptr;
      ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
      EXPECT_EQ(adw_alert_dialog_get_heading(d), c.dialogHeading);
      // Nothing may have been sent while the question is still open.
      EXPECT_EQ(calls(c.method).size(), before);
      ASSERT_TRUE(respond(d, "go"));
    }
    ASSERT_TRUE(waitCalls(c.method, before + 1));
    EXPECT_EQ(calls(c.method).back(), c.params);
    EXPECT_TRUE(toastShown(c.toast));
    EXPECT_TRUE(waitCalls("admin.hubs.list", lists + 1));
    EXPECT_TRUE(loaded());
  }
}

TEST_F(HubsPageTest, CancelSendsNothingAndAFailureDoesNotReload) {
  open();
  ASSERT_TRUE(click(hubButton("hub-b", "Resync")));
  AdwAlertDialog* d = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
  ASSERT_TRUE(respond(d, "cancel"));
  // That no call was made can be told only once pending work has run out, so settle() comes before
  // the check.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("admin.hubs.demote").empty());

  fail("admin.hubs.poll", -32000, "hub-b did not answer");
  const size_t lists = calls("admin.hubs.list").size();
  ASSERT_TRUE(click(hubButton("hub-b", "Check")));
  EXPECT_TRUE(toastShown("hub-b did not answer"));
  ASSERT_TRUE(settle());
  // The failed Check shows the agent's message and leaves the list as it was, with no new query.
  EXPECT_EQ(calls("admin.hubs.list").size(), lists);
}

TEST_F(HubsPageTest, TheLastHubIsRetiredOnlyAfterItsQuestion) {
  answer("admin.hubs.list", {{"hubs", {primary}}, {"primary", "hub-a"}});
  open();
  // As the only hub, the primary has Retire as well; beside a standby it has just the other two.
  EXPECT_EQ(buttonsOf("hub-a"), (std::vector<std::string>{"Check", "Move", "Retire"}));
  ASSERT_TRUE(click(hubButton("hub-a", "Retire")));
  AdwAlertDialog* d = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Retire the last hub hub-a?");
  // For a primary the click alone sends nothing, unlike Retire on a standby, which calls at once.
  EXPECT_TRUE(calls("admin.hubs.retire").empty());
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.retire", 1));
  EXPECT_EQ(calls("admin.hubs.retire")[0], (json{{"site_id", 1}, {"force", 1}, {"wipe", 1}}));
}

TEST_F(HubsPageTest, MoveShowsTheHostKeyAndPinsThatOne) {
  answer("admin.hubs.scan", {{"fingerprint", "SHA256:abc"}});
  open();
  ASSERT_TRUE(click(hubButton("hub-b", "Move")));
  AdwAlertDialog* d = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Move hub-b?");
  GtkWidget* entry = findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE);
  ASSERT_NE(entry, nullptr);
  // The field starts with the present address, so a small change needs no retyping.
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "hub-b.example.net");

  // Text that is no address reads nothing.
  ASSERT_TRUE(typeInto(entry, "x';id"));
  ASSERT_TRUE(respond(d, "go"));
  EXPECT_TRUE(toastShown("x';id is not a DNS name or IP address"));
  EXPECT_TRUE(calls("admin.hubs.scan").empty());

  ASSERT_TRUE(click(hubButton("hub-b", "Move")));
  ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr && std::string(adw_alert_dialog_get_heading(d)) == "Move hub-b?"; }));
  // The blanks around the address are cut before it is used: the scan below gets it without them.
  ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE), "  hub-c.example.net "));
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.scan", 1));
  EXPECT_EQ(calls("admin.hubs.scan")[0], (json{{"address", "hub-c.example.net"}}));
  ASSERT_TRUE(pumpUntil([&] {
    d = currentDialog();
    return d && std::string(adw_alert_dialog_get_heading(d)) == "Trust hub-c.example.net?";
  }));
  // The key and the way to compare it come from the shared host key question; the last sentence is
  // the one Move adds.
  EXPECT_EQ(std::string(adw_alert_dialog_get_body(d)),
            "Host key SHA256:abc\n\nCompare with ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub on the machine. "
            "Confirming re-pins hub-b to this key and address.");
  // Reading the key changes nothing on the hub; the new address goes out only after the second
  // confirmation.
  EXPECT_TRUE(calls("admin.hubs.address").empty());
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.address", 1));
  // The fingerprint is the scanned one from above, passed on unchanged.
  EXPECT_EQ(calls("admin.hubs.address")[0],
            (json{{"site_id", 2}, {"address", "hub-c.example.net"}, {"fingerprint", "SHA256:abc"}}));
  EXPECT_TRUE(toastShown("hub-b moved to hub-c.example.net"));
}

TEST_F(HubsPageTest, AScanWithoutAKeyOrAFailedScanAsksNothing) {
  open();
  for (const bool failScan : {false, true}) {
    SCOPED_TRACE(failScan);
    if (failScan) {
      fail("admin.hubs.scan", -32000, "hub-c.example.net does not resolve");
    } else {
      // The answer does hold a key, but not under "fingerprint", so it counts as no key read.
      answer("admin.hubs.scan", {{"host_key", "SHA256:abc"}});
    }
    // Both rounds scan, so each waits for one call more than there were before it.
    const size_t scans = calls("admin.hubs.scan").size();
    ASSERT_TRUE(click(hubButton("hub-b", "Move")));
    AdwAlertDialog* d = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
    ASSERT_TRUE(typeInto(findByType(GTK_WIDGET(d), GTK_TYPE_EDITABLE), "hub-c.example.net"));
    ASSERT_TRUE(respond(d, "go"));
    ASSERT_TRUE(waitCalls("admin.hubs.scan", scans + 1));
    EXPECT_TRUE(toastShown(failScan ? "hub-c.example.net does not resolve" : "no host key was read from hub-c.example.net"));
    ASSERT_TRUE(settle());
    // All dialogs are looked at, not just the current one, so a Trust question under another
    // dialog would be found too.
    for (AdwAlertDialog* a : alertDialogs()) {
      EXPECT_NE(std::string(adw_alert_dialog_get_heading(a)).rfind("Trust", 0), 0u);
    }
  }
  EXPECT_TRUE(calls("admin.hubs.address").empty());
}

TEST_F(HubsPageTest, PromoteShowsTheBannerAndFollowsTheRun) {
  open();
  ASSERT_TRUE(click(hubButton("hub-b", "Promote")));
  AdwAlertDialog* d = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (d = currentDialog()) != nullptr; }));
  EXPECT_STREQ(adw_alert_dialog_get_heading(d), "Promote hub-b?");
  GtkWidget* spin = findByType(GTK_WIDGET(d), GTK_TYPE_SPIN_BUTTON);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), 72);
  // Changed from the suggested 72, so the call below shows that the field's value is sent and not
  // the suggestion.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 120);
  ASSERT_TRUE(respond(d, "go"));
  ASSERT_TRUE(waitCalls("admin.hubs.promote", 1));
  EXPECT_EQ(calls("admin.hubs.promote")[0], (json{{"site_id", 2}, {"accept_lag_s", 120}}));
  EXPECT_TRUE(toastShown("Promoting hub-b…"));
  // The agent still answers with an empty state here, so this banner comes from the running status
  // that the Promote action supplies itself.
  EXPECT_TRUE(pumpUntil([&] {
    return bannerText() == "Promoting hub-b… fence, final pull and role swap take a few minutes; this page follows it.";
  }));
  ASSERT_EQ(timer.ticks.size(), 1u);
  // The timer is asked for at the page's usual poll interval.
  EXPECT_EQ(timer.intervals[0], kPagePollSeconds);

  // A failed poll says nothing and the timer keeps going.
  const size_t lists = calls("admin.hubs.list").size();
  fail("admin.hubs.promote_status", -32000, "busy");
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.promote_status", 2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(timer.ticks.size(), 1u);

  answer("admin.hubs.promote_status", {{"state", "running"}, {"site", "hub-b"}});
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.promote_status", 3));
  ASSERT_TRUE(settle());
  answer("admin.hubs.promote_status",
         {{"state", "ok"}, {"site", "hub-b"}, {"finished", rfcNow()}});
  // This tick sees the end of the run: it stops the poll, shows the toast and reloads the page.
  // The reload asks for the status once more, and the banner then tells of the finished promotion.
  timer.fire();
  ASSERT_TRUE(waitCalls("admin.hubs.promote_status", 4));
  EXPECT_TRUE(toastShown("hub-b is now primary"));
  EXPECT_TRUE(waitCalls("admin.hubs.list", lists + 1));
  EXPECT_TRUE(pumpUntil([&] { return bannerText() == "hub-b is now primary. Appliances follow on their own."; }));
  EXPECT_TRUE(waitCalls("admin.hubs.promote_status", 5));
  EXPECT_TRUE(loaded());
  const size_t statuses = calls("admin.hubs.promote_status").size();
  // A stopped poll stays listed in the fake until its next step, which removes it without asking
  // the agent again.
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("admin.hubs.promote_status").size(), statuses);
}

TEST_F(HubsPageTest, ARunningPromotionPollsUntilThePageIsHidden) {
  answer("admin.hubs.promote_status", {{"state", "running"}, {"site", "hub-b"}});
  // Nobody presses Promote in this test: the status in the first load is enough to show the banner
  // and start the poll.
  open();
  EXPECT_EQ(bannerText(), "Promoting hub-b… fence, final pull and role swap take a few minutes; this page follows it.");
  ASSERT_EQ(timer.ticks.size(), 1u);
  // A reload while the poll runs starts no second timer.
  ASSERT_TRUE(click(hubButton("hub-b", "Check")));
  // The opening load made the first of each of these calls and the reload after Check makes the
  // second; no tick has fired in between.
  EXPECT_TRUE(waitCalls("admin.hubs.list", 2));
  EXPECT_TRUE(waitCalls("admin.hubs.promote_status", 2));
  EXPECT_TRUE(loaded());
  EXPECT_EQ(timer.ticks.size(), 1u);

  // Another page over it hides it: the next tick ends the timer unasked.
  ASSERT_TRUE(click(findButton(findRow(page, "Add a hub"), "Add")));
  // The page stays alive beneath the new one but is no longer mapped, so it is being hidden, and
  // not destroyed, that ends the poll here.
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(page); }));
  const size_t statuses = calls("admin.hubs.promote_status").size();
  timer.fire();
  EXPECT_TRUE(timer.ticks.empty());
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("admin.hubs.promote_status").size(), statuses);
}

}  // namespace
}  // namespace gui
