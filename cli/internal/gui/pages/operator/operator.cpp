#include "gui/pages/operator/operator.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/optexts.h"
#include "gui/core/theme.h"
#include "gui/pages/operator/hubparts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 60s;

// The state every operator page keeps, owned by its widget.
struct OpPage {
  App& app;
  Page page;
};
using OpWeak = std::weak_ptr<OpPage>;

std::shared_ptr<OpPage> makePage(App& app, std::string_view title, std::string_view subtitle) {
  return std::make_shared<OpPage>(OpPage{.app = app, .page = newPage(title, subtitle)});
}

// One method's answer off the main loop, for a page's load.
auto callFor(const OpPage& s, std::string method) {
  return [rpc = s.app.rpc, method = std::move(method)] { return callOn(rpc, method, json(), kTimeout); };
}

// ---- Users & registrations ------------------------------------------------

struct UsersLoad {
  agent::Result<json> users;
  json tenants;  // null when that call failed
};

void loadUsers(const OpWeak& weak);

GtkWidget* userRow(App& app, const OpWeak& weak, const json& user, bool pending) {
  const std::string email = agent::str(field(user, "email"));
  const int64_t id = agent::num(field(user, "id"));
  GtkWidget* r = row(email, userSubtitle(user));
  auto reload = [weak] { loadUsers(weak); };
  if (pending) {
    // Named with the address: every pending row has its "Approve" and "Reject".
    GtkWidget* approve = named(button("Approve", {"suggested-action"}), "Approve " + email);
    connect(approve, "clicked", [&app, id, reload] {
      callAndToast(app, "admin.users.approve", json{{"user_id", id}}, kTimeout, "approved", reload);
    });
    GtkWidget* reject = named(button("Reject"), "Reject " + email);
    connect(reject, "clicked", [&app, id, reload] {
      callAndToast(app, "admin.users.reject", json{{"user_id", id}}, kTimeout, "rejected", reload);
    });
    addSuffix(r, approve);
    addSuffix(r, reject);
  } else if (!flag(user, "is_admin")) {
    GtkWidget* del = named(button("Delete", {"destructive-action"}), "Delete " + email);
    connect(del, "clicked", [&app, id, email, reload] {
      AdwAlertDialog* d = typedConfirm(app.win, "Delete " + email + "?",
                   "The user and their tokens are removed. Their tenant's volumes follow the tenant's own closure "
                   "rules.",
                   "DELETE", "Delete", [&app, id, email, reload] {
                     callAndToast(app, "admin.users.delete", json{{"user_id", id}, {"confirm_email", email}},
                                  kTimeout, "deleted", reload);
                   });
      nameDialogField(d, "Type DELETE to delete " + email);
    });
    addSuffix(r, del);
  }
  return r;
}

void buildUsers(OpPage& s, const OpWeak& weak, const json& users, const json& tenants) {
  GtkWidget* pending = group("Pending registrations");
  GtkWidget* settled = group("Users");
  bool anyPending = false;
  for (const json& u : recordsIn(users, "users")) {
    const bool waits = waitsForApproval(u);
    anyPending = anyPending || waits;
    addRow(waits ? pending : settled, userRow(s.app, weak, u, waits));
  }
  if (!anyPending) addRow(pending, row("Nothing pending"));
  s.page.add(pending);
  s.page.add(settled);
  GtkWidget* g = group("Tenants");
  for (const json& t : recordsIn(tenants, "tenants")) addRow(g, row(agent::str(field(t, "name")), tenantSubtitle(t)));
  s.page.add(g);
}

void loadUsers(const OpWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(
      s,
      [rpc = s->app.rpc] {
        agent::Result<json> users = callOn(rpc, "admin.users.list", json{{"state", "all"}}, kTimeout);
        if (!users) return UsersLoad{std::move(users), nullptr};
        // The tenants are extra: without them the group stays empty.
        agent::Result<json> tenants = callOn(rpc, "admin.tenants.list", json(), kTimeout);
        return UsersLoad{std::move(users), tenants ? *tenants : json()};
      },
      [weak](OpPage& p, UsersLoad r) {
        if (p.page.settle(r.users)) buildUsers(p, weak, *r.users, r.tenants);
      });
}

// ---- Export orders ----------------------------------------------------------

void loadOrderList(const OpWeak& weak);

