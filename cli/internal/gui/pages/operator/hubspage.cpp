/*
 * Shows the hubs page and keeps it current: a load gathers the hubs, their replication, the
 * promotion status and the running builds away from the main loop, and a render turns the result
 * into two groups of rows. The state sits in one HubsPage tied to its view, and handlers hold it
 * weakly, so what fires after the page has gone does nothing. Row actions come back through the
 * hooks, which reload the page or start following a promotion. While a promotion runs, a poll asks
 * for its status only, and its end brings one full load.
 */
#include "gui/pages/operator/hubspage.h"

#include <adwaita.h>

#include <format>
#include <memory>
#include <string>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/hubtexts.h"
#include "gui/core/state.h"
#include "gui/pages/operator/addhub.h"
#include "gui/pages/operator/firsthub.h"
#include "gui/pages/operator/hubparts.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct HubsPage {
  HubsPage(App& a, Page p) : app(a), page(p), poll(p.view, kPagePollSeconds) {}
  App& app;
  Page page;
  Poll poll;
  // Weak, since a shared pointer to itself would keep the object alive for good. It is set before
  // the first load, because rendering hands it to the hooks.
  std::weak_ptr<HubsPage> self;  // for the handlers
};
using HubsWeak = std::weak_ptr<HubsPage>;

// Declared early because the calls form a circle: a load can start the promotion poll, and the end
// of the poll loads again.
void loadHubs(const HubsWeak& weak);

// True only when the banner was set. A status without a title returns false before the banner is
// touched.
bool showPromotion(const HubsWeak& weak, const json& status) {
  auto s = weak.lock();
  if (!s) return false;
  const auto title = promotionTitle(status);
  if (!title) return false;
  setBannerTitle(s->page.banner, *title);
  adw_banner_set_revealed(s->page.banner, TRUE);
  return true;
}

// One step of the poll. The answer comes later, so the page is locked a second time, and the
// answer is dropped if the page has gone or is hidden or the call failed; after a failure the poll
// simply goes on. A running state only refreshes the banner. Any other state, an empty one
// included, stops the poll and reloads the page, with a toast for "ok" and "failed".
void promotionTick(const HubsWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  async(
      s->page.view, [rpc = s->app.rpc] { return callOn(rpc, "admin.hubs.promote_status", json(), 30s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held || !r || held->poll.hidden()) return;
        const json status = r->is_object() ? *r : json::object();
        showPromotion(weak, status);
        const std::string state = agent::str(field(status, "state"));
        if (state == "running") return;
        // Stopped before the reload, so that a load which finds a promotion running can start the
        // poll afresh.
        held->poll.stop();
        const std::string site = agent::str(field(status, "site"));
        if (state == "ok") held->app.toastf("%s is now primary", site.c_str());
        if (state == "failed") held->app.toastf("Promoting %s failed", site.c_str());
        loadHubs(weak);
      });
}

// Called after Promote and again by each render that finds a run going on; a poll already ticking
// gets no second timer.
void startPromotionPoll(const HubsWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  s->poll.start([weak] { promotionTick(weak); });
}

// The hooks hold the page weakly, so a question answered after the page has closed finds nothing
// to reload.
HubPageHooks hooksOf(const HubsWeak& weak) {
  return {.reload = [weak] { loadHubs(weak); },
          .banner = [weak](const json& status) { return showPromotion(weak, status); },
          .startPromotionPoll = [weak] { startPromotionPoll(weak); }};
}

// A hub's row: its name, its facts, and its actions under them. Beside the
// facts the buttons left them a column a word wide in a narrow window;
// under them both have the row's whole width.
GtkWidget* hubRow(const std::string& name, const std::string& facts, GtkWidget* actions) {
  GtkWidget* r = adw_preferences_row_new();
  // Titles of preferences rows are read as Pango markup by default, so the name is escaped. The
  // row draws the child set below and not this title.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), esc(name).c_str());
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(r), FALSE);
  gtk_widget_add_css_class(r, "hub-row");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 4);
  gtk_box_append(GTK_BOX(box), oneLine(label(name, {"title"})));
  gtk_box_append(GTK_BOX(box), label(facts, {"subtitle", "dim", "caption"}));
  gtk_widget_set_halign(actions, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(box), actions);
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(r), box);
  // The visible texts are labels inside the row, so the row is given its own name and description
  // for screen readers. The -1 ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(r), GTK_ACCESSIBLE_PROPERTY_LABEL, displayText(name).c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, displayText(facts).c_str(), -1);
  return r;
}

