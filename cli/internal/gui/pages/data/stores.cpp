#include "gui/pages/data/stores.h"

#include <adwaita.h>

#include <memory>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/storeform.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The open form's rows.
struct FormRows {
  GtkWidget *name = nullptr, *provider = nullptr, *region = nullptr, *endpoint = nullptr, *bucket = nullptr,
            *access = nullptr, *secret = nullptr;
};

struct StoresPage {
  App& app;
  Page page;
  bool formOpen = false;
  FormRows form;
};
using StoresWeak = std::weak_ptr<StoresPage>;

void loadStores(const StoresWeak& weak);

// Names an action row's button for a screen reader, where its label alone
// ("Open", "Add") does not say what it does.
void nameButton(GtkWidget* actionRow, std::string_view name) {
  named(adw_action_row_get_activatable_widget(ADW_ACTION_ROW(actionRow)), name);
}

std::string textOf(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

GtkWidget* storeRow(App& app, const StoresWeak& weak, const json& store) {
  const std::string name = agent::str(field(store, "name"));
  const int64_t id = agent::num(field(store, "id"));
  GtkWidget* r = row(name, storeSubtitle(store));
  // Every store has one: a screen reader says whose.
  GtkWidget* remove = named(button("Remove"), "Remove store " + name);
  connect(remove, "clicked", [&app, weak, id, name] {
    confirm(app.win, "Remove store " + name + "?", "Only a store no volume uses can be removed.", "Remove", true,
            [&app, weak, id] {
              callAndToast(app, "stores.delete", json{{"store_id", id}}, 120s, "removed", [weak] { loadStores(weak); });
            });
  });
  addSuffix(r, remove);
  return r;
}

// The secret is read from its entry here, handed to the work as part of
// the params and kept nowhere else.
void add(const StoresWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  const FormRows& f = s->form;
  StoreForm typed{textOf(f.name), textOf(f.endpoint), textOf(f.region),
                  textOf(f.bucket), textOf(f.access), textOf(f.secret)};
  typed.provider = static_cast<int>(adw_combo_row_get_selected(ADW_COMBO_ROW(f.provider)));
  json params = storeParams(typed);
  auto rpc = s->app.rpc;
  async(
      s->page.view,
      [rpc, params = std::move(params)]() -> agent::Result<json> {
        auto probed = callOn(rpc, "stores.probe", params, 120s);
        if (!probed) return probed.error();
        return callOn(rpc, "stores.create", params, 120s);
      },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        if (!r) {
          held->page.showError(r.error());  // the form stays as typed
          return;
        }
        held->app.toastf("store added");
        held->formOpen = false;
        loadStores(weak);
      });
}

GtkWidget* addForm(StoresPage& s, const StoresWeak& weak) {
  GtkWidget* g = group("Add a store");
  App& app = s.app;
  GtkWidget* guide = actionRow("Amazon S3 setup guide",
                               "Bucket type, ownership, versioning, Object Lock, encryption, the two identities", "Open",
                               [&app] { openInFiles(storeGuideAddress(agent::str(field(app.st.auth, "api")))); });
  nameButton(guide, "Open the Amazon S3 setup guide");
  addRow(g, guide);
  FormRows& f = s.form;
  std::vector<std::string> shown;
  for (const auto& p : storeProviders()) shown.emplace_back(p.shown);
  f.name = entryRow("Name");
  f.provider = comboRow("Provider", shown, 0);
  // The chosen provider shows whole as the row's subtitle: beside the title
  // the row would cut it short.
  adw_combo_row_set_use_subtitle(ADW_COMBO_ROW(f.provider), TRUE);
  // The row writes the subtitle when the choice changes; the first one is
  // written here.
  adw_action_row_set_subtitle(ADW_ACTION_ROW(f.provider), shown[0].c_str());
  f.region = entryRow("Region", "us-east-1");
  f.endpoint = entryRow("Endpoint", kDefaultEndpoint);
  f.bucket = entryRow("Bucket");
  f.access = entryRow("Access key");
  f.secret = adw_password_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(f.secret), "Secret key");
  for (GtkWidget* r : {f.name, f.provider, f.region, f.endpoint, f.bucket, f.access, f.secret}) addRow(g, r);
  GtkWidget* probe = actionRow("Probe, then add", "The store is tested first; nothing is saved when the probe fails.",
                               "Add", [weak] { add(weak); });
  nameButton(probe, "Probe the store, then add it");
  GtkWidget* cancel = actionRow("Not now", "Close the form; nothing is saved", "Cancel", [weak] {
    if (auto held = weak.lock()) {
      held->formOpen = false;
      loadStores(weak);
    }
  });
  nameButton(cancel, "Close the form without adding");
  addRow(g, probe);
  addRow(g, cancel);
  return g;
}

void render(StoresPage& s, const StoresWeak& weak, const json& answer) {
  const Page& page = s.page;
  page.clear();
  s.form = {};
  GtkWidget* g = group("Stores");
  const json list = storeList(answer);
  for (const json& store : list) addRow(g, storeRow(s.app, weak, store));
  if (list.empty()) addRow(g, row("No stores of your own", "Volumes use Lumvane's vault."));
  if (!s.formOpen) {
    addRow(g, actionRow("Add a store", "An AWS S3 bucket or any S3-compatible store", "+ Add a store", [weak] {
             if (auto held = weak.lock()) {
               held->formOpen = true;
               loadStores(weak);
             }
           }));
  }
  page.add(g);
  if (s.formOpen) page.add(addForm(s, weak));
}

void loadStores(const StoresWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  load(s, [rpc = s->app.rpc] { return callOn(rpc, "stores.list", json(), 60s); },
       [weak](StoresPage& p, agent::Result<json> r) {
         // Not settle: once shown, the banner stays until the page is built
         // anew, and a later list does not hide it.
         if (!r) {
           p.page.clear();
           p.form = {};
           p.page.showError(r.error());
           return;
         }
         render(p, weak, *r);
       });
}

}  // namespace

GtkWidget* storesPage(App& app) {
  auto s = std::make_shared<StoresPage>(
      StoresPage{app, newPage("Storage", "Your own S3 stores: AWS or any S3-compatible"), false, {}});
  GtkWidget* view = s->page.view;
  loadStores(own(view, std::move(s)));
  return view;
}

}  // namespace gui
