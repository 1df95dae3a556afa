// The hubs pages driven as an administrator would, against the real
// stand-in agent: retire what serves, build a first hub, add a second and
// promote it. With LUMVANE_SHOTS=DIR set, it saves a screenshot of the page
// and of each wizard step on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/testing/simtest.h"
#include "gui/toolkit/lifetime.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

class HubsE2E : public SimTest {
 protected:
  void SetUp() override {
    scenario = "admin";
    // Polls tick when the test says, so it waits only for the agent's work.
    setPollTimerForTesting([this](const Owner& owner, unsigned, std::function<bool()> tick) {
      ticks.push_back([owner, tick] { return owner.alive() && tick(); });
    });
    SimTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!shotsDir().empty()) prepareShots();
  }
  void TearDown() override {
    SimTest::TearDown();
    setPollTimerForTesting({});
  }
  void fire() {
    for (auto it = ticks.begin(); it != ticks.end();) it = (*it)() ? it + 1 : ticks.erase(it);
  }
  // Ticks the polls until pred holds, the next tick only once the last
  // one's call has answered; the agent's builds take seconds of its clock.
  bool pollUntil(const std::function<bool()>& pred) {
    return pumpUntil(
        [&] {
          if (pred()) return true;
          if (workInFlight() == 0) fire();
          return false;
        },
        60s);
  }
  void shot(const std::string& name) {
    if (!shotsDir().empty()) saveShot(name);
  }
  std::string title() {
    GtkWidget* v = visible();
    return v ? adw_navigation_page_get_title(ADW_NAVIGATION_PAGE(v)) : "";
  }
  GtkWidget* row(const std::string& t) { return findRow(visible(), t); }
  GtkWidget* rowButton(const std::string& hub, const std::string& label) {
    GtkWidget* r = row(hub);
    GtkWidget* box = r ? findByType(r, GTK_TYPE_FLOW_BOX) : nullptr;
    return box ? findButton(box, label) : nullptr;
  }
  std::string subtitleOf(const std::string& hub) {
    // A hub's row shows its facts in a label of its own.
    GtkWidget* r = row(hub);
    GtkWidget* facts = r ? findByClass(r, "subtitle") : nullptr;
    return facts ? shownText(facts) : "";
  }
  bool press(const std::string& label) {
    return pumpUntil([&] { return findButton(visible(), label) != nullptr; }) && click(findButton(visible(), label));
  }
  bool go(const std::string& heading) {
    AdwAlertDialog* d = nullptr;
    if (!pumpUntil([&] {
          d = currentDialog();
          return d && adw_alert_dialog_get_heading(d) == heading;
        }))
      return false;
    return respond(d, "go");
  }
  bool shows(const std::string& text) { return pumpUntil([&] { return findByText(visible(), text) != nullptr; }, 30s); }

  std::vector<std::function<bool()>> ticks;
};