GtkWidget* sitesGroup(HubsPage& s, const json& loaded) {
  App& app = s.app;
  const HubsWeak& weak = s.self;
  const HubList l = hubList(field(loaded, "hubs"));
  const json& builds = field(loaded, "builds");
  GtkWidget* g = group("Sites");
  for (const json& item : l.hubs) {
    const json hub = item.is_object() ? item : json::object();
    // Builds are keyed by the id as text, the way loadAll stores them: hub 2 is found under "2".
    const json& build = field(builds, std::to_string(agent::num(field(hub, "id"))));
    const bool building = agent::str(field(hub, "role")) != "primary" && hubBuilding(hub, build);
    addRow(g, hubRow(agent::str(field(hub, "name")), hubSubtitle(hub, build),
                     hubActions(app, hub, l.hubs.size(), l.primary, building, hooksOf(weak))));
  }
  // An empty list calls for a first hub even if the agent did not say so. A list with hubs can
  // call for one too, when none of them serves; then the hint to promote a replica comes before
  // the set-up row.
  const bool needsBootstrap = l.needsBootstrap || l.hubs.empty();
  if (l.hubs.empty()) {
    addRow(g, row("No hubs", "Nothing is serving: set up the first hub on a bare Debian or Ubuntu machine."));
  } else if (needsBootstrap) {
    addRow(g, row("Nothing is serving",
                 "Promote a replica if one still stands; otherwise set up the first hub (retire the stale sites first, "
                 "or the new hub arrives as a secondary of nothing)."));
  }
  auto reload = [weak] { loadHubs(weak); };
  App* a = &app;
  if (needsBootstrap) {
    addRow(g, actionRow("Set up the first hub",
                       "Built by the control plane from a per-machine key; it creates the identity every later hub "
                       "inherits.",
                       "Set up", [a, reload] { a->push(firstHubPage(*a, reload), "Set up the first hub"); }));
  } else {
    // Copied for the click handler, since l ends with this function.
    const std::string primary = l.primary;
    addRow(g, actionRow("Add a hub",
                       "A standby of " + primary +
                           ", built by it: replicates everything, serves nothing until a failover promotes it.",
                       "Add", [a, primary, reload] { a->push(addHubPage(*a, primary, reload), "Add a hub"); }));
  }
  return g;
}

GtkWidget* replicationGroup(const json& loaded) {
  GtkWidget* g = group("Replication");
  // When the replication call failed there is no "repl" entry; what is read here is then no array,
  // and the group shows its "No standby" row.
  const json& list = field(field(loaded, "repl"), "hubs");
  bool any = false;
  if (list.is_array()) {
    for (const json& item : list) {
      const json rec = item.is_object() ? item : json::object();
      if (agent::str(field(rec, "role")) == "primary") continue;
      any = true;
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_widget_set_margin_start(box, 12);
      gtk_widget_set_margin_end(box, 12);
      gtk_widget_set_margin_top(box, 8);
      gtk_widget_set_margin_bottom(box, 4);
      GtkWidget* name = label(agent::str(field(rec, "name")), {"heading"});
      gtk_box_append(GTK_BOX(box), name);
      const ReplFacts f = replFacts(rec);
      gtk_box_append(GTK_BOX(box), label(f.text, {"muted"}));
      if (f.hasPct) {
        // The bar wants a fraction and the tip whole percent, cut and not rounded: 99.6 gives
        // 0.996 and "holds 99%", so 100% appears only when it is reached.
        GtkWidget* b = bar(f.pct / 100);
        const std::string tip = std::format("holds {}% of the primary's data", static_cast<long long>(f.pct));
        setTooltip(b, tip);
        gtk_box_append(GTK_BOX(box), b);
      }
      addRow(g, box);
    }
  }
  if (!any) {
    addRow(g, row("No standby", "Add a hub: it replicates everything and serves nothing until a failover promotes it."));
  }
  return g;
}

// Follows a promotion found under way on opening the page, even one started elsewhere: the poll
// starts if the status has a title and is running.
void render(HubsPage& s, const json& loaded) {
  const json& promote = field(loaded, "promote");
  const json status = promote.is_object() ? promote : json::object();
  if (showPromotion(s.self, status) && agent::str(field(status, "state")) == "running") startPromotionPoll(s.self);
  s.page.add(sitesGroup(s, loaded));
  s.page.add(replicationGroup(loaded));
}

// Off the main loop: the four kinds of call, one after another.
agent::Result<json> loadAll(const std::shared_ptr<agent::RPC>& rpc) {
  // The one call the page cannot do without: its error becomes the result of the whole load.
  auto hubs = callOn(rpc, "admin.hubs.list", json(), 60s);
  if (!hubs) return hubs.error();
  json out = {{"hubs", *hubs}, {"builds", json::object()}};
  // The next two may fail: their key is then left out and the page shows without them.
  if (auto repl = callOn(rpc, "admin.hubs.replication", json(), 60s)) out["repl"] = *repl;
  if (auto promote = callOn(rpc, "admin.hubs.promote_status", json(), 30s)) out["promote"] = *promote;
  // If the agent answers with a bare array there is no "hubs" member, so no builds are asked for.
  const json& list = field(*hubs, "hubs");
  if (list.is_array()) {
    for (const json& hub : list) {
      // Only a hub being built costs a further call; if that call fails, its entry is left out.
      if (agent::str(field(hub, "onboard_state")) != "running") continue;
      const int64_t id = agent::num(field(hub, "id"));
      if (auto b = callOn(rpc, "admin.hubs.build", json{{"site_id", id}}, 60s)) out["builds"][std::to_string(id)] = *b;
    }
  }
  return out;
}

void loadHubs(const HubsWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(s, [rpc = s->app.rpc] { return loadAll(rpc); }, [](HubsPage& p, agent::Result<json> r) {
    // A failed load shows its message in the banner and renders no groups.
    if (p.page.settle(r)) render(p, *r);
  });
}

}  // namespace

GtkWidget* opHubsPage(App& app) {
  auto s = std::make_shared<HubsPage>(app, newPage("Hubs & replication"));
  GtkWidget* view = s->page.view;
  s->self = s;
  // The view takes over the page's state and the loads get the weak pointer that own returns. s is
  // empty after the move, which is why view was read out and self set before.
  loadHubs(own(view, std::move(s)));
  return view;
}

}  // namespace gui
