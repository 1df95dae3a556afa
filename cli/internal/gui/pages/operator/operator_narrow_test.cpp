// The operator pages in a window 680 px wide (half a small screen): no page
// asks for more width than that, and no label breaks a line inside a word.
#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <functional>
#include <string>
#include <vector>

#include "gui/pages/operator/addhub.h"
#include "gui/pages/operator/firsthub.h"
#include "gui/pages/operator/hubspage.h"
#include "gui/pages/operator/operator.h"
#include "gui/testing/apptest.h"

namespace gui {
namespace {

using nlohmann::json;

// Serves both as the width the window starts with and as the limit in expectFits, so the two
// cannot drift apart.
constexpr int kNarrow = 680;

// Gives the time that lies back before now, in UTC with a Z suffix. A negative back gives a time
// ahead: minus 24 * 70 hours is an expiry 70 days from now. The floor to whole seconds matters,
// because %S prints a fraction for a finer clock.
std::string isoAgo(std::chrono::seconds back) {
  using namespace std::chrono;
  return std::format("{:%Y-%m-%dT%H:%M:%S}Z", floor<seconds>(system_clock::now() - back));
}

// Fixture for pages measured in the narrow window. A test scripts the answers, passes a page to
// open, which returns once the page has loaded, and then calls expectFits on the widget that open
// returned.
class OperatorNarrowTest : public AppTest {
 protected:
  // The base SetUp must run first, as the lines after it use win and app.toast. The navigation
  // view becomes the toast overlay's child, so pages and toasts share one window.
  void SetUp() override {
    AppTest::SetUp();
    gtk_window_set_default_size(win, kNarrow, 700);
    app.nav = ADW_NAVIGATION_VIEW(adw_navigation_view_new());
    adw_toast_overlay_set_child(app.toast, GTK_WIDGET(app.nav));
  }
  // Shows page (a page's widget, or a navigation page around one) as the
  // window's only page and waits for its load of method; returns the widget.
  GtkWidget* open(GtkWidget* page, const std::string& method, size_t before) {
    // A navigation page is used as it is, because its child already has a parent and cannot be put
    // into a second page. The child is what gets measured and returned; a bare widget is wrapped
    // here instead.
    AdwNavigationPage* nav = ADW_IS_NAVIGATION_PAGE(page) ? ADW_NAVIGATION_PAGE(page) : nullptr;
    if (nav) page = adw_navigation_page_get_child(nav);
    AdwNavigationPage* pages[] = {nav ? nav : adw_navigation_page_new(page, "section")};
    // Replacing the whole stack drops the page of an earlier loop round, so only the new page can
    // influence the window's width.
    adw_navigation_view_replace(app.nav, pages, 1);
    // before is the count of calls of method already made. With 1 recorded earlier, this waits for
    // the second, so an old load cannot pass for this page's own.
    EXPECT_TRUE(waitCalls(method, before + 1));
    EXPECT_TRUE(settled(page));
    return page;
  }
  // True once the page's spinner is still and a preferences group exists. The spinner alone would
  // not do, since it may also be still before the load begins. A page that shows just an error
  // banner never counts as settled here. The page must contain a spinner, as the lookup is used
  // unchecked.
  bool settled(GtkWidget* page) {
    const bool loaded = pumpUntil([&] {
      return !gtk_spinner_get_spinning(GTK_SPINNER(findByType(page, GTK_TYPE_SPINNER))) &&
             findByType(page, ADW_TYPE_PREFERENCES_GROUP) != nullptr;
    });
    // settle() stands on the left so that it runs even when the load did not finish.
    return settle() && loaded;
  }
  // What the page shows now fits the narrow window.
  void expectFits(GtkWidget* page) {
    // A failed ASSERT here returns from this helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(settle());
    // Two different measures: the least width the page asks for, and the width the window really
    // has. GTK widens a window whose content needs more than the default size, so the second
    // catches what that growth would hide.
    EXPECT_LE(minWidth(page), kNarrow);
    EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(win)), kNarrow) << "the window was widened";
    // Non-fatal on purpose of reporting: each broken word gets its own failure line, not just the
    // first.
    for (const std::string& b : brokenWords(page)) ADD_FAILURE() << "a word is broken: " << b;
  }
};

