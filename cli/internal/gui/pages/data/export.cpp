#include "gui/pages/data/export.h"

#include <adwaita.h>

#include <string>
#include <vector>

#include "agent/agent.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/exportorder.h"
#include "gui/core/exporttexts.h"
#include "gui/core/theme.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The reload wait while a copy is being prepared: one for the whole program,
// shared by every data-copy page. The newest page that finds a copy being
// prepared takes it over, so showing the section anew never leaves the new
// page without reloads when the old page goes.
struct ReloadWait {
  bool pending = false;
  std::chrono::milliseconds delay = 10s;
  Owner owner;
  std::shared_ptr<OrderTable> orders;
  std::function<void()> render;
};

ReloadWait& reloadWait(App& app) { return *sharedBy<ReloadWait>(app.life.get()); }

struct ExportPage {
  ExportPage(App& a, Page p) : app(a), page(p) {}
  App& app;
  Page page;
  int64_t selected = -1;
  std::string delivery = "link";
  std::string region = "US";
  std::string medium;
  std::string address;
  json options = json::array();
  std::shared_ptr<OrderTable> orders = std::make_shared<OrderTable>();
  bool hosted = !edition::SelfHosted();
};
using ExportWeak = std::weak_ptr<ExportPage>;

void render(const ExportWeak& weak);
void loadMediaOptions(const ExportWeak& weak);

std::function<void()> renderer(const ExportWeak& weak) {
  return [weak] { render(weak); };
}

void reload(const ExportWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  loadExports(s->app, Owner(s->page.view), s->orders, renderer(weak));
}

GtkWidget* line() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_add_css_class(box, "kv");
  return box;
}

GtkWidget* column() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(box, TRUE);
  return box;
}

json selectedVolume(const ExportPage& s) {
  const json& vols = s.app.st.vols;
  if (!vols.is_array()) return json::object();
  for (const json& v : vols) {
    if (agent::num(field(v, "id")) == s.selected) return v;
  }
  return json::object();
}

// A re-render from inside a widget's own signal would take that widget away
// under it; the next turn of the main loop is soon enough.
void renderSoon(const ExportWeak& weak) {
  idle([weak] { render(weak); });
}

Card volumesCard(ExportPage& s, const ExportWeak& weak) {
  Card card = newPaddedCard();
  card.append(h2("Volumes"));
  RadioGroup radios;
  for (const json& v : s.app.st.vols) {
    const int64_t id = agent::num(field(v, "id"));
    const std::string name = agent::str(field(v, "name"));
    GtkWidget* l = line();
    if (inOwnStore(v)) {
      append(l, oneLine(label(name)));
      append(l, muted(ownStoreNote(s.hosted)));
      card.append(l);
      continue;
    }
    GtkWidget* radio = radios.add(name, id == s.selected);
    connect(radio, "toggled", [weak, id](GtkCheckButton* b) {
      auto held = weak.lock();
      if (!held || !gtk_check_button_get_active(b) || held->selected == id) return;
      held->selected = id;
      renderSoon(weak);
      if (held->hosted) loadMediaOptions(weak);
    });
    append(l, radio);
    if (agent::str(field(v, "encryption")) == "customer") append(l, muted("· encrypted"));
    append(l, spacer());
    append(l, mono(agent::GiB(agent::num(field(v, "size_bytes"))), {"muted"}));
    card.append(l);
  }
  return card;
}

constexpr char kLinkText[] =
    "Ready within the hour for most volumes. The link works for 48 hours; an encrypted volume's copy opens with its "
    "key file.";

GtkWidget* tile(ExportPage& s, const ExportWeak& weak, const char* value, const char* title, const char* text) {
  Card t = newPaddedCard(s.delivery == value ? Classes{"selected"} : Classes{});
  gtk_box_set_spacing(GTK_BOX(t.box), 4);
  gtk_widget_set_hexpand(t.box, TRUE);
  t.append(h2(title));
  t.append(muted(text));
  auto choose = [weak, value = std::string(value)] {
    auto held = weak.lock();
    if (!held) return;
    held->delivery = value;
    renderSoon(weak);
  };
  onPress(t.box, choose);
  // Reachable from the keyboard too: focusable, Enter or Space choose it.
  gtk_widget_set_focusable(t.box, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(t.box), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
  GtkEventController* keys = gtk_event_controller_key_new();
  connect(keys, "key-pressed", [choose](GtkEventControllerKey*, guint key) {
    if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space) return false;
    choose();
    return true;
  });
  gtk_widget_add_controller(t.box, keys);
  return t;
}

