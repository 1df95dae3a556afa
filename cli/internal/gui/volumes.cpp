/*
 * Draws the list of volumes with the selected one's section under it, all from one shared state
 * object. volumesPage makes that state, ties its life to the page's widget, draws once from what
 * the app already holds and then asks the agent for orphans. A press on a row, an orphan answer or
 * an app refresh later leads back to renderVolumes, which empties the body and builds it anew. So
 * what must survive a redraw belongs in the state, and no handler may count on a widget inside the
 * body still being there.
 */
#include "gui/volumes.h"

#include <chrono>
#include <memory>

#include "agent/agent.h"
#include "agent/rpc.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/newvolume.h"
#include "gui/volsection.h"
#include "gui/volstate.h"
#include "gui/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What the page remembers between rebuilds. It hangs off the page's widget,
// and the handlers hold it weakly so the widget alone decides its life.
struct ListState {
  // Not owned. volumesPage sets it before the first render, and the functions below use it without
  // a null check.
  App* app = nullptr;
  Page page;
  // Below zero means nothing was chosen yet; renderVolumes then takes the first volume's id. It
  // holds an id and not a position, so a reordered list keeps the choice.
  int64_t selected = -1;
  // Starts as an empty array, so the first render, before the agent has answered, shows no orphan
  // card.
  json orphans = json::array();
};

void renderVolumes(const std::shared_ptr<ListState>& ls);

void pushNewVolume(App& app) { app.push(newVolumePage(app), "New volume"); }

// Rebuilds once the current signal has returned: a click must not tear down
// the row whose gesture is still reporting it.
void renderLater(const std::weak_ptr<ListState>& weak) {
  // The state is looked up when the idle callback runs, not when it is queued: a page closed in
  // between is simply not drawn.
  idle([weak] {
    if (auto ls = weak.lock()) renderVolumes(ls);
  });
}

// A failed load keeps the list it had, with no message: orphans are a side
// note, not what the page is for.
void loadOrphans(const std::shared_ptr<ListState>& ls) {
  // The job gets its own copy of the handle and touches nothing else of the page or the app.
  auto rpc = ls->app->rpc;
  if (!rpc) return;
  std::weak_ptr<ListState> weak = ls;
  async(ls->page.view, [rpc] { return rpc->Call("appliance.orphans", json::object(), 30s); },
        [weak](agent::Result<json> r) {
          auto held = weak.lock();
          if (!held || !r) return;
          held->orphans = agent::asList(std::move(*r));
          // Drawn directly, without renderLater: no row's gesture is being reported at this point.
          renderVolumes(held);
        });
}

// The page may close while the dialog is open or the call runs, so only a weak pointer goes along.
// The app is captured by reference and has to outlive both.
void removeOrphan(const std::shared_ptr<ListState>& ls, const std::string& container) {
  App& app = *ls->app;
  std::weak_ptr<ListState> weak = ls;
  confirm(app.win, "Remove " + container + "?",
          "Its volume is not in this account. The appliance is stopped patiently (its last writes reach the "
          "vault) and removed from this computer; its cached state stays.",
          "Remove", true, [&app, weak, container] {
            app.toastf("Stopping %s…", container.c_str());
            // Waits up to 3900 s, 65 minutes, because the stop lets the last writes finish first.
            callAndToast(app, "appliance.remove", {{"container", container}}, 3900s, container + " removed",
                         [&app, weak] {
                           // A refresh alone would redraw the orphans already held, so they are
                           // asked for again. The app's refresh runs even if this page is gone.
                           if (auto held = weak.lock()) loadOrphans(held);
                           app.refreshAll();
                         });
          });
}

GtkWidget* plainLabel(const std::string& text, const Classes& classes) { return oneLine(label(text, classes)); }