// The check itself: a label that wraps anywhere, squeezed, is caught.
TEST_F(OperatorNarrowTest, ALabelBrokenInsideAWordIsSeen) {
  // Proves that brokenWords can fail at all; without this, expectFits could pass because the check
  // sees nothing.
  GtkWidget* l = gtk_label_new("replication passes");
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  // Character wrapping lets Pango break between any two letters, which at a width of about 40 px
  // has to happen inside the first word.
  gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_CHAR);
  gtk_widget_set_size_request(l, 40, -1);
  // Without the start alignment the overlay would stretch the label to its own width and nothing
  // would wrap.
  gtk_widget_set_halign(l, GTK_ALIGN_START);
  adw_toast_overlay_set_child(app.toast, l);
  // The requested 40 px is a minimum and not an exact size, so up to 60 is accepted. Before it is
  // mapped the label has no layout worth checking.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(l) && gtk_widget_get_width(l) <= 60; }));
  EXPECT_FALSE(brokenWords(l).empty());
  // The same label and text now wrap at words with 200 px to use, so the empty result comes from
  // the layout and not from a different string.
  gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD);
  gtk_widget_set_size_request(l, 200, -1);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_width(l) >= 200; }));
  EXPECT_TRUE(brokenWords(l).empty());
}

// One hub record in good health, which callers then change field by field. The state follows from
// the role: a primary is active, any other role is standby. The disk figures agree with each
// other: 2000 GiB in total less 250 GiB free is 1750 GiB used, or 87.5 percent.
json hub(int id, const std::string& name, const std::string& role) {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"address", name + ".example.net"},
          {"state", role == "primary" ? "active" : "standby"},
          {"sold_pct", 62},
          {"onboard_state", "ok"},
          {"disk_total_kb", 2000LL << 20},
          {"disk_free_kb", 250LL << 20},
          {"disk_used_pct", 87.5},
          {"data_kb", 1180LL << 20},
          {"last_health_at", isoAgo(std::chrono::minutes(3))},
          {"last_health_ok", true},
          {"wg_peers", 14},
          {"wg_peers_recent", 11}};
}

// One round of the hubs page test: name labels a failure, and the three JSON values are the
// answers to the list, replication and build calls.
struct HubsCase {
  std::string name;
  json list, repl, builds;
};

