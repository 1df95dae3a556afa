#include "gui/pages/volumes/volumes.h"

#include <chrono>
#include <memory>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/volstate.h"
#include "gui/core/volumetexts.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/pages/volumes/volsection.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/fold.h"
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
  GtkWidget* usageCell = nullptr;  // holds the usage label while there is one
  GtkWidget* usage = nullptr;      // null while there is no usage to show
  GtkWidget* appliance = nullptr;
  GtkWidget* last = nullptr;
  std::string applianceCls, lastCls;  // the state class each shows
  std::string spoken;                 // the row's name for a screen reader
};

// The list's cells line up as columns from row to row: on one line while
// they fit; else the name over the mount point and the appliance line over
// the last cell; narrower still, the usage under the mount point too.
ColumnRows volumeColumns() {
  return ColumnRows(14, 2, {{{0}, {1}, {2}, {3}, {4}, {5}}, {{0}, {1, 2}, {3}, {4, 5}}, {{0}, {1, 2, 3}, {4, 5}}},
                    2);
}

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
  ColumnRows columns = volumeColumns();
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

// A cell whose text the row's name already says.
GtkWidget* unspoken(GtkWidget* cell) {
  gtk_accessible_update_state(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  return cell;
}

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
    named(remove, "Remove " + container);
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

void markSelected(const Row& r, bool selected) {
  if (selected == static_cast<bool>(gtk_widget_has_css_class(r.box, "selected"))) return;
  if (selected) {
    gtk_widget_add_css_class(r.box, "selected");
  } else {
    gtk_widget_remove_css_class(r.box, "selected");
  }
  gtk_accessible_update_state(GTK_ACCESSIBLE(r.box), GTK_ACCESSIBLE_STATE_SELECTED, selected, -1);
}

void speak(Row& r, const VolumeRowCells& cells) {
  std::string spoken = volumeRowName(cells);
  if (spoken == r.spoken) return;
  r.spoken = std::move(spoken);
  named(r.box, r.spoken);
}

// Writes what the row shows now into its cells.
void updateRow(const ListState& ls, Row& r, const json& vol, const MountPoints& mounts) {
  const VolumeRowCells cells = volumeRowCells(ls.app->st, vol, mounts);
  setText(r.proto, cells.proto);
  setText(r.name, cells.name);
  setText(r.where, cells.where);
  if (cells.usage.empty() && r.usage) {
    gtk_box_remove(GTK_BOX(r.usageCell), r.usage);
    r.usage = nullptr;
  } else if (!cells.usage.empty() && !r.usage) {
    r.usage = unspoken(plainLabel(cells.usage, {"mono", "muted"}));
    gtk_box_append(GTK_BOX(r.usageCell), r.usage);
  } else if (r.usage) {
    setText(r.usage, cells.usage);
  }
  setState(r.appliance, r.applianceCls, cells.appliance);
  setState(r.last, r.lastCls, cells.last);
  speak(r, cells);
}

void select(const std::shared_ptr<ListState>& ls, int64_t id);

// A row is one item of the list for a screen reader, named by all its cells
// say; it takes focus, and Enter or Space selects it as a click does.
Row volumeRow(const std::shared_ptr<ListState>& ls, const json& vol, const MountPoints& mounts) {
  const VolumeRowCells cells = volumeRowCells(ls->app->st, vol, mounts);
  Row r;
  r.id = num(field(vol, "id"));
  GtkWidget* row = r.box = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                                   14, "accessible-role", GTK_ACCESSIBLE_ROLE_LIST_ITEM, nullptr));
  gtk_widget_add_css_class(row, "vrow");
  auto add = [row](GtkWidget* cell) { gtk_box_append(GTK_BOX(row), unspoken(cell)); };

  add(r.proto = pill(cells.proto));
  GtkWidget* name = r.name = plainLabel(cells.name, {});
  gtk_widget_set_size_request(name, 150, -1);
  add(name);
  GtkWidget* where = r.where = plainLabel(cells.where, {"mono", "muted"});
  gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_width_chars(GTK_LABEL(where), 16);  // never squeezed to a few letters by the cells beside it
  gtk_widget_set_hexpand(where, TRUE);
  add(where);
  // The usage cell keeps its column also in rows that show no usage.
  add(r.usageCell = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  if (!cells.usage.empty()) {
    r.usage = unspoken(plainLabel(cells.usage, {"mono", "muted"}));
    gtk_box_append(GTK_BOX(r.usageCell), r.usage);
  }
  r.appliance = plainLabel(cells.appliance.text, {cells.appliance.cls});
  r.applianceCls = cells.appliance.cls;
  add(r.appliance);
  GtkWidget* lastCell = r.last = plainLabel(cells.last.text, {cells.last.cls});
  r.lastCls = cells.last.cls;
  gtk_widget_set_halign(lastCell, GTK_ALIGN_END);
  gtk_label_set_xalign(GTK_LABEL(lastCell), 1);
  add(lastCell);
  ls->columns.adopt(row);

  r.spoken = volumeRowName(cells);
  activatable(row, r.spoken, [weak = ListWeak(ls), id = r.id] {
    if (auto held = weak.lock()) select(held, id);
  });
  gtk_accessible_update_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_SELECTED, FALSE, -1);
  markSelected(r, r.id == ls->selected);
  return r;
}

// The card that holds the rows: a list for a screen reader.
GtkWidget* listCard() {
  GtkWidget* list = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "accessible-role",
                                            GTK_ACCESSIBLE_ROLE_LIST, nullptr));
  gtk_widget_add_css_class(list, "card");
  named(list, "Volumes");
  return list;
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
    markSelected(r, r.id == ls->selected);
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
  for (const Row& r : ls->rows) markSelected(r, r.id == id);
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
    ls->list = listCard();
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
  gtk_widget_set_tooltip_text(named(add, "New volume"), "New volume");
  adw_header_bar_pack_start(page.header, add);
  GtkWidget* refresh = iconButton("io.lumvane.view-refresh-symbolic", [&app] { app.refreshAll(); });
  gtk_widget_set_tooltip_text(named(refresh, "Refresh"), "Refresh");
  adw_header_bar_pack_end(page.header, refresh);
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
