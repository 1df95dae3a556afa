/*
 * Draws the data-copy page from App's volume list, the orders read from the agent and the page's
 * own choices. Choices and answers update ExportPage, and render builds the cards once and
 * afterwards touches just the parts whose data differs from what was last drawn. Calls to the
 * agent take copied parameters, and their answers reach the page through a weak pointer, so a page
 * that is gone is left alone. While an order is being prepared, loadExports schedules itself again
 * through the one ReloadWait.
 */
#include "gui/pages/data/export.h"

#include <adwaita.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/exportorder.h"
#include "gui/core/exporttexts.h"
#include "gui/core/theme.h"
#include "gui/core/volstate.h"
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
  // True from the start of a pause until its timer fires; while it is set, loadExports replaces
  // owner, orders and render but starts no second timer.
  bool pending = false;
  std::chrono::milliseconds delay = 10s;
  Owner owner;
  std::shared_ptr<OrderTable> orders;
  std::function<void()> render;
};

ReloadWait& reloadWait(App& app) { return *sharedBy<ReloadWait>(app.life.get()); }

// The widgets a render writes into, so that a refresh keeps a focus, a
// caret and what is typed; each part is built again only when what it shows
// changed.
struct Shown {
  GtkWidget* none = nullptr;  // "No volumes yet.", while there are none
  // The volumes card and what its lines were drawn from.
  GtkWidget* volumes = nullptr;
  // Null until the card is filled. The value compared with it is an array, so the first comparison
  // differs and draws the lines.
  json volumesDrawn;
  std::vector<std::pair<int64_t, GtkWidget*>> volumeRadios;
  // The delivery card: the tiles (hosted), the media choice while the
  // delivery is "media", the encryption note and the order button.
  GtkWidget* delivery = nullptr;
  GtkWidget* choice = nullptr;  // what comes before the media choice
  std::vector<std::pair<std::string, GtkWidget*>> tiles;
  GtkWidget* media = nullptr;
  GtkWidget* options = nullptr;  // the options' box inside media
  json optionsDrawn;
  std::vector<std::pair<std::string, GtkWidget*>> optionRadios;
  GtkWidget* note = nullptr;
  GtkWidget* order = nullptr;
  // The recent copies card: a line per listed order, or "None yet.".
  GtkWidget* recent = nullptr;
  GtkWidget* recentHeading = nullptr;
  GtkWidget* noneYet = nullptr;
  struct Copy {
    int64_t id = 0;
    json drawn;
    GtkWidget* line = nullptr;
  };
  std::vector<Copy> copies;
};

// What the user has chosen and what was last read. It lives as long as the view it is tied to;
// callbacks hold an ExportWeak and lock it on use.
struct ExportPage {
  ExportPage(App& a, Page p) : app(a), page(p) {}
  App& app;
  Page page;
  // Negative while no volume is chosen; order and loadMediaOptions then return without a call.
  int64_t selected = -1;
  std::string delivery = "link";
  std::string region = "US";
  std::string medium;
  std::string address;
  json options = json::array();
  // Shared, since a load under way and the ReloadWait hold the table too and may outlast the page.
  std::shared_ptr<OrderTable> orders = std::make_shared<OrderTable>();
  bool hosted = !edition::SelfHosted();
  Shown shown;
};
using ExportWeak = std::weak_ptr<ExportPage>;

void render(ExportPage& s, const ExportWeak& weak);
void loadMediaOptions(const ExportWeak& weak);