// Builds the situations the hubs page has to lay out, from a lone primary to no serving hub. Each
// record starts from hub() and overrides only what makes it special.
std::vector<HubsCase> hubsCases() {
  const json primary = hub(1, "hub-a", "primary");
  json ready = hub(2, "hub-b", "secondary");
  // update() replaces keys that exist and adds the others, so the healthy defaults from hub() stay
  // in place.
  ready.update({{"repl_pct", 99.4}, {"lag_s", 42}, {"speed_bps", 19e6}, {"pending_bytes", 0}});
  json failing = hub(3, "hub-c-frankfurt", "secondary");
  // Everything goes wrong on this hub at once, with long detail texts and a long name, so the row
  // has the most to show and the most reason to grow wide.
  failing.update({{"onboard_state", "failed"},
                  {"onboard_detail", "preflight: UDP 51820 did not answer from hub-c-frankfurt.example.net within 3 s"},
                  {"enabled", false},
                  {"repl_pct", 41.0},
                  {"lag_s", 86400 * 3},
                  {"pending_bytes", 700LL << 30},
                  {"speed_bps", 2.5e6},
                  {"eta_s", 280000},
                  {"pass_failing", true},
                  {"last_pass_detail", "delete guard: the primary holds 18% fewer objects than this replica; refusing "
                                       "to delete 41 233 objects (pass 1182, bucket tenant-northfield)"},
                  {"last_health_ok", false},
                  {"last_health_detail", "ssh: connect to host hub-c-frankfurt.example.net port 22: Connection timed out"},
                  {"identity_ok", false}});
  json building = hub(4, "hub-d", "secondary");
  building["onboard_state"] = "running";
  json retiring = hub(5, "hub-e", "secondary");
  // The retirement is an object with its current step as text, unlike the running build above,
  // which is marked by onboard_state.
  retiring["retiring"] = {{"step", "revoking the replication key on hub-a"}};
  json stale = hub(6, "hub-old", "secondary");
  // Empty and zero values stand for a hub that has reported nothing: no check time, no disk size
  // and no onboarding state.
  stale.update({{"last_health_at", ""}, {"disk_total_kb", 0}, {"onboard_state", ""}});
  // Turns a hub record into a replication record by removing the id. It works on a copy, so the
  // record in the hub list keeps its own.
  auto replOf = [](const json& h) {
    json r = h;
    r.erase("id");
    return r;
  };
  // A case without a running build leaves builds as {}, which is a JSON null, while replication
  // without records is an empty object.
  return {
      {"one primary", {{"hubs", {primary}}, {"primary", "hub-a"}, {"needs_bootstrap", false}}, json::object(), {}},
      {"a primary and standbys with every action",
       {{"hubs", {primary, ready, failing}}, {"primary", "hub-a"}, {"needs_bootstrap", false}},
       {{"hubs", {replOf(primary), replOf(ready), replOf(failing)}}},
       {}},
      {"a build and a retirement running",
       {{"hubs", {primary, building, retiring}}, {"primary", "hub-a"}, {"needs_bootstrap", false}},
       {{"hubs", {replOf(building), replOf(retiring)}}},
       {{"state", "running"}, {"step", 5}, {"total", 8}, {"phase", "seed vault copies of every tenant"}}},
      {"nothing serving", {{"hubs", {stale}}, {"primary", ""}, {"needs_bootstrap", true}}, json::object(), {}},
  };
}

TEST_F(OperatorNarrowTest, HubsPageFitsWithEveryKindOfHub) {
  // Scripted once before the loop, so the failed promotion with its long detail holds for every
  // case.
  answer("admin.hubs.promote_status",
         {{"state", "failed"}, {"site", "hub-b"}, {"finished", isoAgo(std::chrono::minutes(2))},
          {"detail", "hub-b is 14 minutes behind hub-a, more than the 60 seconds accepted"}});
  for (const HubsCase& c : hubsCases()) {
    SCOPED_TRACE(c.name);
    answer("admin.hubs.list", c.list);
    answer("admin.hubs.replication", c.repl);
    answer("admin.hubs.build", c.builds);
    GtkWidget* page = open(opHubsPage(app), "admin.hubs.list", calls("admin.hubs.list").size());
    expectFits(page);
    // A hub's facts keep most of its row; its buttons do not squeeze them
    // into a column beside them.
    for (GtkWidget* actions : findAllByType(page, GTK_TYPE_FLOW_BOX)) {
      // From the button box the search goes up to the enclosing row and then down to the subtitle,
      // so buttons and facts are compared within the same row.
      GtkWidget* row = gtk_widget_get_ancestor(actions, GTK_TYPE_LIST_BOX_ROW);
      GtkWidget* facts = row ? findByClass(row, "subtitle") : nullptr;
      ASSERT_NE(facts, nullptr);
      // Both sides are multiplied to avoid integer division: facts must take at least three
      // quarters, so a row of 600 px needs 450 px of facts.
      EXPECT_GE(gtk_widget_get_width(facts) * 4, gtk_widget_get_width(row) * 3) << rowTitle(row);
    }
  }
}