TEST_F(HubsE2E, BuildTheFirstHubAddASecondAndPromoteIt) {
  app.selectSection("op-hubs");
  ASSERT_TRUE(pumpUntil([&] { return rowButton("hub-b", "Retire") != nullptr; })) << seen();
  EXPECT_NE(subtitleOf("hub-b").find("Ready to promote"), std::string::npos) << subtitleOf("hub-b");
  shot("hubs");

  // Retire both: the standby at once, the last hub after its question.
  ASSERT_TRUE(click(rowButton("hub-b", "Retire")));
  ASSERT_TRUE(pumpUntil([&] { return row("hub-b") == nullptr && rowButton("hub-a", "Retire") != nullptr; })) << seen();
  ASSERT_TRUE(click(rowButton("hub-a", "Retire")));
  ASSERT_TRUE(go("Retire the last hub hub-a?"));
  ASSERT_TRUE(pumpUntil([&] { return row("No hubs") != nullptr; })) << seen();
  shot("hubs-none");

  // The first hub.
  ASSERT_TRUE(click(findButton(row("Set up the first hub"), "Set up")));
  ASSERT_TRUE(pumpUntil([&] { return title() == "Set up the first hub"; }));
  // Its first load ends before the address is typed: an answer that came
  // after the address's own would show what it says for no address.
  GtkWidget* address = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    GtkWidget* spinner = findByType(visible(), GTK_TYPE_SPINNER);
    address = row("Address (DNS name or IP), e.g. hub-a.example.net");
    return address && spinner && !gtk_spinner_get_spinning(GTK_SPINNER(spinner));
  }));
  ASSERT_TRUE(typeInto(address, "hub-x.example.net"));
  ASSERT_TRUE(typeInto(row("Name (optional: the address's first label)"), "hub-x"));
  shot("first-1-machine");
  ASSERT_TRUE(press("Next →"));
  ASSERT_TRUE(shows("On hub-x.example.net, as odrell (Debian or Ubuntu):")) << seen();
  shot("first-2-key");
  ASSERT_TRUE(press("Next →"));
  ASSERT_TRUE(shows("Inbound UDP on 51820 — on hub-x.example.net:"));
  shot("first-3-dns");
  ASSERT_TRUE(press("Next →"));
  ASSERT_TRUE(shows("Check the fingerprint on the machine:"));
  shot("first-4-build");
  ASSERT_TRUE(press("Build hub-x.example.net"));
  ASSERT_TRUE(go("Trust hub-x.example.net?")) << seen();
  ASSERT_TRUE(shows("Building hub-x.example.net…")) << seen();
  ASSERT_TRUE(pollUntil([&] { return findByText(visible(), "2/5 install") != nullptr; })) << seen();
  shot("first-4-running");
  ASSERT_TRUE(pollUntil([&] { return findByText(visible(), "2 Key") && findButton(visible(), "Hubs"); })) << seen();
  ASSERT_TRUE(shows("hub-x.example.net is registered as hub-x, the primary: the build declared it so on the machine "
                    "and this control plane adopted it when the build finished. Nothing to type. Every hub after it "
                    "is built from it with Add a hub."));
  shot("first-5-registered");
  ASSERT_TRUE(press("Hubs"));
  ASSERT_TRUE(pumpUntil([&] { return title() == "Hubs & replication" && row("Add a hub") != nullptr; })) << seen();
  EXPECT_EQ(subtitleOf("hub-x").rfind("primary · hub-x.example.net", 0), 0u) << subtitleOf("hub-x");

  // A standby of it.
  ASSERT_TRUE(click(findButton(row("Add a hub"), "Add")));
  ASSERT_TRUE(pumpUntil([&] { return title() == "Add a hub"; }));
  ASSERT_TRUE(shows("On the new machine, as odrell (Debian or Ubuntu):")) << seen();
  shot("add-1-key");
  ASSERT_TRUE(press("Next →"));
  ASSERT_TRUE(shows("Inbound UDP on 51820 — on <server-ip>:"));
  shot("add-2-dns");
  ASSERT_TRUE(press("Next →"));
  GtkWidget* name = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (name = row("Name, e.g. hub-b")) != nullptr; }));
  ASSERT_TRUE(typeInto(name, "hub-y"));
  ASSERT_TRUE(typeInto(row("Address, e.g. hub-a.example.net"), "hub-y.example.net"));
  shot("add-3-name");
  ASSERT_TRUE(press("Register and build"));
  ASSERT_TRUE(go("Trust hub-y.example.net?")) << seen();
  ASSERT_TRUE(shows("Building hub-y (hub-y.example.net)…")) << seen();
  ASSERT_TRUE(pollUntil([&] { return findByText(visible(), "3/8 install") != nullptr; })) << seen();
  shot("add-3-running");
  ASSERT_TRUE(pollUntil([&] {
    return findByText(visible(), "hub-y is built. It replicates as a standby of hub-x and is now in the appliance "
                                 "endpoint list.") != nullptr;
  })) << seen();
  shot("add-3-built");
  ASSERT_TRUE(press("Hubs"));
  // The page reloads after the wizard: wait for the new state, not only for a row.
  ASSERT_TRUE(pumpUntil([&] {
    return rowButton("hub-y", "Promote") != nullptr && subtitleOf("hub-y").find("Ready to promote") != std::string::npos;
  })) << subtitleOf("hub-y");

  // Promote it; the page follows the run.
  ASSERT_TRUE(click(rowButton("hub-y", "Promote")));
  ASSERT_TRUE(go("Promote hub-y?"));
  AdwBanner* banner = ADW_BANNER(findByType(visible(), ADW_TYPE_BANNER));
  ASSERT_TRUE(pumpUntil([&] {
    return adw_banner_get_revealed(banner) &&
           std::string(adw_banner_get_title(banner)).rfind("Promoting hub-y… fence", 0) == 0;
  }));
  shot("hubs-promoting");
  ASSERT_TRUE(pollUntil([&] {
    return std::string(adw_banner_get_title(banner)) == "hub-y is now primary. Appliances follow on their own.";
  })) << seen();
  ASSERT_TRUE(pumpUntil([&] { return subtitleOf("hub-y").rfind("primary · ", 0) == 0; })) << subtitleOf("hub-y");
  EXPECT_EQ(subtitleOf("hub-x").rfind("secondary · ", 0), 0u) << subtitleOf("hub-x");
  shot("hubs-promoted");
  fire();
  EXPECT_TRUE(ticks.empty());
}

}  // namespace
}  // namespace gui