// The returned function holds no strong reference, so App's refreshers and the ReloadWait can keep
// it without keeping the page alive; once the page is gone it does nothing.
std::function<void()> renderer(const ExportWeak& weak) {
  return [weak] {
    if (auto s = weak.lock()) render(*s, weak);
  };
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

// A part of a card that is built again as a whole: a vertical box with the
// card's own spacing, so that it looks as if its children were the card's.
GtkWidget* part() { return gtk_box_new(GTK_ORIENTATION_VERTICAL, 10); }

// Takes the pointer by reference and nulls it, because a null pointer is how the render functions
// know that a part has to be built again.
void drop(GtkWidget* box, GtkWidget*& w) {
  if (w) gtk_box_remove(GTK_BOX(box), w);
  w = nullptr;
}

void setClass(GtkWidget* w, const char* cls, bool on) {
  if (on) {
    gtk_widget_add_css_class(w, cls);
  } else {
    gtk_widget_remove_css_class(w, cls);
  }
}

// Turns on the radio of want, leaving the others to the group; none is
// turned on when want has none.
template <class K>
void checkRadio(const std::vector<std::pair<K, GtkWidget*>>& radios, const K& want) {
  for (const auto& [key, radio] : radios) {
    // Turning a radio on emits "toggled", whose handler finds its own value already stored and
    // changes nothing, so this cannot start a loop of renders.
    if (key == want && !gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)))
      gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), TRUE);
  }
}

// A re-render from inside a widget's own signal could take that widget away
// under it; the next turn of the main loop is soon enough.
void renderSoon(const ExportWeak& weak) { idle(renderer(weak)); }

// What the volumes card's lines show, to tell when they must be drawn anew.
json volumesDrawn(const json& vols) {
  // Holds just the fields that fillVolumes reads: a line that comes to show another field needs it
  // here too, or a change of that field alone is not drawn.
  json drawn = json::array();
  for (const json& v : vols) {
    drawn.push_back({agent::num(field(v, "id")), agent::str(field(v, "name")), inOwnStore(v), customerEncrypted(v),
                     agent::num(field(v, "size_bytes"))});
  }
  return drawn;
}

void fillVolumes(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  clearBox(w.volumes);
  // The radios went with the box's children, so the list of pointers must go too before checkRadio
  // walks it.
  w.volumeRadios.clear();
  append(w.volumes, h2("Volumes"));
  RadioGroup radios;
  for (const json& v : s.app.st.vols) {
    const int64_t id = agent::num(field(v, "id"));
    const std::string name = agent::str(field(v, "name"));
    GtkWidget* l = line();
    // A volume in its own store gets a line with a note and no radio, so it cannot be chosen for a
    // copy.
    if (inOwnStore(v)) {
      append(l, oneLine(label(name)));
      append(l, muted(ownStoreNote(s.hosted)));
      append(w.volumes, l);
      continue;
    }
    GtkWidget* radio = radios.add(name, id == s.selected);
    w.volumeRadios.emplace_back(id, radio);
    connect(radio, "toggled", [weak, id](GtkCheckButton* b) {
      auto held = weak.lock();
      // The signal also comes from the radio being turned off and from checkRadio; just a newly
      // chosen id goes on to a render and, when hosted, to new quotes.
      if (!held || !gtk_check_button_get_active(b) || held->selected == id) return;
      held->selected = id;
      renderSoon(weak);
      if (held->hosted) loadMediaOptions(weak);
    });
    append(l, radio);
    if (customerEncrypted(v)) append(l, muted("· encrypted"));
    append(l, spacer());
    append(l, mono(agent::GiB(agent::num(field(v, "size_bytes"))), {"muted"}));
    append(w.volumes, l);
  }
}

void renderVolumes(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  json drawn = volumesDrawn(s.app.st.vols);
  if (drawn != w.volumesDrawn) {
    w.volumesDrawn = std::move(drawn);
    fillVolumes(s, weak);
  }
  checkRadio(w.volumeRadios, s.selected);
}

constexpr char kLinkText[] =
    "Ready within the hour for most volumes. The link works for 48 hours; an encrypted volume's copy opens with its "
    "key file.";

