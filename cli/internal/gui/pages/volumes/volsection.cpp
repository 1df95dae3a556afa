#include "gui/pages/volumes/volsection.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/points.h"
#include "gui/core/theme.h"
#include "gui/core/volstate.h"
#include "gui/core/volumetexts.h"
#include "gui/pages/history/collapse.h"
#include "gui/pages/history/timetravel.h"
#include "gui/pages/volumes/iscsi.h"
#include "gui/pages/volumes/resize.h"
#include "gui/pages/volumes/resizebanner.h"
#include "gui/pages/volumes/volsettings.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/fold.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The volume as the section was built for it.
struct Vol {
  json rec;
  int64_t id = 0;
  std::string name;
  bool iscsi = false;
  std::string mount;  // empty when not mounted
};

// The section's state, owned by its box; handlers reach it weakly.
struct SectionState {
  SectionState(App& a, json in) : app(a), inputs(std::move(in)) {}
  App& app;
  Vol v;
  json inputs;  // what the section was built from (sectionInputs)
  GtkWidget* countLabel = nullptr;
  std::vector<GtkWidget*> values;  // of the figure lines, in order
  // State texts that change in place, with the class each shows.
  GtkWidget* applianceText = nullptr;
  GtkWidget* silentText = nullptr;
  GtkWidget* offsiteText = nullptr;
  std::string applianceCls, offsiteCls;
  GtkWidget* collapse = nullptr;
  std::vector<std::function<void()>> reloads;
};
using SectionPtr = std::shared_ptr<SectionState>;

// A click handler that acts on the section's volume while the section lives.
std::function<void()> onVol(const SectionPtr& s, void (*act)(App&, const Vol&)) {
  return weakly(s, [act](const SectionPtr& held) { act(held->app, held->v); });
}

// ---- History ---------------------------------------------------------------

void openTimeTravel(App& app, const Vol& v) { openTimeTravelFor(app, v.rec); }

void loadRestorePointCount(App& app, int64_t volumeId, GtkWidget* countLabel) {
  async(countLabel, [cache = app.history, rpc = app.rpc, volumeId] { return cache->restorePoints(rpc, volumeId); },
        [countLabel](agent::Result<std::vector<RestorePoint>> r) {
          if (!r) {
            setText(countLabel, "—");
            setTooltip(countLabel, r.error().text());
            return;
          }
          setText(countLabel, pointsSummary(*r));
          setTooltip(countLabel, "");
        });
}

// ---- Actions --------------------------------------------------------------

void startAppliance(App& app, const Vol& v) {
  app.toastf("Starting the appliance for %s…", v.name.c_str());
  callAndToast(app, "appliance.deploy", {{"volume_id", v.id}}, 600s, "appliance for " + v.name + " started",
               [&app] { app.refreshAll(); });
}

void unmount(App& app, const Vol& v) {
  callAndToast(app, "mount.detach", {{"volume_id", v.id}, {"name", v.name}}, 300s, "unmounted " + v.name,
               [&app] { app.refreshAll(); });
}

void freeUpSpace(App& app, const Vol& v) {
  if (resizeRunning(resizeOf(app.st, v.rec))) {
    app.toastf("A resize of %s is running; free up space when it is done.", v.name.c_str());
    return;
  }
  confirm(app.win, "Free up space on this computer?",
          "The volume is uploaded in full, its appliance restarts without its write cache (the share is away for "
          "about a minute), and every read comes from the vault until it is cached again. New writes land in the "
          "cache as before.",
          "Free up space", false, [&app, v] {
            app.toastf("Freeing up space: uploading what %s still holds…", v.name.c_str());
            callAndToast(app, "volumes.free_space", {{"volume_id", v.id}}, 4800s,
                         v.name + ": its cache was given back to this computer", [&app] { app.refreshAll(); });
          });
}