// Every step of both wizards, walked as the operator does.
TEST_F(OperatorNarrowTest, HubWizardsFitAtEveryStep) {
  // Served to both wizards. Its key is one long run without a space, the kind of text that most
  // easily forces a page wider.
  const std::string prep =
      "sudo tee /etc/sudoers.d/odrell <<<'odrell ALL=(ALL) NOPASSWD:ALL'\n"
      "mkdir -p ~/.ssh && echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK3v9q0mR4xYbW2h8u1ZpQe7sLdF0aTgNcVjHyUo "
      "zorva-provision-hub-x.example.net' >> ~/.ssh/authorized_keys\n"
      "sudo sed -i 's/^#\\?PasswordAuthentication .*/PasswordAuthentication no/' /etc/ssh/sshd_config";
  const json failed = {{"state", "failed"},
                       {"log", "[1/5] preflight: ok (Debian 12, 8 cores, 1.8 TiB free under /srv)\n"
                               "[2/5] install: docker, wireguard, the object store and the firewall\n"}};
  // The first answer offers two earlier builds, one failed at step 2 of 5 and one with an empty
  // state. It carries no prep_command yet.
  answer("admin.hubs.bootstrap",
         {{"needs_bootstrap", true},
          {"builds",
           {{{"address", "hub-x.example.net"}, {"state", "failed"}, {"step", 2}, {"total", 5}, {"phase", "install"}},
            {{"address", "203.0.113.40"}, {"state", ""}}}}});
  GtkWidget* page = open(firstHubPage(app, [] {}), "admin.hubs.bootstrap", 0);
  expectFits(page);
  // Has to be replaced after the first load and before Next, because the click sends the second
  // bootstrap call and the key step is filled from its answer.
  answer("admin.hubs.bootstrap",
         {{"needs_bootstrap", true}, {"prep_command", prep}, {"build", failed}});
  ASSERT_TRUE(typeInto(findRow(page, "Address (DNS name or IP), e.g. hub-a.example.net"), "hub-x.example.net"));
  ASSERT_TRUE(click(findButton(page, "Next →")));
  ASSERT_TRUE(waitCalls("admin.hubs.bootstrap", 2));
  ASSERT_TRUE(settle());
  // Starts at 2 because step 1 was measured right after opening. The heading is checked before the
  // width, so a wizard that stays on one step fails instead of being measured three times.
  for (int step = 2; step <= 4; ++step) {
    SCOPED_TRACE(step);
    ASSERT_NE(findByText(page, std::to_string(step) + (step == 2 ? " Key" : step == 3 ? " DNS and UDP" : " Build")),
              nullptr);
    expectFits(page);
    if (step < 4) {
      ASSERT_TRUE(click(findButton(page, "Next →")));
    }
  }

  // The second wizard asks a different method, so its count of earlier calls is 0 again.
  answer("admin.hubs.onboard_key", {{"prep_command", prep}, {"api_key_line", ""}});
  page = open(addHubPage(app, "hub-a-frankfurt", [] {}), "admin.hubs.onboard_key", 0);
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    expectFits(page);
    // The last step is measured but not left, so there is one click fewer than there are steps.
    if (step < 3) {
      ASSERT_TRUE(click(findButton(page, "Next →")));
    }
  }
}