void mediaChoice(ExportPage& s, const ExportWeak& weak, const Card& card) {
  std::vector<std::string> shown;
  int current = -1;
  for (size_t i = 0; i < std::size(kRegions); ++i) {
    shown.emplace_back(kRegions[i].shown);
    if (s.region == kRegions[i].code) current = static_cast<int>(i);
  }
  GtkWidget* regions = dropdown(shown, current);
  gtk_accessible_update_property(GTK_ACCESSIBLE(regions), GTK_ACCESSIBLE_PROPERTY_LABEL, "Ship to", -1);
  connect(regions, "notify::selected", [weak](GtkDropDown* d) {
    auto held = weak.lock();
    const guint i = gtk_drop_down_get_selected(d);
    if (!held || i >= std::size(kRegions) || held->region == kRegions[i].code) return;
    held->region = kRegions[i].code;
    loadMediaOptions(weak);
  });
  card.append(hrow({oneLine(label("Ship to", {"caption-strong"})), regions}));
  if (s.options.empty()) card.append(muted("Loading the options…"));
  RadioGroup radios;
  for (const json& o : s.options) {
    const std::string medium = agent::str(field(o, "medium"));
    std::string name = agent::str(field(o, "name"));
    const int64_t units = agent::num(field(o, "units"));
    if (units > 1) name += " × " + std::to_string(units);
    GtkWidget* l = line();
    GtkWidget* radio = radios.add("", medium == s.medium);
    gtk_accessible_update_property(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    connect(radio, "toggled", [weak, medium](GtkCheckButton* b) {
      auto held = weak.lock();
      if (held && gtk_check_button_get_active(b)) held->medium = medium;
    });
    append(l, radio);
    GtkWidget* col = column();
    append(col, label(name));
    append(col, muted(mediaOptionLine(o)));
    append(l, col);
    append(l, oneLine(mono(agent::str(field(o, "total")))));
    card.append(l);
  }
  card.append(label("Postal address", {"caption-strong"}));
  GtkWidget* entry = gtk_entry_new();
  setEntryText(entry, s.address);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Name, street, city, postcode, country");
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, "Postal address", -1);
  connect(entry, "changed", [weak](GtkEditable* e) {
    if (auto held = weak.lock()) held->address = gtk_editable_get_text(e);
  });
  card.append(entry);
  card.append(s.app.note("The order is confirmed by e-mail with the price above; nothing is charged before that."));
}

void order(const ExportWeak& weak) {
  auto s = weak.lock();
  if (!s || s->selected < 0) return;
  App& app = s->app;
  const int64_t id = s->selected;
  if (s->delivery == "media") {
    if (!shippable(s->medium, s->address)) {
      app.toastf("Pick a medium and give a postal address first.");
      return;
    }
    confirm(app.win, "Order the copy?", "Lumvane confirms the price by e-mail before anything ships.", "Order", false,
            [weak, &app, id] {
              auto held = weak.lock();
              if (!held) return;
              callAndToast(app, "volumes.export.set", mediaOrder(id, held->medium, held->region, held->address), 300s,
                           "Order placed; the confirmation comes by e-mail.", [weak] { reload(weak); });
            });
    return;
  }
  confirm(app.win, "Request a copy?", linkConfirmBody(s->hosted), "Request", false, [weak, &app, id] {
    callAndToast(app, "volumes.export.set", linkOrder(id), 300s, "Copy requested; the vault is packing it.",
                 [weak] { reload(weak); });
  });
}

Card deliveryCard(ExportPage& s, const ExportWeak& weak) {
  Card card = newPaddedCard();
  if (s.hosted) {
    card.append(h2("How should it reach you?"));
    GtkWidget* tiles = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(tiles), TRUE);
    append(tiles, tile(s, weak, "link", "Download", kLinkText));
    append(tiles, tile(s, weak, "media", "Ship it to me",
                       "BD-R XL discs, LTO tape, SSD or hard disk. The price is shown before you confirm."));
    card.append(tiles);
  } else {
    s.delivery = "link";
    card.append(h2("Download"));
    card.append(muted(kLinkText));
  }
  if (s.delivery == "media") mediaChoice(s, weak, card);
  const json vol = selectedVolume(s);
  if (agent::str(field(vol, "encryption")) == "customer") {
    card.append(label(agent::str(field(vol, "name")) +
                          " is encrypted. Its copy opens only with the key kept on this computer. Without it nobody "
                          "can read it, Lumvane included.",
                      {"note"}));
  }
  GtkWidget* go = tall(accentButton(s.delivery == "media" ? "Order the copy" : "Request copy", [weak] { order(weak); }));
  card.append(hrow({spacer(), go}));
  return card;
}