void resize(App& app, const Vol& v) {
  if (resizeRunning(resizeOf(app.st, v.rec))) {
    app.toastf("A resize of %s is already running; its progress is shown under the volume's name.", v.name.c_str());
    return;
  }
  resizeDialog(app, v.rec, [&app] { app.refreshAll(); });
}

void deleteVolume(App& app, const Vol& v) {
  confirm(app.win, "Delete " + v.name + "?",
          "The volume is unmounted and its appliance removed from this computer. Its data and history stay "
          "recoverable for 30 days from Advanced → deleted volumes, then are destroyed.",
          "Delete", true, [&app, v] {
            app.toastf("Deleting %s: unmounting, then stopping its appliance once its last writes reach the vault…",
                       v.name.c_str());
            callAndToast(app, "volumes.remove", {{"volume_id", v.id}}, 3900s,
                         "deleted " + v.name + "; its appliance is removed from this computer",
                         [&app] { app.refreshAll(); });
          });
}

void copyKey(App& app, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  const std::string key = trimSpace(text.str());
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(app.win)), key.c_str());
  app.toastf("%s", "Key copied. Store it in your password manager; back the file up somewhere that is not this "
                   "computer.");
}

// ---- Parts of the section -------------------------------------------------

void mountVol(App& app, const Vol& v) { startAndMount(app, "appliance.deploy", v.id, v.name, nullptr, {}); }

GtkWidget* header(const SectionPtr& sp) {
  const Vol& v = sp->v;
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(left, TRUE);
  gtk_box_append(GTK_BOX(left), h2(v.name));
  gtk_box_append(GTK_BOX(left), muted(sectionSummary(v.rec, v.mount)));

  // The buttons wrap, and go under the name where both do not fit one line,
  // so a narrow window never squeezes the name.
  GtkWidget* right = flowBox(8, 8);
  auto add = [right](GtkWidget* b) { gtk_box_append(GTK_BOX(right), b); };
  if (v.mount.empty()) {
    add(secondaryButton(v.iscsi ? "Connect" : "Mount", onVol(sp, mountVol)));
  } else {
    if (!v.iscsi) add(secondaryButton("Open in Files", [m = v.mount] { openInFiles(m); }));
    add(secondaryButton(v.iscsi ? "Disconnect" : "Unmount", onVol(sp, unmount)));
  }
  add(secondaryButton("Resize", onVol(sp, resize)));
  add(secondaryButton("Free up space", onVol(sp, freeUpSpace)));
  add(accentButton("Morrowglass", onVol(sp, openTimeTravel)));
  return flowBox(10, 8, {left, right});
}

void moveVolHere(App& app, const Vol& v) { moveHere(app, v.rec); }

GtkWidget* applianceLine(const SectionPtr& sp) {
  App& app = sp->app;
  const Vol& v = sp->v;
  const StateText s = applianceState(app.st, v.rec);
  sp->applianceText = label(s.text, {s.cls});
  sp->applianceCls = s.cls;
  std::vector<GtkWidget*> parts = {sp->applianceText,
                                   label(str(field(field(v.rec, "appliance"), "container")), {"mono", "muted"})};
  if (s.canStart) parts.push_back(small(secondaryButton("Start", onVol(sp, startAppliance))));
  if (canMoveHere(app.st, v.rec)) {
    GtkWidget* move = small(secondaryButton("Move here", onVol(sp, moveVolHere)));
    const std::string tip = "Bring " + v.name + " to this computer from the computer that serves it now";
    setTooltip(move, tip);
    parts.push_back(move);
  }
  return kvWidget("Appliance", hrow(parts));
}

using Figures = std::vector<Figure>;

void appendFigures(Card& card, const Figures& figures, SectionState& sec) {
  for (const Figure& f : figures) {
    GtkWidget* line = kv(f.key, f.value, f.mono);
    sec.values.push_back(gtk_widget_get_last_child(line));
    card.append(line);
  }
}

