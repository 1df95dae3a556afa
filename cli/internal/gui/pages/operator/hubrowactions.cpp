// The actions on a hub's row: each one agent call, most after a question,
// and the page's reload when it succeeded.
#include <adwaita.h>

#include <memory>
#include <string>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/hubtexts.h"
#include "gui/core/state.h"
#include "gui/pages/operator/hubparts.h"
#include "gui/pages/operator/hubspage.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What the buttons of one row need, held by value because clicks and dialog answers come long
// after hubActions has returned. Callbacks copy it again, so a reload that replaces the row takes
// nothing from an open question. Only app is borrowed and has to outlive the row.
struct Target {
  App* app = nullptr;
  int64_t id = 0;
  std::string name, primary, address, onboard;
  json hub;
  HubPageHooks hooks;
  // The parameters of the calls that need no more than the hub's id.
  json site() const { return {{"site_id", id}}; }
};

// Goes in three steps: ask for the address, show the host key read from it, then send the call.
// The fingerprint sent is the one handed back by the confirmation, so the hub is pinned to the key
// the administrator saw. Text that is no valid address ends in a toast before any key is read.
void move(const Target& t) {
  AdwAlertDialog* d = promptText(t.app->win, "Move " + t.name + "?",
             "The new address. Its host key is read and shown for you to confirm before anything changes.",
             "hub.example.net", t.address, "Read its host key", [t](const std::string& address) {
               if (!validHubAddress(address)) {
                 t.app->toastf("%s is not a DNS name or IP address", address.c_str());
                 return;
               }
               confirmHostKey(*t.app,
                              {.address = address,
                               .heading = "Trust " + address + "?",
                               .body = "Confirming re-pins " + t.name + " to this key and address.",
                               .goLabel = "Move"},
                              [t, address](const std::string& fp) {
                                callAndToast(*t.app, "admin.hubs.address",
                                             json{{"site_id", t.id}, {"address", address}, {"fingerprint", fp}}, 120s,
                                             t.name + " moved to " + address, t.hooks.reload);
                              });
             });
  nameDialogField(d, "New address of " + t.name);
}

// The lag field starts from the hub's own record; the page's test has a hub 12.7 s behind start at
// 72. The call's success is not the end of the promotion, so the callback then sets the page to
// follow the run.
void promote(const Target& t) {
  AdwAlertDialog* d = numberConfirm(t.app->win, "Promote " + t.name + "?",
                "It becomes the serving hub; the current primary is demoted after the lag and identity checks pass. "
                "Appliances follow within a minute.\n\nWrites newer than the accepted lag are lost: raise it only "
                "when the primary is gone.",
                "Accept a lag of (s)", promoteInitialLag(t.hub), true, "Promote", [t](int64_t lag) {
                  callAndToast(*t.app, "admin.hubs.promote", json{{"site_id", t.id}, {"accept_lag_s", lag}}, 1800s,
                               "Promoting " + t.name + "…", [t] {
                                 // This running status is made up here, so the banner shows at
                                 // once and need not wait for the first answer about the run.
                                 t.hooks.banner(json{{"state", "running"}, {"site", t.name}});
                                 t.hooks.startPromotionPoll();
                                 t.hooks.reload();
                               });
                });
  nameDialogField(d, "Lag to accept, in seconds");
}

// The role alone decides whether there is a question: a primary is asked about first, any other
// hub is retired at the click. Both ways end in the same go, so force and wipe are sent in either
// case.
void retire(const Target& t) {
  auto go = [t] {
    callAndToast(*t.app, "admin.hubs.retire", json{{"site_id", t.id}, {"force", 1}, {"wipe", 1}}, 1800s, "retired",
                 t.hooks.reload);
  };
  if (agent::str(field(t.hub, "role")) != "primary") {
    go();
    return;
  }
  confirm(t.app->win, "Retire the last hub " + t.name + "?",
          "Nothing serves afterwards. The machine is wiped: every vault copy and the WireGuard identity on it are "
          "destroyed.",
          "Retire and wipe", true, go);
}