// renderVolumes calls this only when there are orphans; otherwise the heading and note would stand
// over nothing.
GtkWidget* orphanCard(const std::shared_ptr<ListState>& ls) {
  Card card = newPaddedCard();
  card.append(h2("Appliances with no volume in this account"));
  card.append(ls->app->note(
      "Left behind by a delete from the dashboard, the CLI, another computer or an older app (or another "
      "account's). They keep their ports, so a new volume given one of them cannot start. Remove stops each "
      "patiently: its last writes reach the vault first."));
  for (const json& o : ls->orphans) {
    // Copied, because the button's handler outlives this element: the next load replaces the whole
    // array.
    const std::string container = str(field(o, "container"));
    std::string what = str(field(o, "status"));
    const std::string ports = str(field(o, "ports"));
    if (!ports.empty()) what += " · " + ports;
    GtkWidget* remove = dangerButton("Remove", [weak = std::weak_ptr<ListState>(ls), container] {
      if (auto held = weak.lock()) removeOrphan(held, container);
    });
    gtk_widget_add_css_class(remove, "small");
    // Unwrapped: a wrapping label in a row asks for almost no width and
    // breaks after every word.
    GtkWidget* state = plainLabel(what, {"muted"});
    gtk_label_set_ellipsize(GTK_LABEL(state), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(state, TRUE);
    card.append(hrow({plainLabel(container, {"mono"}), state, remove}));
  }
  return card;
}

GtkWidget* volumeRow(const std::shared_ptr<ListState>& ls, const json& vol) {
  const State& st = ls->app->st;
  const int64_t id = num(field(vol, "id"));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  gtk_widget_add_css_class(row, "vrow");
  if (id == ls->selected) gtk_widget_add_css_class(row, "selected");

  gtk_box_append(GTK_BOX(row), pill(protoLabel(str(field(vol, "presentation_type")))));
  GtkWidget* name = plainLabel(str(field(vol, "name")), {});
  gtk_widget_set_size_request(name, 150, -1);
  gtk_box_append(GTK_BOX(row), name);
  GtkWidget* where = plainLabel(whereIs(st, vol), {"mono", "muted"});
  gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_width_chars(GTK_LABEL(where), 16);  // never squeezed to a few letters by the cells beside it
  gtk_widget_set_hexpand(where, TRUE);
  gtk_box_append(GTK_BOX(row), where);
  // No usage text means no cell at all, so the row has no empty gap.
  if (std::string usage = usageText(st, vol); !usage.empty()) {
    gtk_box_append(GTK_BOX(row), plainLabel(usage, {"mono", "muted"}));
  }
  const StateText appliance = applianceState(st, vol);
  gtk_box_append(GTK_BOX(row), plainLabel(appliance.text, {appliance.cls}));
  const json resize = resizeOf(st, vol);
  // A running resize takes the place of the offsite state, so the last cell shows one or the
  // other.
  const StateText last =
      resizeRunning(resize) ? StateText{resizeCell(resize), "state-warn"} : offsiteState(st, vol);
  GtkWidget* lastCell = plainLabel(last.text, {last.cls});
  gtk_widget_set_halign(lastCell, GTK_ALIGN_END);
  gtk_label_set_xalign(GTK_LABEL(lastCell), 1);
  gtk_box_append(GTK_BOX(row), lastCell);

  GtkGesture* press = gtk_gesture_click_new();
  connect(press, "pressed", [weak = std::weak_ptr<ListState>(ls), id] {
    auto held = weak.lock();
    if (!held) return;
    // Only the id is kept by the handler, since the record may be replaced by a refresh before the
    // press.
    held->selected = id;
    renderLater(weak);
  });
  gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(press));
  gtk_widget_set_cursor_from_name(row, "pointer");
  return row;
}

void renderVolumes(const std::shared_ptr<ListState>& ls) {
  App& app = *ls->app;
  const Page& page = ls->page;
  page.clear();
  page.add(hrow({h1("This computer"), spacer(), accentButton("+ New volume", [&app] { pushNewVolume(app); })}));
  if (!ls->orphans.empty()) page.add(orphanCard(ls));

  const json& vols = app.st.vols;
  // Covers a list that is not an array as well as an empty one; vols.front() below needs at least
  // one element.
  if (!vols.is_array() || vols.empty()) {
    Card card = newPaddedCard();
    card.append(label("A volume is a drive on this computer whose every second is kept offsite."));
    GtkWidget* first = accentButton("Create the first volume", [&app] { pushNewVolume(app); });
    gtk_widget_set_halign(first, GTK_ALIGN_START);
    card.append(first);
    page.add(card);
    return;
  }
  // Only fills in a missing choice. With volumes 7 and 9 the first render selects 7; after a press
  // on 9, later renders leave 9 selected.
  if (ls->selected < 0) ls->selected = num(field(vols.front(), "id"));
  Card list = newCard();
  for (const json& v : vols) list.append(volumeRow(ls, v));
  page.add(list);
  // Copies: the section's handlers outlive this rebuild's view of vols.
  for (const json& v : vols) {
    if (num(field(v, "id")) == ls->selected) page.add(volumeSection(app, json(v)));
  }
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

  GtkWidget* add = iconButton("io.lumvane.list-add-symbolic", [&app] { pushNewVolume(app); });
  gtk_widget_set_tooltip_text(add, "New volume");
  adw_header_bar_pack_start(page.header, add);
  adw_header_bar_pack_end(page.header, iconButton("io.lumvane.view-refresh-symbolic", [&app] { app.refreshAll(); }));

  // The page's widget keeps the list state; everything else holds it weakly.
  std::weak_ptr<ListState> weak = own(page.view, ls);
  // Drawn before the orphans are asked for, so the page is not blank during the call. Once this
  // function returns, the widget holds the one lasting strong reference to the state.
  renderVolumes(ls);
  loadOrphans(ls);
  app.addRefresher(page.view, [weak] {
    if (auto held = weak.lock()) renderVolumes(held);
  });
  return page.view;
}

}  // namespace gui