GtkWidget* factsCard(const SectionPtr& sp) {
  App& app = sp->app;
  const Vol& v = sp->v;
  Card card = newPaddedCard();
  gtk_box_set_spacing(GTK_BOX(card.box), 0);
  for (const Figure& f : connectionLines(v.rec, v.mount)) card.append(kv(f.key, f.value, f.mono));
  card.append(applianceLine(sp));
  if (silentElsewhere(app.st, v.rec)) {
    sp->silentText = label(silentElsewhereText(app.st, v.rec), {"state-warn"});
    card.append(sp->silentText);
  }
  const StateText off = offsiteState(app.st, v.rec);
  sp->offsiteText = label(off.text, {off.cls});
  sp->offsiteCls = off.cls;
  card.append(kvWidget("Offsite", sp->offsiteText));
  const FigureGroups figures = figuresOf(app.st, v.rec);
  appendFigures(card, figures.status, *sp);
  sp->countLabel = label("…", {"mono", "muted"});
  card.append(kvWidget("Restore points", sp->countLabel));
  for (const Reloadable& line : {compressionRow(app, v.id, v.rec), writebackRow(app, v.id, v.rec),
                                 reclaimRow(app, v.id, v.rec), retentionRow(app, v.id)}) {
    card.append(line);
    sp->reloads.push_back(line.reload);
  }
  appendFigures(card, figures.composition, *sp);
  sp->collapse = collapseRow(app, v.id);
  card.append(sp->collapse);
  appendFigures(card, figures.ratio, *sp);
  return card;
}

// The home folder as "~" when the path lies under it.
std::string tildePath(const std::string& path) {
  // HOME first, as the key folder itself is found.
  const char* env = std::getenv("HOME");
  const std::string home = env && *env ? env : g_get_home_dir();
  if (home.empty() || home == "/" || path.compare(0, home.size(), home) != 0) return path;
  if (path.size() > home.size() && path[home.size()] != '/') return path;
  return "~" + path.substr(home.size());
}

void pasteKey(App& app, const Vol& v) {
  supplyKey(app, v.id, v.name, [&app] { app.refreshAll(); });
}

GtkWidget* encryptionCard(const SectionPtr& sp) {
  App& app = sp->app;
  const Vol& v = sp->v;
  Card card = newPaddedCard();
  if (str(field(v.rec, "encryption")) != "customer") {
    card.append(markup("<b>Not encrypted with a customer key</b>"));
    card.append(app.note("The vault stores this volume with its own key."));
    return card;
  }
  const KeyFile kf = keyFileOf(v.rec);
  std::vector<GtkWidget*> parts = {
      markup(std::string("<b>Encrypted with a key only you hold</b> · ") +
             (kf.exists ? "key on this computer" : colours::span(colours::kWarning, "key is NOT on this computer"))),
      spacer()};
  if (!kf.exists) {
    parts.push_back(secondaryButton("Paste key…", onVol(sp, pasteKey)));
  } else {
    const std::string dir = std::filesystem::path(kf.path).parent_path().string();
    parts.push_back(secondaryButton("Show in Files", [dir] { openInFiles(dir); }));
    parts.push_back(secondaryButton("Copy key", [&app, path = kf.path] { copyKey(app, path); }));
  }
  card.append(hrow(parts));
  card.append(label(keyPlace(tildePath(kf.path), keyOwnerOf(v.rec), v.name), {"mono", "muted"}));
  return card;
}

GtkWidget* footer(const SectionPtr& sp) {
  App& app = sp->app;
  return hrow({muted("Deleting keeps locked history until its retention ends."), spacer(),
               secondaryButton("Get a copy…", [&app] { app.selectSection("export"); }),
               dangerButton("Delete volume…", onVol(sp, deleteVolume))});
}

