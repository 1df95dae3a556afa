/*
 * Tests how the app's copy of the agent's state is loaded, refreshed and changed by events, using
 * the scripted agent. Most tests set replies or preset app.st, run one App method and pump until a
 * follow-up or a refresher count shows that it has finished. Events are either given straight to
 * handleEvent or broadcast through a real subscription, which also exercises the reading thread.
 * Waiting times are tested by moving the stored time back rather than by sleeping.
 */
#include <gtest/gtest.h>

#include "edition/edition.h"
#include "gui/app/app.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StateTest : public AppTest {
 protected:
  // Loads and waits for the follow-up.
  bool load() {
    // Returns false when the follow-up does not run, as when auth.status fails.
    bool done = false;
    app.loadState([&] { done = true; });
    return pumpUntil([&] { return done; });
  }
  // Counts runs of a refresher tied to a widget that stays.
  int* countRefreshes() {
    // The widget has to stay in the window, or its refresher would be dropped and the count would
    // stop.
    keep = label("kept");
    gtk_box_append(GTK_BOX(holder()), keep);
    // The counter lives on the heap and belongs to counts, so the pointer in the refresher stays
    // valid after this method returns.
    auto* n = new int(0);
    counts.emplace_back(n);
    app.addRefresher(keep, [n] { ++*n; });
    return n;
  }
  GtkWidget* holder() {
    // Made once and reused, because setting a new child on the overlay would drop the widgets
    // already added.
    if (!box) {
      box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      adw_toast_overlay_set_child(app.toast, box);
    }
    return box;
  }
  GtkWidget* box = nullptr;
  GtkWidget* keep = nullptr;
  std::vector<std::unique_ptr<int>> counts;
};

TEST_F(StateTest, FailingSignInStateShowsTheAgentDownPage) {
  fail("auth.status", -32000, "keyring locked");
  bool ran = false;
  app.loadState([&] { ran = true; });
  // Waits for the page itself, since the follow-up does not run after a failed load.
  ASSERT_TRUE(pumpUntil([&] { return content() && findByText(content(), "The Lumvane agent is not running"); }));
  EXPECT_FALSE(ran);
  GtkWidget* page = findByType(content(), ADW_TYPE_STATUS_PAGE);
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(page)),
               "keyring locked\n\nStart it with:  systemctl --user start lumvane-agent");
  EXPECT_NE(findButton(page, "Try again"), nullptr);
}

TEST_F(StateTest, LoadKeepsWhatSucceededAndTheLastAccount) {
  answer("auth.status", {{"signed_in", true}, {"email", "a@b.c"}});
  answer("vm.status", {{"exists", true}, {"status", "Running"}});
  answer("mount.state", json::array({{{"name", "v1"}}}));
  answer("volumes.list", json::array({{{"id", 1}, {"name", "v1"}}}));
  answer("account", {{"plan", "basic"}});
  answer("ui.settings", {{"help", true}});
  ASSERT_TRUE(load());
  EXPECT_EQ(app.st.auth["email"], "a@b.c");
  EXPECT_EQ(app.st.vm["status"], "Running");
  EXPECT_EQ(app.st.mounts.size(), 1u);
  EXPECT_EQ(app.st.vols.size(), 1u);
  EXPECT_EQ(app.st.account["plan"], "basic");
  EXPECT_TRUE(app.help);

  // An empty account keeps the last one; a failed engine read empties it.
  answer("account", json::object());
  fail("vm.status", -32000, "no engine");
  // "yes" is not a boolean and reads as false, so help goes from true back to false.
  answer("ui.settings", {{"help", "yes"}});
  ASSERT_TRUE(load());
  EXPECT_EQ(app.st.account["plan"], "basic");
  EXPECT_TRUE(app.st.vm.empty());
  EXPECT_FALSE(app.help);
  EXPECT_TRUE(calls("ui.settings").size() == 2u) << "help read back without being saved";
}

TEST_F(StateTest, SignedOutLoadsNoVolumesOrAccount) {
  answer("auth.status", {{"signed_in", false}});
  // An old volume is put in first, to show that a signed-out load empties the list and does not
  // just leave it empty.
  app.st.vols = json::array({{{"id", 3}}});
  ASSERT_TRUE(load());
  EXPECT_TRUE(app.st.vols.empty());
  EXPECT_TRUE(calls("volumes.list").empty());
  EXPECT_TRUE(calls("account").empty());
}