GtkWidget* copyLine(ExportPage& s, const ExportWeak& weak, const std::string& name, int64_t id, const json& d) {
  const std::string state = agent::str(field(d, "state"));
  GtkWidget* l = line();
  GtkWidget* dot = markup(colours::span(state == "ready" ? colours::kCopyReady : colours::kCopyPending, "●"));
  gtk_widget_set_valign(dot, GTK_ALIGN_START);
  append(l, dot);
  GtkWidget* col = column();
  append(col, label(exportTitle(name, d)));
  append(col, muted(exportStateLine(d)));
  const json progress = agent::asMap(field(d, "progress"));
  const json& percent = field(progress, "percent");
  if (state == "preparing" && percent.is_number()) append(col, bar(percent.get<double>() / 100));
  for (const auto& [key, value] : exportDetails(d)) append(col, kv(key, value));
  for (const char* key : {"retrieval_note", "key_note"}) {
    const std::string note = agent::str(field(d, key));
    if (!note.empty()) append(col, muted(note));
  }
  const std::string commands = exportCommands(d);
  if (!commands.empty()) {
    GtkWidget* code = mono(commands, {"codebox"});
    gtk_label_set_selectable(GTK_LABEL(code), TRUE);
    append(col, code);
  }
  append(l, col);
  const std::string link = agent::str(field(d, "link"));
  if (!link.empty()) {
    GtkWidget* open = small(accentButton("Open download", [link] { openInFiles(link); }));
    gtk_widget_set_valign(open, GTK_ALIGN_START);
    append(l, open);
  }
  App& app = s.app;
  GtkWidget* remove = small(dangerButton("Remove", [&app, weak, id] {
    callAndToast(app, "export.remove", json{{"volume_id", id}}, 120s, "copy removed", [weak] { reload(weak); });
  }));
  gtk_widget_set_valign(remove, GTK_ALIGN_START);
  append(l, remove);
  return l;
}

Card recentCard(ExportPage& s, const ExportWeak& weak) {
  Card card = newPaddedCard();
  card.append(h2("Recent copies"));
  bool any = false;
  for (const json& v : s.app.st.vols) {
    const int64_t id = agent::num(field(v, "id"));
    auto it = s.orders->find(id);
    const json d = it == s.orders->end() ? json::object() : it->second;
    const std::string state = agent::str(field(d, "state"));
    if (state.empty() || state == "removed") continue;
    card.append(copyLine(s, weak, agent::str(field(v, "name")), id, d));
    any = true;
  }
  if (!any) card.append(muted("None yet."));
  return card;
}

void render(const ExportWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  const Page& page = s->page;
  page.clear();
  page.add(h1("Get a copy of my data"));
  page.add(s->app.note("A full copy of a volume as it is now, yours to keep outside Lumvane."));
  const json& vols = s->app.st.vols;
  if (!vols.is_array() || vols.empty()) {
    Card none = newPaddedCard();
    none.append(label("No volumes yet."));
    page.add(none);
    return;
  }
  if (s->selected == -1) s->selected = firstVaultVolume(vols);
  page.add(volumesCard(*s, weak));
  page.add(deliveryCard(*s, weak));
  page.add(recentCard(*s, weak));
}

void loadMediaOptions(const ExportWeak& weak) {
  auto s = weak.lock();
  if (!s || !s->hosted || s->selected < 0) return;
  auto rpc = s->app.rpc;
  const json params = {{"volume_id", s->selected}, {"region", s->region}};
  async(
      s->page.view, [rpc, params] { return callOn(rpc, "export.media", params, 60s); },
      [weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held || !r) return;  // no quotes: the page keeps what it had
        held->options = agent::asList(field(agent::asMap(*r), "options"));
        bool known = false;
        for (const json& o : held->options) known = known || agent::str(field(o, "medium")) == held->medium;
        if (!held->options.empty() && !known) held->medium = agent::str(field(held->options[0], "medium"));
        render(weak);
      });
}

}  // namespace

void setExportPollDelay(App& app, std::chrono::milliseconds delay) { reloadWait(app).delay = delay; }

void loadExports(App& app, const Owner& owner, const std::shared_ptr<OrderTable>& orders,
                 std::function<void()> render) {
  std::vector<int64_t> ids;
  if (app.st.vols.is_array()) {
    for (const json& v : app.st.vols) ids.push_back(agent::num(field(v, "id")));
  }
  auto rpc = app.rpc;
  async(
      owner,
      [rpc, ids] {
        OrderTable fresh;
        for (int64_t id : ids) {
          auto r = callOn(rpc, "volumes.export", json{{"volume_id", id}}, 30s);
          if (r) fresh[id] = agent::asMap(std::move(*r));
        }
        return fresh;
      },
      [&app, owner, orders, render](OrderTable fresh) {
        for (auto& [id, d] : fresh) (*orders)[id] = std::move(d);
        render();
        bool preparing = false;
        for (const auto& [id, d] : *orders) preparing = preparing || agent::str(field(d, "state")) == "preparing";
        if (!preparing) return;
        ReloadWait& wait = reloadWait(app);
        wait.owner = owner;
        wait.orders = orders;
        wait.render = render;
        if (wait.pending) return;
        wait.pending = true;
        // Tied to App, not to a page: the page that takes the wait over may
        // be built after this one is gone.
        after(app.owner(), wait.delay, [&app] {
          ReloadWait& w = reloadWait(app);
          w.pending = false;
          if (Ref<GObject> held = w.owner.hold()) loadExports(app, w.owner, w.orders, w.render);
        });
      });
}

GtkWidget* exportPage(App& app) {
  auto s = std::make_shared<ExportPage>(app, newPage("Get a copy of my data"));
  GtkWidget* view = s->page.view;
  ExportWeak weak = own(view, std::move(s));
  render(weak);
  loadMediaOptions(weak);
  reload(weak);
  app.addRefresher(view, renderer(weak));
  return view;
}

}  // namespace gui