// A tile is one of two choices, so it reads to a screen reader as a radio
// button that says whether it is chosen; its description is read with it.
GtkWidget* tile(ExportPage& s, const ExportWeak& weak, const char* value, const char* title, const char* text) {
  Card t{pressableBox(GTK_ORIENTATION_VERTICAL, 4, GTK_ACCESSIBLE_ROLE_RADIO)};
  addClasses(t.box, {"card", "padded"});
  gtk_widget_set_hexpand(t.box, TRUE);
  t.append(h2(title));
  GtkWidget* description = muted(text);
  t.append(description);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(t.box), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, description, nullptr, -1);
  activatable(t.box, title, [weak, value = std::string(value)] {
    auto held = weak.lock();
    if (!held || held->delivery == value) return;
    held->delivery = value;
    render(*held, weak);
  });
  s.shown.tiles.emplace_back(value, t.box);
  return t;
}

GtkWidget* optionLine(const ExportWeak& weak, RadioGroup& radios, const json& o, bool active,
                      std::vector<std::pair<std::string, GtkWidget*>>& shown) {
  const std::string medium = agent::str(field(o, "medium"));
  const std::string name = mediaOptionName(o);
  GtkWidget* l = line();
  GtkWidget* radio = radios.add("", active);
  named(radio, name);
  connect(radio, "toggled", [weak, medium](GtkCheckButton* b) {
    auto held = weak.lock();
    if (held && gtk_check_button_get_active(b)) held->medium = medium;
  });
  shown.emplace_back(medium, radio);
  append(l, radio);
  GtkWidget* col = column();
  append(col, label(name));
  append(col, muted(mediaOptionLine(o)));
  append(l, col);
  // The price asks for its whole width (a sane one), so that the name and
  // line beside it wrap first.
  GtkWidget* total = oneLine(mono(agent::str(field(o, "total"))));
  // Counts characters, not bytes, so a currency sign counts once. A price of 9 characters asks for
  // 9, one of 30 asks for 24.
  gtk_label_set_width_chars(GTK_LABEL(total),
                            std::min(static_cast<int>(g_utf8_strlen(gtk_label_get_text(GTK_LABEL(total)), -1)), 24));
  append(l, total);
  return l;
}

void renderOptions(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  if (s.options != w.optionsDrawn) {
    w.optionsDrawn = s.options;
    clearBox(w.options);
    w.optionRadios.clear();
    if (s.options.empty()) append(w.options, muted("Loading the options…"));
    RadioGroup radios;
    for (const json& o : s.options) {
      append(w.options, optionLine(weak, radios, o, agent::str(field(o, "medium")) == s.medium, w.optionRadios));
    }
  }
  checkRadio(w.optionRadios, s.medium);
}

GtkWidget* mediaChoice(ExportPage& s, const ExportWeak& weak) {
  GtkWidget* box = part();
  std::vector<std::string> shown;
  int current = -1;
  for (size_t i = 0; i < std::size(kRegions); ++i) {
    shown.emplace_back(kRegions[i].shown);
    if (s.region == kRegions[i].code) current = static_cast<int>(i);
  }
  GtkWidget* regions = dropdown(shown, current);
  named(regions, "Ship to");
  connect(regions, "notify::selected", [weak](GtkDropDown* d) {
    auto held = weak.lock();
    const guint i = gtk_drop_down_get_selected(d);
    // With nothing selected GTK gives a position far beyond the table, which the range test
    // catches. The same region again asks for no new quotes.
    if (!held || i >= std::size(kRegions) || held->region == kRegions[i].code) return;
    held->region = kRegions[i].code;
    loadMediaOptions(weak);
  });
  append(box, hrow({oneLine(label("Ship to", {"caption-strong"})), regions}));
  s.shown.options = part();
  // The options box is new and empty. Without this reset, going to the download and back would
  // find the quotes unchanged and leave the box empty.
  s.shown.optionsDrawn = nullptr;
  append(box, s.shown.options);
  append(box, label("Postal address", {"caption-strong"}));
  GtkWidget* entry = gtk_entry_new();
  // The entry goes when the delivery changes to the download; what was typed survives in address
  // and is put back here.
  setEntryText(entry, s.address);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Name, street, city, postcode, country");
  named(entry, "Postal address");
  connect(entry, "changed", [weak](GtkEditable* e) {
    if (auto held = weak.lock()) held->address = gtk_editable_get_text(e);
  });
  append(box, entry);
  append(box, s.app.note("The order is confirmed by e-mail with the price above; nothing is charged before that."));
  return box;
}