TEST_F(StateTest, StatusRefreshWithNoVolumesDoesNothing) {
  int* runs = countRefreshes();
  app.refreshStatuses();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(calls("volumes.status").empty());
  EXPECT_TRUE(calls("appliance.list").empty());
  EXPECT_EQ(*runs, 0);
}

TEST_F(StateTest, StatusRefreshMergesAndNeverForgets) {
  int* runs = countRefreshes();
  app.st.vols = json::array({{{"id", 1}}, {{"id", 2}}});
  // Volume 2 is asked but its call fails, and volume 9 is not in the list and so is not asked.
  // Both must keep these entries.
  app.st.statuses[2] = {{"state", "old"}};
  app.st.statuses[9] = {{"state", "deleted volume"}};
  on("volumes.status", [](const json& p) {
    if (p["volume_id"] == 2) return Answer{nullptr, agent::RPCError{-32000, "slow", 0, nullptr}, false};
    return Answer{{{"state", "fresh"}}, std::nullopt, false};
  });
  // c3 has the text "true" instead of a boolean and so does not count as retired. Only c2 ends up
  // in the retired and offline tables, while localApps gets all three.
  answer("appliance.list", json::array({{{"container", "c1"}, {"status", "Up 2 hours"}},
                                        {{"container", "c2"}, {"status", "Exited"}, {"retired", true},
                                         {"offline_since", "2024-01-01T00:00:00Z"}},
                                        {{"container", "c3"}, {"status", "Up"}, {"retired", "true"}}}));
  app.refreshStatuses();
  ASSERT_TRUE(pumpUntil([&] { return *runs == 1; }));
  EXPECT_EQ(app.st.statuses[1]["state"], "fresh");
  EXPECT_EQ(app.st.statuses[2]["state"], "old");
  EXPECT_EQ(app.st.statuses[9]["state"], "deleted volume");
  EXPECT_EQ(app.st.localApps.size(), 3u);
  EXPECT_EQ(app.st.localApps["c1"], "Up 2 hours");
  EXPECT_EQ(app.st.retiredApps, (std::map<std::string, bool>{{"c2", true}}));
  EXPECT_EQ(app.st.offlineApps, (std::map<std::string, std::string>{{"c2", "2024-01-01T00:00:00Z"}}));

  // A failed appliance list empties the tables.
  fail("appliance.list", -32000, "engine down");
  app.refreshStatuses();
  // The refreshers run after a failed list too, so the count can mark the end of this round as
  // well.
  ASSERT_TRUE(pumpUntil([&] { return *runs == 2; }));
  EXPECT_TRUE(app.st.localApps.empty());
  EXPECT_TRUE(app.st.retiredApps.empty());
  EXPECT_TRUE(app.st.offlineApps.empty());
}

TEST_F(StateTest, RefreshersOfGoneWidgetsAreDropped) {
  int* runs = countRefreshes();
  GtkWidget* gone = label("gone");
  gtk_box_append(GTK_BOX(holder()), gone);
  int goneRuns = 0;
  app.addRefresher(gone, [&] { ++goneRuns; });
  app.runRefreshers();
  // The box held the last reference, so the widget is destroyed here and the next round finds its
  // owner gone.
  gtk_box_remove(GTK_BOX(holder()), gone);
  app.runRefreshers();
  // The kept widget is refreshed in both rounds, the removed one only in the first.
  EXPECT_EQ(*runs, 2);
  EXPECT_EQ(goneRuns, 1);
  EXPECT_EQ(app.refreshers.size(), 1u);
}

TEST_F(StateTest, EventsReplaceStateAndRunRefreshers) {
  int* runs = countRefreshes();
  app.handleEvent("mount.changed", json::array({{{"name", "m"}}}));
  EXPECT_EQ(app.st.mounts.size(), 1u);
  app.handleEvent("volumes.changed", json::array({{{"id", 4}}, {{"id", 5}}}));
  EXPECT_EQ(app.st.vols.size(), 2u);
  app.handleEvent("vm.changed", {{"status", "Running"}});
  EXPECT_EQ(app.st.vm["status"], "Running");
  app.handleEvent("something.new", nullptr);
  // The mount, volume and engine events account for three runs. The unknown name changes no state
  // but still causes the fourth.
  EXPECT_EQ(*runs, 4);

  app.handleEvent("vm.progress", {{"message", "Downloading the engine: 40%"}});
  // Progress events end at their toast, so the count stays at 4.
  EXPECT_EQ(*runs, 4);
  EXPECT_TRUE(toastShown("Downloading the engine: 40%"));
}