// The other operator pages with records as they come.
TEST_F(OperatorNarrowTest, UsersOrdersTokensAndReportsFit) {
  answer("admin.users.list",
         {{"users",
           {{{"id", 6}, {"email", "noor.haddad@tideline-surveys.example"}, {"state", "pending"},
             {"tenant_name", "Tideline Surveys and Mapping"}, {"created_at", isoAgo(std::chrono::hours(5))}},
            {{"id", 3}, {"email", "sam@example.com"}, {"state", "active"}, {"tenant_name", "Harbour Design"},
             {"created_at", isoAgo(std::chrono::hours(24 * 210))}}}}});
  answer("admin.tenants.list", {{"tenants",
                                 {{{"name", "Tideline Surveys and Mapping"},
                                   {"purchased_capacity_bytes", 2LL << 40},
                                   {"allocated_bytes", 1700LL << 30},
                                   {"state", "active"}}}}});
  // One order carries all that a media delivery can show, with an address of several lines and a
  // quote of 2 units at 149, in total 298. The other has a long error instead.
  answer("admin.exports.list",
         {{"exports",
           {{{"id", 302},
             {"tenant", "northfield"},
             {"volume", "patient-records"},
             {"email", "lee@northfield.example"},
             {"tenant_name", "Northfield Clinic"},
             {"state", "ready"},
             {"delivery", "media"},
             {"quote", {{"name", "USB disk, 4 TB"}, {"units", 2}, {"unit_price", 149}, {"total", 298}}},
             {"address", "Northfield Clinic\nAttn. Lee Armitage, records office\n12 Mill Lane\nLeeds LS1 4AB"},
             {"created_at", isoAgo(std::chrono::hours(30))},
             {"link", "https://hub-a.example.net/export/302/9f2c41d7e0b84a6c"}},
            {{"id", 301},
             {"tenant", "harbour-design"},
             {"volume", "photos"},
             {"state", "failed"},
             {"delivery", "link"},
             {"error", "the staging disk on hub-a filled up at 1.2 TiB of 1.6 TiB; free space and retry"}}}}});
  answer("admin.tokens.list",
         {{"tokens",
           {{{"id", 11}, {"label", "clinic-reception-desk"}, {"email", "lee@northfield.example"},
             {"created_at", isoAgo(std::chrono::hours(24 * 20))}, {"expires_at", isoAgo(-std::chrono::hours(24 * 70))}},
            {{"id", 12}, {"label", "leaked-ci"}, {"email", "lee@northfield.example"}, {"revoked", true},
             {"created_at", isoAgo(std::chrono::hours(24 * 60))}}}}});
  // One record answers both the list and the detail call, so the list row and the report page are
  // measured with the same long message.
  const json report = {{"id", 1012},
                       {"user_email", "sam@example.com"},
                       {"tenant", "harbour-design"},
                       {"tenant_name", "Harbour Design"},
                       {"app", "desktop-linux"},
                       {"version", "0.1.0"},
                       {"os", "linux"},
                       {"arch", "x86_64"},
                       {"where", "mount"},
                       {"message", "mount.cifs exited with status 32: mount error(13): Permission denied <see dmesg>"},
                       {"received_at", isoAgo(std::chrono::hours(3))},
                       {"occurred_at", isoAgo(std::chrono::hours(3))},
                       {"context", {{"volume", "projects"}, {"share", "//appliance.local/projects"}, {"attempt", 3}}},
                       {"trace", "mount: /home/sam/Lumvane/projects: mount(2) system call failed: Permission denied.\n"
                                 "  at startAndMount (actions.cpp:212)\n  at runMount (mount.cpp:88)"}};
  answer("admin.diagnostics.list", {{"reports", {report}}});
  answer("admin.diagnostics.get", report);
  // build is a function so that a page is created only in its own round; method names the call
  // whose load open waits for.
  struct Case {
    const char* name;
    std::function<GtkWidget*()> build;
    const char* method;
  };
  // The single report comes as a navigation page and is cast to a widget to fit the common type;
  // open unwraps it again.
  const std::vector<Case> cases = {
      {"users", [&] { return opUsersPage(app); }, "admin.users.list"},
      {"export orders", [&] { return opExportsPage(app); }, "admin.exports.list"},
      {"tokens", [&] { return opTokensPage(app); }, "admin.tokens.list"},
      {"error reports", [&] { return opReportsPage(app); }, "admin.diagnostics.list"},
      {"one error report", [&] { return GTK_WIDGET(opReportPage(app, 1012, {})); },
       "admin.diagnostics.get"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* page = open(c.build(), c.method, calls(c.method).size());
    expectFits(page);
  }
}

}  // namespace
}  // namespace gui