void order(const ExportWeak& weak) {
  auto s = weak.lock();
  if (!s || s->selected < 0) return;
  App& app = s->app;
  // Fixed when the button is pressed: a volume chosen while the dialog is open does not change
  // which one is ordered.
  const int64_t id = s->selected;
  if (s->delivery == "media") {
    if (!shippable(s->medium, s->address)) {
      app.toastf("Pick a medium and give a postal address first.");
      return;
    }
    confirm(app.win, "Order the copy?", "Lumvane confirms the price by e-mail before anything ships.", "Order", false,
            [weak, &app, id] {
              auto held = weak.lock();
              // The medium, region and address are in the page state, so without it there is
              // nothing to order; the download below needs just the id and goes on without the
              // page.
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

// Builds the parts of the card that stay. The media choice and the note come and go in
// renderDelivery, which places them after w.choice, so both branches must set it.
void buildDelivery(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  Card card = newPaddedCard();
  w.delivery = card;
  if (s.hosted) {
    card.append(h2("How should it reach you?"));
    // Made with g_object_new because GTK takes an accessible role at construction and does not let
    // it change later.
    GtkWidget* tiles = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 12,
                                               "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO_GROUP, nullptr));
    named(tiles, "How should it reach you?");
    gtk_box_set_homogeneous(GTK_BOX(tiles), TRUE);
    append(tiles, tile(s, weak, "link", "Download", kLinkText));
    append(tiles, tile(s, weak, "media", "Ship it to me",
                       "BD-R XL discs, LTO tape, SSD or hard disk. The price is shown before you confirm."));
    card.append(tiles);
    w.choice = tiles;
  } else {
    card.append(h2("Download"));
    w.choice = muted(kLinkText);
    card.append(w.choice);
  }
  w.order = tall(accentButton("", [weak] { order(weak); }));
  card.append(hrow({spacer(), w.order}));
}

void renderDelivery(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  // Without tiles there is no way back from "media", so a page that is not hosted is held to the
  // download.
  if (!s.hosted) s.delivery = "link";
  for (const auto& [value, t] : w.tiles) {
    const bool chosen = s.delivery == value;
    setClass(t, "selected", chosen);
    gtk_accessible_update_state(GTK_ACCESSIBLE(t), GTK_ACCESSIBLE_STATE_CHECKED,
                                chosen ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  }
  const bool media = s.delivery == "media";
  // Built when the delivery turns to "media" and then kept, so later renders leave the entry and
  // its caret alone. Inserted right after the choice, it also lands above a note that is already
  // there.
  if (media && !w.media) {
    w.media = mediaChoice(s, weak);
    gtk_box_insert_child_after(GTK_BOX(w.delivery), w.media, w.choice);
  } else if (!media) {
    drop(w.delivery, w.media);
  }
  if (w.media) renderOptions(s, weak);
  // Null when no volume is chosen or the chosen one has left the list; the note then goes.
  const json* vol = volumeByID(s.app.st, s.selected);
  const std::string note = vol ? encryptedNote(*vol) : "";
  if (note.empty()) {
    drop(w.delivery, w.note);
  } else if (w.note) {
    setText(w.note, note);
  } else {
    w.note = label(note, {"note"});
    // Keeps the order choice, media, note, order button, whichever of the middle two are present.
    gtk_box_insert_child_after(GTK_BOX(w.delivery), w.note, w.media ? w.media : w.choice);
  }
  gtk_button_set_label(GTK_BUTTON(w.order), media ? "Order the copy" : "Request copy");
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
    // Every copy has these two buttons: a screen reader says whose.
    GtkWidget* open = named(small(accentButton("Open download", [link] { openInFiles(link); })),
                            "Open the download of " + name);
    gtk_widget_set_valign(open, GTK_ALIGN_START);
    append(l, open);
  }
  App& app = s.app;
  GtkWidget* remove = small(dangerButton("Remove", [&app, weak, id] {
    callAndToast(app, "export.remove", json{{"volume_id", id}}, 120s, "copy removed", [weak] { reload(weak); });
  }));
  named(remove, "Remove the copy of " + name);
  gtk_widget_set_valign(remove, GTK_ALIGN_START);
  append(l, remove);
  return l;
}

// The lines of the listed orders, in the order of the volumes: each kept
// while it would be drawn the same, else drawn anew in its place.
void renderRecent(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  GtkBox* card = GTK_BOX(w.recent);
  std::vector<Shown::Copy> old = std::move(w.copies);
  std::vector<bool> used(old.size(), false);
  w.copies.clear();
  GtkWidget* prev = w.recentHeading;
  for (const json& v : s.app.st.vols) {
    const int64_t id = agent::num(field(v, "id"));
    auto it = s.orders->find(id);
    // A volume whose order was never read gets an empty object, whose state is empty, so the test
    // below skips it.
    const json d = it == s.orders->end() ? json::object() : it->second;
    const std::string state = agent::str(field(d, "state"));
    if (state.empty() || state == "removed") continue;
    const std::string name = agent::str(field(v, "name"));
    // Name and order together decide: a renamed volume or a step from 40 to 41 percent draws a new
    // line.
    json drawn = {name, d};
    size_t at = 0;
    while (at < old.size() && (used[at] || old[at].id != id)) ++at;
    Shown::Copy c;
    // On a match of id with other content the old line stays unused, so the new one is inserted
    // first and the old one goes at the end.
    if (at < old.size() && old[at].drawn == drawn) {
      used[at] = true;
      c = old[at];
      // Moves a kept line just when its place changed. With lines photos, projects and a volume
      // order of projects, photos, the projects line goes after the heading, and photos then
      // already follows it and stays.
      if (gtk_widget_get_prev_sibling(c.line) != prev) gtk_box_reorder_child_after(card, c.line, prev);
    } else {
      c = {id, std::move(drawn), copyLine(s, weak, name, id, d)};
      gtk_box_insert_child_after(card, c.line, prev);
    }
    prev = c.line;
    w.copies.push_back(std::move(c));
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (!used[i]) gtk_box_remove(card, old[i].line);
  }
  if (w.copies.empty() && !w.noneYet) {
    w.noneYet = muted("None yet.");
    gtk_box_insert_child_after(card, w.noneYet, w.recentHeading);
  } else if (!w.copies.empty()) {
    drop(w.recent, w.noneYet);
  }
}

// The three cards, made once while there are volumes.
void buildCards(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  w.volumes = newPaddedCard();
  w.volumesDrawn = nullptr;
  buildDelivery(s, weak);
  Card recent = newPaddedCard();
  w.recentHeading = h2("Recent copies");
  recent.append(w.recentHeading);
  w.recent = recent;
  for (GtkWidget* c : {w.volumes, w.delivery, w.recent}) s.page.add(c);
}

void dropCards(ExportPage& s) {
  Shown& w = s.shown;
  for (GtkWidget* c : {w.volumes, w.delivery, w.recent}) {
    if (c) gtk_box_remove(s.page.body, c);
  }
  // The cleared struct holds no pointer to the removed cards, so the next render with volumes
  // builds them anew. The "No volumes yet." card is still in the page, so its pointer must
  // survive.
  GtkWidget* none = w.none;
  w = Shown();
  w.none = none;
}

void render(ExportPage& s, const ExportWeak& weak) {
  Shown& w = s.shown;
  const json& vols = s.app.st.vols;
  if (!vols.is_array() || vols.empty()) {
    dropCards(s);
    if (!w.none) {
      Card none = newPaddedCard();
      none.append(label("No volumes yet."));
      w.none = none;
      s.page.add(w.none);
    }
    return;
  }
  drop(GTK_WIDGET(s.page.body), w.none);
  if (!w.volumes) buildCards(s, weak);
  // Chosen once. If the chosen volume later leaves the list, selected keeps its id, so no other
  // volume is put in its place unasked.
  if (s.selected == -1) s.selected = firstVaultVolume(vols);
  renderVolumes(s, weak);
  renderDelivery(s, weak);
  renderRecent(s, weak);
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
        // The chosen medium stays if it is still offered, else the first option, when there is
        // one, takes over. On the first answer medium is empty, so the first option is chosen then
        // too.
        bool known = false;
        for (const json& o : held->options) known = known || agent::str(field(o, "medium")) == held->medium;
        if (!held->options.empty() && !known) held->medium = agent::str(field(held->options[0], "medium"));
        render(*held, weak);
      });
}

}  // namespace

void setExportPollDelay(App& app, std::chrono::milliseconds delay) { reloadWait(app).delay = delay; }
bool exportReloadPending(App& app) { return reloadWait(app).pending; }

void loadExports(App& app, const Owner& owner, const std::shared_ptr<OrderTable>& orders,
                 std::function<void()> render) {
  // Copied here, so the work function does not read App's list while the list may change.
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
          // A failed read leaves its id out of fresh, so the merge keeps the order read before.
          if (r) fresh[id] = agent::asMap(std::move(*r));
        }
        return fresh;
      },
      [&app, owner, orders, render](OrderTable fresh) {
        for (auto& [id, d] : fresh) (*orders)[id] = std::move(d);
        render();
        bool preparing = false;
        // Looks at the merged table, not just at fresh: an order kept from an earlier pass, even
        // of a volume that has left the list, keeps the reloads going.
        for (const auto& [id, d] : *orders) preparing = preparing || agent::str(field(d, "state")) == "preparing";
        if (!preparing) return;
        ReloadWait& wait = reloadWait(app);
        // Set before the test of pending, so a pause already running reloads this page when it
        // ends.
        wait.owner = owner;
        wait.orders = orders;
        wait.render = render;
        if (wait.pending) return;
        wait.pending = true;
        // Tied to App, not to a page: the page that takes the wait over may
        // be built after this one is gone.
        after(app.owner(), wait.delay, [&app] {
          ReloadWait& w = reloadWait(app);
          // Cleared before loadExports, whose answer would otherwise find a pause pending and not
          // start the next one.
          w.pending = false;
          // When the owner is gone, hold gives nothing and the reloads end until some page finds
          // an order being prepared again.
          if (Ref<GObject> held = w.owner.hold()) loadExports(app, w.owner, w.orders, w.render);
        });
      });
}

GtkWidget* exportPage(App& app) {
  auto s = std::make_shared<ExportPage>(app, newPage("Get a copy of my data"));
  GtkWidget* view = s->page.view;
  s->page.add(h1("Get a copy of my data"));
  s->page.add(app.note("A full copy of a volume as it is now, yours to keep outside Lumvane."));
  ExportWeak weak = own(view, s);
  // Must come before loadMediaOptions, since render chooses the first volume and without one no
  // quotes are asked for. It also fills the page before an answer has come.
  render(*s, weak);
  // From here the view alone keeps the state alive, and the state goes with it.
  s.reset();
  loadMediaOptions(weak);
  reload(weak);
  app.addRefresher(view, renderer(weak));
  return view;
}

}  // namespace gui
