#include "gui/pages/volumes/volumes.h"

#include <chrono>
#include <memory>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/volstate.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/pages/volumes/volsection.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One row of the list and the widgets a refresh writes into.
struct Row {
  int64_t id = 0;
  GtkWidget* box = nullptr;
  GtkWidget* proto = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* where = nullptr;
  GtkWidget* usage = nullptr;  // null while there is no usage to show
  GtkWidget* appliance = nullptr;
  GtkWidget* last = nullptr;
  std::string applianceCls, lastCls;  // the state class each shows
};

// A section on show and the volume it is for.
struct Shown {
  int64_t id = 0;
  VolumeSection section;
};

// The page's state, owned by its widget; handlers hold it weakly. A
// refresh writes into the widgets it has, so that a click, a focus or a
// scroll position survives it.
struct ListState : std::enable_shared_from_this<ListState> {
  App* app = nullptr;
  Page page;
  int64_t selected = -1;
  json orphans = json::array();
  GtkWidget* top = nullptr;          // the "This computer" row
  GtkWidget* orphanCard = nullptr;   // null without orphans
  GtkWidget* firstCard = nullptr;    // "Create the first volume", null while there are volumes
  GtkWidget* list = nullptr;         // the card of rows, null without volumes
  std::vector<Row> rows;             // in list order
  std::vector<Shown> sections;       // of the selected volume, in list order
};
using ListWeak = std::weak_ptr<ListState>;

void renderVolumes(const std::shared_ptr<ListState>& ls);
void showOrphans(const std::shared_ptr<ListState>& ls);


// A failed load keeps the list it had, with no message: orphans are a side
// note, not what the page is for.
void loadOrphans(const std::shared_ptr<ListState>& ls) {
  auto rpc = ls->app->rpc;
  if (!rpc) return;
  // The page's widget owns the state, and done runs only while it lives.
  async(ls->page.view, [rpc] { return rpc->Call("appliance.orphans", json::object(), 30s); },
        [&held = *ls](agent::Result<json> r) {
          if (!r) return;
          json orphans = agent::asList(std::move(*r));
          if (orphans == held.orphans) return;
          held.orphans = std::move(orphans);
          showOrphans(held.shared_from_this());
        });
}

void removeOrphan(const std::shared_ptr<ListState>& ls, const std::string& container) {
  App& app = *ls->app;
  ListWeak weak = ls;
  confirm(app.win, "Remove " + container + "?",
          "Its volume is not in this account. The appliance is stopped patiently (its last writes reach the "
          "vault) and removed from this computer; its cached state stays.",
          "Remove", true, [&app, weak, container] {
            app.toastf("Stopping %s…", container.c_str());
            callAndToast(app, "appliance.remove", {{"container", container}}, 3900s, container + " removed",
                         [&app, weak] {
                           if (auto held = weak.lock()) loadOrphans(held);
                           app.refreshAll();
                         });
          });
}

GtkWidget* plainLabel(const std::string& text, const Classes& classes) { return oneLine(label(text, classes)); }

