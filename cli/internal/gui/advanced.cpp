/*
 * Shows the deleted volumes and refills the page from the agent. deletedPage gives the shared
 * state to the page's widget and starts loadDeleted, which fetches the list off the main loop and
 * builds a row for each record. A row's buttons call the agent and, on success, run loadDeleted
 * again. Handlers lock a weak pointer first, so an answer that arrives after the page has gone
 * changes nothing.
 */
#include "gui/advanced.h"

#include <adwaita.h>

#include <memory>
#include <string>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/format.h"
#include "gui/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The list is either the answer's "volumes" or the answer itself.
json deletedList(const json& answer) {
  const json& wrapped = field(answer, "volumes");
  if (wrapped.is_array()) return wrapped;
  if (answer.is_array()) return answer;
  // An answer of any other shape counts as an empty list, so the page reads "Nothing deleted"
  // instead of showing an error.
  return json::array();
}

// The page's state, owned by its widget; handlers hold it weakly.
struct DeletedPage {
  App& app;
  Page page;
};
using DeletedWeak = std::weak_ptr<DeletedPage>;

// Declared ahead because the rows it builds call it again to reload.
void loadDeleted(const DeletedWeak& weak);

GtkWidget* deletedRow(App& app, const DeletedWeak& weak, const json& rec) {
  // A record that is not an object becomes an empty one, so the field reads below still have an
  // object to work on.
  const json v = rec.is_object() ? rec : json::object();
  const std::string name = agent::str(field(v, "name"));
  const int64_t id = agent::num(field(v, "id"));
  const std::string subtitle = agent::GiB(agent::num(field(v, "size_bytes"))) + " · deleted " +
                               ago(agent::str(field(v, "deleted_at"))) + " · " +
                               agent::str(field(v, "destroy_after"));
  GtkWidget* r = row(name, subtitle);
  auto reload = [weak] { loadDeleted(weak); };
  GtkWidget* restore = button("Restore");
  connect(restore, "clicked", [&app, id, reload] {
    // A restored volume belongs to the normal list again, so the whole app is refreshed as well as
    // this page; destroying one reloads only this page.
    callAndToast(app, "volumes.deleted.restore", json{{"volume_id", id}}, 300s, "restored", [&app, reload] {
      app.refreshAll();
      reload();
    });
  });
  GtkWidget* destroy = button("Destroy now", {"destructive-action"});
  connect(destroy, "clicked", [&app, id, name, reload] {
    typedConfirm(app.win, "Destroy " + name + " now?",
                 "Its data and every restore point are destroyed in the vault. There is no undo after this.",
                 "DESTROY", "Destroy", [&app, id, reload] {
                   callAndToast(app, "volumes.deleted.purge", json{{"volume_id", id}}, 600s, "destroyed", reload);
                 });
  });
  for (GtkWidget* b : {restore, destroy}) {
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(r), b);
  }
  return r;
}

void loadDeleted(const DeletedWeak& weak) {
  auto s = weak.lock();
  if (!s) return;  // the user left the page
  s->page.busy(true);
  // The worker gets just this copy of the connection and never touches the page state.
  auto rpc = s->app.rpc;
  async(
      s->page.view,
      [rpc]() -> agent::Result<json> {
        if (!rpc) return agent::Error("not connected");
        return rpc->Call("volumes.deleted.list", json(), 60s);
      },
      [weak](agent::Result<json> r) {
        // Locked again because the page may have closed during the call, which can take up to 60
        // s.
        auto held = weak.lock();
        if (!held) return;
        const Page& page = held->page;
        page.busy(false);
        // Clearing comes before showError so that the error is not wiped with the old rows. After
        // a failure the page therefore shows no stale list.
        page.clear();
        page.showError(r);
        if (!r) return;
        GtkWidget* g = group("");
        const json list = deletedList(*r);
        if (list.empty()) adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), row("Nothing deleted"));
        for (const auto& rec : list) adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), deletedRow(held->app, weak, rec));
        page.add(g);
      });
}

}  // namespace

GtkWidget* deletedPage(App& app) {
  auto s = std::make_shared<DeletedPage>(DeletedPage{app, newPage("Deleted volumes", "Recoverable for 30 days")});
  GtkWidget* view = s->page.view;
  // The widget takes over the state here, and loadDeleted receives only the weak handle. The view
  // was read beforehand because s is given away.
  loadDeleted(own(view, std::move(s)));
  return view;
}

}  // namespace gui