// Carries out one button's action. Actions without a question send their call right here; the
// others send it from the dialog's callback, which holds its own copy of t because run has
// returned by then.
void run(const Target& t, const HubButton& b) {
  App& app = *t.app;
  switch (b.action) {
    case HubAction::Check:
      callAndToast(app, "admin.hubs.poll", t.site(), 300s, "checked", t.hooks.reload);
      break;
    case HubAction::Move:
      move(t);
      break;
    case HubAction::Disable:
    case HubAction::Enable: {
      // Both directions use one method: the flag is the wanted state, and the toast is worded from
      // the same flag.
      const bool on = b.action == HubAction::Enable;
      callAndToast(app, "admin.hubs.enable", json{{"site_id", t.id}, {"enabled", on}}, 60s,
                   t.name + (on ? " enabled" : " disabled"), t.hooks.reload);
      break;
    }
    case HubAction::Resync:
      confirm(app.win, "Resync " + t.name + " from " + t.primary + "?",
              "It is re-paired to the serving hub and pulls what it is missing. Nothing on " + t.primary + " changes.",
              "Resync", false, [t] {
                // The button's word and the method's name differ here: Resync goes out as
                // admin.hubs.demote.
                callAndToast(*t.app, "admin.hubs.demote", t.site(), 1800s,
                             t.name + " is replicating from " + t.primary, t.hooks.reload);
              });
      break;
    case HubAction::Build:
      // Build and Rebuild share this case, so the heading and the answer take their word from the
      // button's label. The flag before the callback is false while the hub has no onboard state
      // and true once it has one, such as "failed"; Retire passes true in that place and Resync
      // false.
      confirm(app.win, b.label + " " + t.name + "?",
              t.primary +
                  " builds it as a standby: preflight first, then install, pair, seed and verify. Nothing on the "
                  "machine changes until every preflight check passes; progress shows on this row.",
              b.label, !t.onboard.empty(), [t] {
                callAndToast(*t.app, "admin.hubs.build.set", t.site(), 300s, "build started", t.hooks.reload);
              });
      break;
    case HubAction::DropAccess:
      callAndToast(app, "admin.hubs.onboard_revoke", t.site(), 120s, t.primary + "'s access to " + t.name + " removed",
                   t.hooks.reload);
      break;
    case HubAction::AcceptDeletions:
      confirm(app.win, "Accept deletions on " + t.name + "?",
              "Its next data pass mirrors the primary even where that removes data this replica holds. Only if the "
              "primary really shrank.",
              "Accept", true, [t] {
                callAndToast(*t.app, "admin.hubs.accept_deletions", t.site(), 300s,
                             "deletions accepted; a pass is running", t.hooks.reload);
              });
      break;
    case HubAction::Promote:
      promote(t);
      break;
    case HubAction::Retire:
      retire(t);
      break;
  }
}

}  // namespace

// Turns the buttons that hubButtons picks for this hub into widgets. Each click works on the
// record as it was when the row was made; a reload brings new rows with new records.
GtkWidget* hubActions(App& app, const json& hub, size_t hubCount, const std::string& primary, bool building,
                      const HubPageHooks& hooks) {
  // A list item that is not an object counts as an empty hub, so the reads below work on an object
  // in any case.
  const json rec = hub.is_object() ? hub : json::object();
  const Target t{.app = &app,
                 .id = agent::num(field(rec, "id")),
                 .name = agent::str(field(rec, "name")),
                 .primary = primary,
                 .address = agent::str(field(rec, "address")),
                 .onboard = agent::str(field(rec, "onboard_state")),
                 .hub = rec,
                 .hooks = hooks};
  GtkWidget* box = gtk_flow_box_new();
  gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(box), GTK_SELECTION_NONE);
  gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(box), FALSE);
  // At least one a line, not three: in a narrow window three of the widest
  // would ask for more than the row has.
  gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(box), 1);
  gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(box), 4);
  gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(box), 6);
  gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(box), 6);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  for (const HubButton& b : hubButtons(rec, hubCount, primary, building)) {
    // A button without a class gets an empty list, not a list holding one empty name.
    GtkWidget* w = button(b.label, b.cssClass.empty() ? Classes{} : Classes{b.cssClass});
    setTooltip(w, b.tooltip);
    // Every hub has its "Check", "Move", ...: the name tells them apart.
    named(w, b.label + " " + t.name);
    // Both are captured by copy: b is gone after this turn of the loop and t when the function
    // returns.
    connect(w, "clicked", [t, b] { run(t, b); });
    // The flow box wraps the button in a GtkFlowBoxChild here, so the parent used below exists
    // only after this line.
    gtk_flow_box_append(GTK_FLOW_BOX(box), w);
    // Tab goes from button to button, not to the box's cell around each.
    gtk_widget_set_focusable(gtk_widget_get_parent(w), FALSE);
  }
  return box;
}

}  // namespace gui