GtkWidget* orphanCard(const std::shared_ptr<ListState>& ls) {
  Card card = newPaddedCard();
  card.append(h2("Appliances with no volume in this account"));
  card.append(ls->app->note(
      "Left behind by a delete from the dashboard, the CLI, another computer or an older app (or another "
      "account's). They keep their ports, so a new volume given one of them cannot start. Remove stops each "
      "patiently: its last writes reach the vault first."));
  for (const json& o : ls->orphans) {
    const std::string container = str(field(o, "container"));
    GtkWidget* remove = dangerButton("Remove", [weak = std::weak_ptr<ListState>(ls), container] {
      if (auto held = weak.lock()) removeOrphan(held, container);
    });
    gtk_widget_add_css_class(remove, "small");
    // Unwrapped: a wrapping label in a row asks for almost no width and
    // breaks after every word.
    GtkWidget* state = plainLabel(orphanLine(o), {"muted"});
    gtk_label_set_ellipsize(GTK_LABEL(state), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(state, TRUE);
    card.append(hrow({plainLabel(container, {"mono"}), state, remove}));
  }
  return card;
}

// A state cell: its text, and its state class in place of the one it had.
void setState(GtkWidget* l, std::string& shownCls, const StateText& s) {
  setText(l, s.text);
  if (s.cls == shownCls) return;
  if (!shownCls.empty()) gtk_widget_remove_css_class(l, shownCls.c_str());
  if (!s.cls.empty()) gtk_widget_add_css_class(l, s.cls.c_str());
  shownCls = s.cls;
}

StateText lastCellOf(const State& st, const json& vol) {
  const json resize = resizeOf(st, vol);
  return resizeRunning(resize) ? StateText{resizeCell(resize), "state-warn"} : offsiteState(st, vol);
}

// Writes what the row shows now into its cells.
void updateRow(const ListState& ls, Row& r, const json& vol, const MountPoints& mounts) {
  const State& st = ls.app->st;
  setText(r.proto, protoLabel(str(field(vol, "presentation_type"))));
  setText(r.name, str(field(vol, "name")));
  setText(r.where, whereIs(mounts, vol));
  const std::string usage = usageText(st, vol);
  if (usage.empty() && r.usage) {
    gtk_box_remove(GTK_BOX(r.box), r.usage);
    r.usage = nullptr;
  } else if (!usage.empty() && !r.usage) {
    r.usage = plainLabel(usage, {"mono", "muted"});
    gtk_box_insert_child_after(GTK_BOX(r.box), r.usage, r.where);
  } else if (r.usage) {
    setText(r.usage, usage);
  }
  setState(r.appliance, r.applianceCls, applianceState(st, vol));
  setState(r.last, r.lastCls, lastCellOf(st, vol));
}

void select(const std::shared_ptr<ListState>& ls, int64_t id);

Row volumeRow(const std::shared_ptr<ListState>& ls, const json& vol, const MountPoints& mounts) {
  const State& st = ls->app->st;
  Row r;
  r.id = num(field(vol, "id"));
  GtkWidget* row = r.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  gtk_widget_add_css_class(row, "vrow");
  if (r.id == ls->selected) gtk_widget_add_css_class(row, "selected");

  r.proto = pill(protoLabel(str(field(vol, "presentation_type"))));
  gtk_box_append(GTK_BOX(row), r.proto);
  GtkWidget* name = r.name = plainLabel(str(field(vol, "name")), {});
  gtk_widget_set_size_request(name, 150, -1);
  gtk_box_append(GTK_BOX(row), name);
  GtkWidget* where = r.where = plainLabel(whereIs(mounts, vol), {"mono", "muted"});
  gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_width_chars(GTK_LABEL(where), 16);  // never squeezed to a few letters by the cells beside it
  gtk_widget_set_hexpand(where, TRUE);
  gtk_box_append(GTK_BOX(row), where);
  if (std::string usage = usageText(st, vol); !usage.empty()) {
    r.usage = plainLabel(usage, {"mono", "muted"});
    gtk_box_append(GTK_BOX(row), r.usage);
  }
  const StateText appliance = applianceState(st, vol);
  r.appliance = plainLabel(appliance.text, {appliance.cls});
  r.applianceCls = appliance.cls;
  gtk_box_append(GTK_BOX(row), r.appliance);
  const StateText last = lastCellOf(st, vol);
  GtkWidget* lastCell = r.last = plainLabel(last.text, {last.cls});
  r.lastCls = last.cls;
  gtk_widget_set_halign(lastCell, GTK_ALIGN_END);
  gtk_label_set_xalign(GTK_LABEL(lastCell), 1);
  gtk_box_append(GTK_BOX(row), lastCell);

  onPress(row, [weak = ListWeak(ls), id = r.id] {
    if (auto held = weak.lock()) select(held, id);
  });
  return r;
}

// Puts w into the body right after prev (first when prev is null).
void placeAfter(const Page& page, GtkWidget* w, GtkWidget* prev) {
  if (gtk_widget_get_parent(w) == GTK_WIDGET(page.body)) {
    gtk_box_reorder_child_after(page.body, w, prev);
  } else {
    gtk_box_insert_child_after(page.body, w, prev);
  }
}

void drop(const Page& page, GtkWidget*& w) {
  if (w) gtk_box_remove(page.body, w);
  w = nullptr;
}

void showOrphans(const std::shared_ptr<ListState>& ls) {
  const Page& page = ls->page;
  drop(page, ls->orphanCard);
  if (ls->orphans.empty()) return;
  ls->orphanCard = orphanCard(ls);
  placeAfter(page, ls->orphanCard, ls->top);
}

// The rows by volume id, kept, made or dropped, in the order of vols.
void renderRows(const std::shared_ptr<ListState>& ls, const json& vols) {
  std::vector<Row> old = std::move(ls->rows);
  std::vector<bool> used(old.size(), false);
  ls->rows.clear();
  // Read once: every row asks where its volume is mounted.
  const MountPoints mounts = mountPoints(ls->app->st);
  GtkWidget* prev = nullptr;
  for (const json& v : vols) {
    const int64_t id = num(field(v, "id"));
    size_t at = 0;
    while (at < old.size() && (used[at] || old[at].id != id)) ++at;
    Row r;
    if (at < old.size()) {
      used[at] = true;
      r = old[at];
      updateRow(*ls, r, v, mounts);
    } else {
      r = volumeRow(ls, v, mounts);
    }
    if (gtk_widget_get_parent(r.box) == ls->list) {
      if (gtk_widget_get_prev_sibling(r.box) != prev) gtk_box_reorder_child_after(GTK_BOX(ls->list), r.box, prev);
    } else {
      gtk_box_insert_child_after(GTK_BOX(ls->list), r.box, prev);
    }
    if ((r.id == ls->selected) != static_cast<bool>(gtk_widget_has_css_class(r.box, "selected"))) {
      if (r.id == ls->selected) {
        gtk_widget_add_css_class(r.box, "selected");
      } else {
        gtk_widget_remove_css_class(r.box, "selected");
      }
    }
    prev = r.box;
    ls->rows.push_back(r);
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (!used[i]) gtk_box_remove(GTK_BOX(ls->list), old[i].box);
  }
}

// The sections of the selected volume: each kept while it would be built
// the same, otherwise built anew in its place.
void renderSections(const std::shared_ptr<ListState>& ls, const json& vols) {
  App& app = *ls->app;
  const Page& page = ls->page;
  std::vector<Shown> old = std::move(ls->sections);
  ls->sections.clear();
  GtkWidget* prev = ls->list;
  size_t next = 0;
  for (const json& v : vols) {
    if (num(field(v, "id")) != ls->selected) continue;
    if (next < old.size() && old[next].id == ls->selected && old[next].section.refresh(v)) {
      ls->sections.push_back(std::move(old[next++]));
    } else {
      // A copy: the section keeps the record it was built from.
      Shown fresh{ls->selected, volumeSectionOf(app, json(v))};
      gtk_box_insert_child_after(page.body, fresh.section.widget, prev);
      if (next < old.size()) gtk_box_remove(page.body, old[next++].section.widget);
      ls->sections.push_back(std::move(fresh));
    }
    prev = ls->sections.back().section.widget;
  }
  for (; next < old.size(); ++next) gtk_box_remove(page.body, old[next].section.widget);
}

void select(const std::shared_ptr<ListState>& ls, int64_t id) {
  if (id == ls->selected) return;
  ls->selected = id;
  for (const Row& r : ls->rows) {
    if (r.id == id) {
      gtk_widget_add_css_class(r.box, "selected");
    } else {
      gtk_widget_remove_css_class(r.box, "selected");
    }
  }
  renderSections(ls, ls->app->st.vols);
}

void renderVolumes(const std::shared_ptr<ListState>& ls) {
  App& app = *ls->app;
  const Page& page = ls->page;
  GtkWidget* above = ls->orphanCard ? ls->orphanCard : ls->top;
  const json& vols = app.st.vols;
  if (!vols.is_array() || vols.empty()) {
    drop(page, ls->list);
    ls->rows.clear();
    for (const Shown& s : ls->sections) gtk_box_remove(page.body, s.section.widget);
    ls->sections.clear();
    if (ls->firstCard) return;
    Card card = newPaddedCard();
    card.append(label("A volume is a drive on this computer whose every second is kept offsite."));
    GtkWidget* first = accentButton("Create the first volume", [&app] { openNewVolume(app); });
    gtk_widget_set_halign(first, GTK_ALIGN_START);
    card.append(first);
    ls->firstCard = card;
    placeAfter(page, ls->firstCard, above);
    return;
  }
  drop(page, ls->firstCard);
  if (ls->selected < 0) ls->selected = num(field(vols.front(), "id"));
  if (!ls->list) {
    ls->list = newCard();
    placeAfter(page, ls->list, above);
  }
  renderRows(ls, vols);
  renderSections(ls, vols);
}

GtkWidget* iconButton(const char* icon, std::function<void()> onClick) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon);
  connect(b, "clicked", std::move(onClick));
  return b;
}

}  // namespace

GtkWidget* volumesPage(App& app) {
  auto ls = std::make_shared<ListState>();
  ls->app = &app;
  ls->page = newPage("Volumes", "");
  const Page& page = ls->page;

  GtkWidget* add = iconButton("io.lumvane.list-add-symbolic", [&app] { openNewVolume(app); });
  gtk_widget_set_tooltip_text(add, "New volume");
  adw_header_bar_pack_start(page.header, add);
  adw_header_bar_pack_end(page.header, iconButton("io.lumvane.view-refresh-symbolic", [&app] { app.refreshAll(); }));
  ls->top = hrow({h1("This computer"), spacer(), accentButton("+ New volume", [&app] { openNewVolume(app); })});
  page.add(ls->top);

  // The page's widget keeps the list state; everything else holds it weakly.
  ListWeak weak = own(page.view, ls);
  renderVolumes(ls);
  loadOrphans(ls);
  app.addRefresher(page.view, [weak] {
    if (auto held = weak.lock()) renderVolumes(held);
  });
  return page.view;
}

}  // namespace gui