GtkWidget* exportCard(App& app, const json& d, const std::function<void()>& reload) {
  const int64_t id = agent::num(field(d, "id"));
  const std::string ids = std::to_string(id);
  Card card = newPaddedCard();
  card.append(label(opExportTitle(d), {"h2"}));
  card.append(muted(opExportState(d)));
  for (const auto& [key, value] : opExportRows(d)) card.append(kv(key, value));
  if (const std::string error = agent::str(field(d, "error")); !error.empty()) {
    card.append(markup(colours::span(colours::kExportError, esc(error))));
  }
  if (const std::string link = opExportLink(d); !link.empty()) {
    card.append(muted(opExportLinkNote(d)));
    GtkWidget* code = mono(link, {"codebox"});
    gtk_label_set_selectable(GTK_LABEL(code), TRUE);
    card.append(code);
  }
  std::vector<GtkWidget*> actions{spacer()};
  if (opExportShippable(d)) {
    GtkWidget* ship = named(button("Mark shipped"), "Mark order #" + ids + " shipped");
    gtk_widget_set_valign(ship, GTK_ALIGN_CENTER);
    connect(ship, "clicked", [&app, id, ids, reload] {
      AdwAlertDialog* prompt = promptText(app.win, "Mark order #" + ids + " shipped",
                 "The tracking number is e-mailed to the customer with how to open the medium; the hub then drops "
                 "the staged files.",
                 "tracking number", "", "Mark shipped", [&app, id, reload](const std::string& entered) {
                   const std::string tracking = trimSpace(entered);
                   if (tracking.size() < 3) {
                     app.toastf("%s", "a tracking number is needed (3 characters or more)");
                     return;
                   }
                   callAndToast(app, "admin.exports.ship", json{{"job_id", id}, {"tracking", tracking}}, kTimeout,
                                "marked shipped; the customer was sent the tracking number", reload);
                 });
      nameDialogField(prompt, "Tracking number of order #" + ids);
    });
    actions.push_back(ship);
  }
  const std::string removeLabel = opExportRemoveLabel(d);
  GtkWidget* remove = named(button(removeLabel), removeLabel + " order #" + ids);
  gtk_widget_set_valign(remove, GTK_ALIGN_CENTER);
  connect(remove, "clicked", [&app, id, ids, removeLabel, body = opExportRemoveBody(d), reload] {
    confirm(app.win, removeLabel + " order #" + ids + "?", body, removeLabel, true, [&app, id, reload] {
      callAndToast(app, "admin.exports.delete", json{{"job_id", id}}, kTimeout, "removed", reload);
    });
  });
  actions.push_back(remove);
  card.append(hrow(actions));
  return card;
}

void buildExports(OpPage& s, const OpWeak& weak, const json& answer) {
  const json orders = memberRecords(answer, "exports");
  GtkWidget* g = group("Orders", opExportsSummary(orders));
  if (orders.empty()) addRow(g, row("No copies have been requested yet"));
  s.page.add(g);
  auto reload = [weak] { loadOrderList(weak); };
  for (const json& d : orders) s.page.add(exportCard(s.app, d, reload));
}

// The orders; not the customers' own list of the data copies page.
void loadOrderList(const OpWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(s, callFor(*s, "admin.exports.list"), [weak](OpPage& p, agent::Result<json> r) {
    if (p.page.settle(r)) buildExports(p, weak, *r);
  });
}

// ---- Tokens ---------------------------------------------------------------

void loadTokens(const OpWeak& weak);

void buildTokens(OpPage& s, const OpWeak& weak, const json& answer) {
  App& app = s.app;
  const json tokens = recordsIn(answer, "tokens");
  GtkWidget* g = group(tokensTitle(tokens.size()));
  auto reload = [weak] { loadTokens(weak); };
  for (const json& t : tokens) {
    GtkWidget* r = row(agent::str(field(t, "label")), tokenSubtitle(t));
    if (isThisComputersToken(t, app.st.auth)) {
      GtkWidget* mark = oneLine(label("this computer", {"dim", "caption"}));
      addSuffix(r, mark);
    } else {
      const int64_t id = agent::num(field(t, "id"));
      GtkWidget* revoke = named(button("Revoke"), tokenRevokeName(t));
      connect(revoke, "clicked", [&app, id, body = revokeBody(t), reload] {
        confirm(app.win, "Revoke this token?", body, "Revoke", true, [&app, id, reload] {
          callAndToast(app, "admin.tokens.revoke", json{{"token_id", id}}, kTimeout, "revoked", reload);
        });
      });
      addSuffix(r, revoke);
    }
    addRow(g, r);
  }
  addRow(g, actionRow("Prune", "Remove the records of expired and revoked tokens.", "Prune", [&app, reload] {
           callAndToast(app, "admin.tokens.prune", json::object(), kTimeout, "pruned", reload);
         }));
  s.page.add(g);
}

void loadTokens(const OpWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(s, callFor(*s, "admin.tokens.list"), [weak](OpPage& p, agent::Result<json> r) {
    if (p.page.settle(r)) buildTokens(p, weak, *r);
  });
}

// ---- Error reports ----------------------------------------------------------

void loadReports(const OpWeak& weak);

void openReport(App& app, int64_t id, std::function<void()> reloadList) {
  if (!app.nav) return;  // nowhere to show it: nothing is asked
  app.push(opReportPage(app, id, std::move(reloadList)));
}