TEST_F(StateTest, EventsFlowFromTheConnectionAfterSubscribing) {
  int* runs = countRefreshes();
  app.startEventLoop();
  ASSERT_TRUE(waitCalls("events.subscribe", 1));
  // A broadcast sent before the agent has a connection would reach nobody.
  pumpUntil([&] { return agentSide.connections() > 0; });
  agentSide.broadcast("vm.changed", {{"status", "Starting"}});
  ASSERT_TRUE(pumpUntil([&] { return app.st.vm.value("status", "") == "Starting"; }));
  EXPECT_EQ(*runs, 1);
}

TEST_F(StateTest, AnEventNestedTooDeepIsSkipped) {
  app.st.vm = {{"status", "Running"}};
  app.startEventLoop();
  ASSERT_TRUE(waitCalls("events.subscribe", 1));
  pumpUntil([&] { return agentSide.connections() > 0; });
  // 100000 arrays inside each other, valid JSON but far deeper than a real event.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Sent as a raw line, so the nested text reaches the app's own parser without being built as a
  // JSON value here.
  agentSide.broadcastLine(R"({"jsonrpc":"2.0","event":"vm.changed","result":)" + deep + "}");
  // A normal event right behind it shows that the reading thread outlived the bad line and went on
  // to the next.
  agentSide.broadcast("vm.changed", {{"status", "Starting"}});
  ASSERT_TRUE(pumpUntil([&] { return app.st.vm.value("status", "") == "Starting"; }));
}

TEST_F(StateTest, SignedOutEventShowsTheSignInPage) {
  app.st.auth = {{"signed_in", true}};
  // The shell has to exist first, so that the null split below shows it was taken down.
  app.buildShell();
  pump();
  app.handleEvent("auth.changed", {{"signed_in", false}});
  pump();
  EXPECT_EQ(app.split, nullptr);
  EXPECT_NE(findByText(content(), "Welcome to " + edition::ProductName()), nullptr);

  // Signed in again while the sign-in page shows: the shell comes back.
  app.handleEvent("auth.changed", {{"signed_in", true}});
  // With no shell present, the signed-in event builds one instead of only running refreshers.
  pump();
  EXPECT_NE(app.split, nullptr);
  EXPECT_EQ(content(), GTK_WIDGET(app.split));
}

TEST_F(StateTest, UpdateIsAnnouncedOncePerVersion) {
  answer("update.check", {{"latest", "1.4.0"}, {"available", true}});
  app.checkUpdateWhenDue();
  ASSERT_TRUE(pumpUntil([&] { return app.updateAnnounced == "1.4.0"; }));
  // Not due again for six hours.
  app.checkUpdateWhenDue();
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("update.check").size(), 1u);

  // A failed check is retried after ten minutes, not six hours.
  fail("update.check", -32000, "offline");
  // Seven hours back is past the six hour wait, so the next check is due without sleeping.
  app.updateCheckedAt -= std::chrono::hours(7);
  app.checkUpdateWhenDue();
  ASSERT_TRUE(pumpUntil([&] { return app.updateErr; }));
  // The failed check set the time to now. Eleven minutes back is due only under the ten minute
  // wait that follows a failure, not under six hours.
  app.updateCheckedAt -= std::chrono::minutes(11);
  answer("update.check", {{"latest", "1.4.0"}, {"available", true}});
  app.checkUpdateWhenDue();
  ASSERT_TRUE(pumpUntil([&] { return !app.updateErr; }));
  // The first check, the failed one and its retry make three; the check that was not due made no
  // call.
  EXPECT_EQ(calls("update.check").size(), 3u);
  EXPECT_EQ(app.updateAnnounced, "1.4.0");
}

}  // namespace
}  // namespace gui
