/*
 * Builds the Advanced page and the pages reached from it: the deleted volumes and a form that runs
 * any listed method. A page's state lives in a shared object owned by its view; load runs the call
 * and hands the result back with that state, and button handlers hold it weakly. The method list
 * decides which forms can be opened, and each form turns its entries and JSON box into params,
 * asks first when the method is destructive, and shows the answer or the error in place.
 */
#include "gui/pages/data/advanced.h"

#include <adwaita.h>

#include <memory>
#include <string>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/consoletexts.h"
#include "gui/core/deletedtexts.h"
#include "gui/core/format.h"
#include "gui/pages/data/stores.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The page's state, owned by its widget; handlers hold it weakly.
struct DeletedPage {
  App& app;
  Page page;
};
using DeletedWeak = std::weak_ptr<DeletedPage>;

// Declared ahead because the two functions need each other: loading builds the rows, and a row's
// buttons load the list again.
void loadDeleted(const DeletedWeak& weak);

GtkWidget* deletedRow(App& app, const DeletedWeak& weak, const json& rec) {
  const json v = agent::asMap(rec);
  const std::string name = agent::str(field(v, "name"));
  const int64_t id = agent::num(field(v, "id"));
  GtkWidget* r = row(name, deletedSubtitle(v));
  // Holds the page weakly: a restore or purge can take minutes, and when the page was left
  // meanwhile the reload does nothing.
  auto reload = [weak] { loadDeleted(weak); };
  // Every row has the two: a screen reader says whose.
  GtkWidget* restore = named(button("Restore"), "Restore " + name);
  connect(restore, "clicked", [&app, id, reload] {
    // A restored volume is back among the live ones, so the whole app is refreshed as well as this
    // list. After a purge, reloading this list is enough.
    callAndToast(app, "volumes.deleted.restore", json{{"volume_id", id}}, 300s, "restored", [&app, reload] {
      app.refreshAll();
      reload();
    });
  });
  GtkWidget* destroy = named(button("Destroy now", {"destructive-action"}), "Destroy " + name + " now");
  connect(destroy, "clicked", [&app, id, name, reload] {
    // Asks the user to type DESTROY, a stronger check than the plain confirmation, since the purge
    // also removes the restore points.
    typedConfirm(app.win, "Destroy " + name + " now?",
                 "Its data and every restore point are destroyed in the vault. There is no undo after this.",
                 "DESTROY", "Destroy", [&app, id, reload] {
                   callAndToast(app, "volumes.deleted.purge", json{{"volume_id", id}}, 600s, "destroyed", reload);
                 });
  });
  for (GtkWidget* b : {restore, destroy}) addSuffix(r, b);
  return r;
}

void loadDeleted(const DeletedWeak& weak) {
  auto s = weak.lock();
  if (!s) return;  // the user left the page
  load(s, [rpc = s->app.rpc] { return callOn(rpc, "volumes.deleted.list", json(), 60s); },
       [weak](DeletedPage& p, agent::Result<json> r) {
         // False means there is no list to show, and the page is left without a group.
         if (!p.page.settle(r)) return;
         GtkWidget* g = group("");
         const json list = deletedList(*r);
         if (list.empty()) addRow(g, row("Nothing deleted"));
         for (const auto& rec : list) addRow(g, deletedRow(p.app, weak, rec));
         p.page.add(g);
       });
}

}  // namespace

GtkWidget* deletedPage(App& app) {
  auto s = std::make_shared<DeletedPage>(DeletedPage{app, newPage("Deleted volumes", "Recoverable for 30 days")});
  // The view is read before s is moved away; own then makes the view the state's keeper and
  // returns the weak pointer for the first load.
  GtkWidget* view = s->page.view;
  loadDeleted(own(view, std::move(s)));
  return view;
}