void buildReports(OpPage& s, const OpWeak& weak, const json& answer) {
  App& app = s.app;
  const json reports = memberRecords(answer, "reports");
  GtkWidget* g = group(reportsTitle(reports.size()));
  if (reports.empty()) {
    addRow(g, row("No reports yet",
                  "A report arrives when something inside an app fails, or when a user presses Send a report now."));
  }
  auto reload = [weak] { loadReports(weak); };
  for (const json& rep : reports) {
    const int64_t id = agent::num(field(rep, "id"));
    GtkWidget* r = row(reportTitle(rep), reportSubtitle(rep));
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(r), 3);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(r), TRUE);
    auto open = [&app, id, reload] { openReport(app, id, reload); };
    connect(r, "activated", open);
    const std::string which = "error report #" + std::to_string(id);
    GtkWidget* openBtn = named(button("Open"), "Open " + which);
    connect(openBtn, "clicked", open);
    GtkWidget* del = named(button("Delete", {"destructive-action"}), "Delete " + which);
    connect(del, "clicked", [&app, id, reload] {
      callAndToast(app, "admin.diagnostics.delete", json{{"report_id", id}}, kTimeout,
                   "report #" + std::to_string(id) + " deleted", reload);
    });
    addSuffix(r, openBtn);
    addSuffix(r, del);
    addRow(g, r);
  }
  s.page.add(g);
}

void loadReports(const OpWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(s, callFor(*s, "admin.diagnostics.list"), [weak](OpPage& p, agent::Result<json> r) {
    if (p.page.settle(r)) buildReports(p, weak, *r);
  });
}

struct ReportPage {
  App& app;
  Page page;
  AdwNavigationPage* nav = nullptr;  // the page's own, alive as long as page.view
  std::function<void()> reloadList;
};

void buildReport(const std::shared_ptr<ReportPage>& s, int64_t id, const json& rep) {
  App& app = s->app;
  GtkWidget* g = group("Report");
  for (const ReportLine& line : reportLines(rep)) {
    GtkWidget* r = row(line.title, line.subtitle);
    if (line.title == "Message") adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(r), 6);
    addRow(g, r);
  }
  GtkWidget* delRow = row("Delete this report", "Nothing else is affected");
  GtkWidget* del = named(button("Delete"), "Delete error report #" + std::to_string(id));
  std::weak_ptr<ReportPage> weak = s;
  connect(del, "clicked", [&app, id, weak] {
    callAndToast(app, "admin.diagnostics.delete", json{{"report_id", id}}, kTimeout, "report deleted", [&app, weak] {
      auto held = weak.lock();
      if (!held) return;
      // Back to the list only from this page: the user may have gone on.
      app.pop(held->nav);
      if (held->reloadList) held->reloadList();
    });
  });
  addSuffix(delRow, del);
  addRow(g, delRow);
  s->page.add(g);
  s->page.add(group("Trace"));
  GtkWidget* trace = mono(agent::str(field(rep, "trace")));
  gtk_label_set_selectable(GTK_LABEL(trace), TRUE);
  s->page.add(trace);
}

}  // namespace

GtkWidget* opUsersPage(App& app) {
  auto s = makePage(app, "Users & registrations", "");
  GtkWidget* view = s->page.view;
  loadUsers(own(view, std::move(s)));
  return view;
}

GtkWidget* opExportsPage(App& app) {
  auto s = makePage(app, "Export orders", "");
  GtkWidget* view = s->page.view;
  loadOrderList(own(view, std::move(s)));
  return view;
}

GtkWidget* opTokensPage(App& app) {
  auto s = makePage(app, "Tokens", "Every user's tokens");
  GtkWidget* view = s->page.view;
  loadTokens(own(view, std::move(s)));
  return view;
}

GtkWidget* opReportsPage(App& app) {
  auto s = makePage(app, "Error reports", "What the apps sent when something failed: versions, the step, a redacted trace");
  GtkWidget* view = s->page.view;
  loadReports(own(view, std::move(s)));
  return view;
}

AdwNavigationPage* opReportPage(App& app, int64_t id, std::function<void()> reloadList) {
  const std::string title = reportPageTitle(id);
  auto s = std::make_shared<ReportPage>(
      ReportPage{.app = app, .page = newPage(title), .nav = nullptr, .reloadList = std::move(reloadList)});
  s->nav = ADW_NAVIGATION_PAGE(adw_navigation_page_new(s->page.view, title.c_str()));
  std::weak_ptr<ReportPage> weak = own(s->page.view, s);
  // Not the page-load helper: this page shows no spinner.
  async(
      s->page.view,
      [rpc = app.rpc, id] { return callOn(rpc, "admin.diagnostics.get", json{{"report_id", id}}, kTimeout); },
      [weak, id](agent::Result<json> r) {
        if (r && !r->is_object()) r = agent::Error("the agent sent no report #" + std::to_string(id));
        auto held = weak.lock();
        if (held && held->page.settle(r)) buildReport(held, id, *r);
      });
  return s->nav;
}

}  // namespace gui