// Everything of App's state that the section is built from, as one value:
// when it is unchanged, a new section would have the same widgets. Of the
// status only what decides the widgets counts (which lines there are,
// which buttons); the texts themselves change in place.
json sectionInputs(const App& app, const json& vol) {
  const json* status = statusOf(app.st, vol);
  const KeyFile kf = keyFileOf(vol);
  json lines = json::array();
  const FigureGroups figures = figuresOf(app.st, vol);
  for (const Figures* group : {&figures.status, &figures.composition, &figures.ratio}) {
    json keys = json::array();
    for (const Figure& f : *group) keys.push_back(f.key);
    lines.push_back(std::move(keys));
  }
  return json{{"vol", vol},
              {"hasStatus", status != nullptr},
              {"writeStop", status ? writeStopLine(field(*status, "write_stop")) : ""},
              {"lines", std::move(lines)},
              {"mount", mountOf(app.st, str(field(vol, "name")))},
              {"canStart", applianceState(app.st, vol).canStart},
              {"silent", silentElsewhere(app.st, vol)},
              {"moveHere", canMoveHere(app.st, vol)},
              {"resize", resizeOf(app.st, vol)},
              {"key", {kf.path, kf.exists}}};
}

void setState(GtkWidget* l, std::string& shownCls, const StateText& s) {
  setText(l, s.text);
  if (s.cls == shownCls) return;
  if (!shownCls.empty()) gtk_widget_remove_css_class(l, shownCls.c_str());
  if (!s.cls.empty()) gtk_widget_add_css_class(l, s.cls.c_str());
  shownCls = s.cls;
}

// A round with unchanged inputs: the state texts and figures as they are
// now, and what a new section would ask again.
void refreshSection(const SectionPtr& sp) {
  App& app = sp->app;
  const json& rec = sp->v.rec;
  setState(sp->applianceText, sp->applianceCls, applianceState(app.st, rec));
  setState(sp->offsiteText, sp->offsiteCls, offsiteState(app.st, rec));
  if (sp->silentText) setText(sp->silentText, silentElsewhereText(app.st, rec));
  const FigureGroups figures = figuresOf(app.st, rec);
  size_t i = 0;
  for (const Figures* group : {&figures.status, &figures.composition, &figures.ratio}) {
    for (const Figure& f : *group) {
      if (i < sp->values.size()) setText(sp->values[i++], f.value);
    }
  }
  for (const auto& reload : sp->reloads) reload();
  collapseRowReload(app, sp->v.id, sp->collapse);
  loadRestorePointCount(app, sp->v.id, sp->countLabel);
}

}  // namespace

VolumeSection volumeSectionOf(App& app, const json& vol) {
  auto sp = std::make_shared<SectionState>(app, sectionInputs(app, vol));
  Vol& v = sp->v;
  v.rec = vol;
  v.id = num(field(vol, "id"));
  v.name = str(field(vol, "name"));
  v.iscsi = str(field(vol, "presentation_type")) == "iscsi";
  v.mount = mountOf(app.st, v.name);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  auto add = [box](GtkWidget* w) { gtk_box_append(GTK_BOX(box), w); };
  add(header(sp));
  if (const json r = resizeOf(app.st, vol); resizeRunning(r)) add(resizeBanner(r));
  if (const json* s = statusOf(app.st, vol)) {
    if (std::string stop = writeStopLine(field(*s, "write_stop")); !stop.empty()) add(label(stop, {"state-warn"}));
  }
  add(factsCard(sp));
  if (v.iscsi) {
    Reloadable card = iscsiCard(app, v.id);
    add(card);
    sp->reloads.push_back(card.reload);
  }
  add(encryptionCard(sp));
  add(footer(sp));
  loadRestorePointCount(app, v.id, sp->countLabel);
  std::weak_ptr<SectionState> weak = own(box, std::move(sp));
  return {box, [weak](const json& now) {
            auto held = weak.lock();
            if (!held || sectionInputs(held->app, now) != held->inputs) return false;
            refreshSection(held);
            return true;
          }};
}

GtkWidget* volumeSection(App& app, const json& vol) { return volumeSectionOf(app, vol).widget; }

}  // namespace gui