namespace {

// State of one method's form. entries keeps the order of the description's params, and desc is a
// copy, so the form does not depend on the list it was opened from.
struct MethodFormPage {
  App& app;
  Page page;
  nlohmann::json desc;
  std::vector<std::pair<std::string, GtkWidget*>> entries;  // path parameter, its row
  GtkWidget* box = nullptr;                                 // the JSON box
  GtkWidget* result = nullptr;
};
using FormWeak = std::weak_ptr<MethodFormPage>;

// The params are finished here, on the main loop; the work gets a copy.
void send(const FormWeak& weak, json params) {
  auto s = weak.lock();
  if (!s) return;
  load(s,
       [rpc = s->app.rpc, name = agent::str(field(s->desc, "name")), params = std::move(params)] {
         return callOn(rpc, name, params, 600s);
       },
       [](MethodFormPage& p, agent::Result<json> r) {
         // Failures go into the same box as answers, marked with "error: ", so the previous answer
         // does not stay behind a failed run.
         setViewText(p.result, r ? answerText(*r) : "error: " + r.error().text());
       });
}

// Nothing is sent until the params have been built without an error, and a destructive method also
// waits for the user's confirmation.
void run(const FormWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  PathValues path;
  for (const auto& [name, entry] : s->entries) path.emplace_back(name, gtk_editable_get_text(GTK_EDITABLE(entry)));
  // Combines the JSON text with the path values. A failure, such as text that does not parse, is
  // shown on the page and ends the run.
  auto params = methodParams(viewText(s->box), path);
  if (!params) {
    s->page.showError(params.error());
    return;
  }
  // Clears the error of an earlier attempt, which would otherwise stay above a run that went
  // through.
  s->page.showError(std::nullopt);
  if (!destructive(s->desc)) {
    send(weak, std::move(*params));
    return;
  }
  const std::string name = agent::str(field(s->desc, "name"));
  // The finished params move into the dialog's callback: what runs is what was in the form at the
  // click, even if the form changes afterwards.
  confirm(s->app.win, "Run " + name + "?",
          "This operation removes or destroys something. The API's own safeguards still apply.", "Run", true,
          [weak, p = std::move(*params)] { send(weak, p); });
}

GtkWidget* consoleGroup(App& app, const MethodGroup& mg) {
  GtkWidget* g = group(mg.title);
  for (const json& desc : mg.methods) {
    const std::string name = agent::str(field(desc, "name"));
    // desc and name are captured by value, because the groups they come from exist only while the
    // page is being built.
    addRow(g, navRow(name, methodLine(desc), [&app, desc, name] { app.push(methodForm(app, desc), name); }));
  }
  return g;
}

GtkWidget* housekeeping(App& app) {
  GtkWidget* g = group("Housekeeping");
  addRow(g, navRow("Deleted volumes", "Recoverable for 30 days; restore or destroy.",
                   [&app] { app.push(deletedPage(app), "Deleted volumes"); }));
  GtkWidget* rediscover =
      actionRow("Rediscover", "Ask the vault for volumes this account owns that the list does not show.", "Rediscover",
                [&app] {
                  callAndToast(app, "volumes.rediscover", json(), 300s, "rediscovered", [&app] { app.refreshAll(); });
                });
  // The visible label says only "Rediscover"; the accessible name adds what is looked for.
  named(adw_action_row_get_activatable_widget(ADW_ACTION_ROW(rediscover)), "Rediscover volumes");
  addRow(g, rediscover);
  addRow(g, navRow("Object stores", "Bring your own S3-compatible store.",
                   [&app] { app.push(storesPage(app), "Object stores"); }));
  return g;
}

struct AdvancedPage {
  App& app;
  Page page;
};

}  // namespace

GtkWidget* methodForm(App& app, const json& desc) {
  const std::string name = agent::str(field(desc, "name"));
  auto s = std::make_shared<MethodFormPage>(MethodFormPage{app, newPage(name, methodLine(desc)), desc, {}, nullptr, nullptr});
  GtkWidget* params = group("Parameters",
                            "Path parameters by name; anything else as JSON (query for GET/DELETE, body for POST).");
  const json& names = field(desc, "params");
  // A description without a params array gives a form with just the JSON box.
  if (names.is_array()) {
    for (const json& n : names) {
      GtkWidget* e = entryRow(agent::str(n));
      // The parameter's name is stored beside its row, so run can pair each typed value with the
      // name it belongs to.
      s->entries.emplace_back(agent::str(n), e);
      addRow(params, e);
    }
  }
  // The box grows with what is typed, from a height of 90. Its lines do not
  // wrap but scroll: a pasted line of a megabyte would keep text layout
  // wrapping it for minutes.
  s->box = textView("{}", {.editable = true});
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(viewOf(s->box)), GTK_WRAP_NONE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s->box), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(viewOf(s->box), -1, 90);
  named(viewOf(s->box), "JSON parameters");
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_child(GTK_FRAME(frame), s->box);
  gtk_widget_set_margin_top(frame, 8);
  addRow(params, frame);

  GtkWidget* result = group("Result");
  GtkWidget* runButton = named(button("Run", {"suggested-action"}), "Run " + name);
  gtk_widget_set_halign(runButton, GTK_ALIGN_START);
  s->result = textView("", {.height = 260});
  named(viewOf(s->result), "Answer");
  gtk_widget_set_margin_top(s->result, 8);
  addRow(result, runButton);
  addRow(result, s->result);
  s->page.add(params);
  s->page.add(result);

  // Read before s is moved into the view; the button is connected last, since it needs the weak
  // pointer that own returns.
  GtkWidget* view = s->page.view;
  FormWeak weak = own(view, std::move(s));
  connect(runButton, "clicked", [weak] { run(weak); });
  return view;
}

GtkWidget* advancedPage(App& app) {
  auto s = std::make_shared<AdvancedPage>(
      AdvancedPage{app, newPage("Advanced", edition::CommandText("Every operation, as the zorva command sees it"))});
  GtkWidget* view = s->page.view;
  // Passes a copy of the pointer, not a move, because load still needs s on the next line.
  own(view, s);
  load(s, [rpc = app.rpc] { return callOn(rpc, "methods.list", json(), 10s); },
       [](AdvancedPage& p, agent::Result<json> r) {
         // Appearance and housekeeping are added only after this check as well, so they too wait
         // for the method list.
         if (!p.page.settle(r)) return;
         App& a = p.app;
         p.page.add(a.appearanceGroup());
         p.page.add(housekeeping(a));
         // is_admin is read when the list arrives, not when the page is opened, and it goes into
         // the choice of groups.
         for (const auto& mg : consoleGroups(*r, flag(a.st.auth, "is_admin"))) p.page.add(consoleGroup(a, mg));
       });
  return view;
}

}  // namespace gui
