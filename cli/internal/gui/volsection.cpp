/*
 * Builds the detail view of one volume as a column of GTK widgets, from its record and the state
 * held in app.st. volumeSection copies the record into a Vol, and the button handlers that act on
 * the volume capture that copy, so they do not depend on the caller's json after the build.
 * Actions are sent as named calls to the agent and pass a refresh of the whole app as their
 * callback, which is how changed state gets back on screen. The restore point count is the one
 * value here that is fetched separately: factsCard hands out its label and loadRestorePointCount
 * fills it later.
 */
#include "gui/volsection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/agent.h"
#include "gui/account.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/collapse.h"
#include "gui/format.h"
#include "gui/gui_theme.h"
#include "gui/iscsi.h"
#include "gui/pagetexts.h"
#include "gui/pointcache.h"
#include "gui/points.h"
#include "gui/resize.h"
#include "gui/resizebanner.h"
#include "gui/timetravel.h"
#include "gui/volsettings.h"
#include "gui/volstate.h"
#include "gui/volumes.h"
#include "gui/widgets.h"

namespace gui {

using agent::GiB;
using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr double kGiB = 1073741824.0;

// What every handler of one rebuild needs; copied into each.
struct Vol {
  // A full copy of the record, because the handlers read it at the press, long after the json
  // passed to volumeSection may have been replaced.
  json rec;
  int64_t id = 0;
  std::string name;
  bool iscsi = false;
  std::string mount;  // empty when not mounted
};

// ---- History ---------------------------------------------------------------

void openTimeTravel(App& app, const Vol& v) { app.push(timeTravelFor(app, v.rec), "Morrowglass · " + v.name); }

// "2026-10-11T09:30:00Z" of a point's second.
std::string rfc3339(Instant t) {
  // Cut to whole seconds first, since %T on a finer clock would also print the fraction.
  return std::format("{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(t));
}

// Replaces the "…" in the label once the points are known. The rpc handle is copied into the work
// function, so the call keeps the connection it started with even if app.rpc is set anew
// meanwhile.
void loadRestorePointCount(App& app, int64_t volumeId, GtkWidget* countLabel) {
  async(countLabel, [&app, rpc = app.rpc, volumeId] { return restorePointsCached(app, rpc, volumeId); },
        [countLabel](agent::Result<std::vector<RestorePoint>> r) {
          GtkLabel* l = GTK_LABEL(countLabel);
          // On failure a dash takes the place of the count and the error text moves to the
          // tooltip, so the row stays one short line.
          if (!r) {
            gtk_label_set_text(l, "—");
            gtk_widget_set_tooltip_text(countLabel, r.error().text().c_str());
            return;
          }
          std::string text = pointsCount(*r);
          // The first element is taken as the oldest, so the list has to arrive in ascending time.
          // The empty check is needed because front() on an empty vector is undefined.
          if (!r->empty()) text += " · oldest " + shortDate(rfc3339(r->front().ts));
          gtk_label_set_text(l, text.c_str());
        });
}

// ---- Actions --------------------------------------------------------------

void startAppliance(App& app, const Vol& v) {
  // Said before the call, because a deploy is given up to 600 s and the closing message comes only
  // after it.
  app.toastf("Starting the appliance for %s…", v.name.c_str());
  callAndToast(app, "appliance.deploy", {{"volume_id", v.id}}, 600s, "appliance for " + v.name + " started",
               [&app] { app.refreshAll(); });
}

void unmount(App& app, const Vol& v) {
  callAndToast(app, "mount.detach", {{"volume_id", v.id}, {"name", v.name}}, 300s, "unmounted " + v.name,
               [&app] { app.refreshAll(); });
}

// Refuses while a resize of the same volume runs, judged by app.st at the moment of the press.
// Otherwise it asks first, and nothing is sent unless the dialog is confirmed.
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
            // The limit is 80 minutes because the volume's remaining data is uploaded in full
            // within this one call.
            callAndToast(app, "volumes.free_space", {{"volume_id", v.id}}, 4800s,
                         v.name + ": its cache was given back to this computer", [&app] { app.refreshAll(); });
          });
}

// A second resize is not offered while one runs; the message points to the banner that
// volumeSection puts under the header.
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
            // The handler runs after deleteVolume has returned, so it holds its own copy of v for
            // the name and id.
            app.toastf("Deleting %s: unmounting, then stopping its appliance once its last writes reach the vault…",
                       v.name.c_str());
            callAndToast(app, "volumes.remove", {{"volume_id", v.id}}, 3900s,
                         "deleted " + v.name + "; its appliance is removed from this computer",
                         [&app] { app.refreshAll(); });
          });
}

// Puts the key file's text on the clipboard. A file that cannot be opened or read leaves the
// clipboard as it was and shows no message, so the toast appears only after a copy was made.
void copyKey(App& app, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // Checked after the read, so that a key cut short by an I/O error is not copied as if it were
  // whole.
  if (in.bad()) return;
  // A line break at the end of the file is not part of the key and would get in the way when it is
  // pasted.
  const std::string key = trimSpace(text.str());
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(app.win)), key.c_str());
  app.toastf("%s", "Key copied. Store it in your password manager; back the file up somewhere that is not this "
                   "computer.");
}

// ---- Parts of the section -------------------------------------------------

GtkWidget* header(App& app, const Vol& v) {
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(left, TRUE);
  gtk_box_append(GTK_BOX(left), h2(v.name));
  const std::string state = v.mount.empty() ? "not mounted" : (v.iscsi ? "connected" : "mounted");
  gtk_box_append(GTK_BOX(left), muted(protoLabel(str(field(v.rec, "presentation_type"))) + " · " + state + " · " +
                                      GiB(num(field(v.rec, "size_bytes")))));

  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  auto add = [right](GtkWidget* b) { gtk_box_append(GTK_BOX(right), b); };
  if (v.mount.empty()) {
    // Connect and Mount are the same action under two names: the appliance is deployed as part of
    // it, so it need not be running beforehand.
    add(secondaryButton(v.iscsi ? "Connect" : "Mount",
                        [&app, v] { startAndMount(app, "appliance.deploy", v.id, v.name, nullptr, {}); }));
  } else {
    // An iSCSI volume is attached as a disk device, not as a folder, so there is nothing to open
    // in Files.
    if (!v.iscsi) add(secondaryButton("Open in Files", [m = v.mount] { openInFiles(m); }));
    add(secondaryButton(v.iscsi ? "Disconnect" : "Unmount", [&app, v] { unmount(app, v); }));
  }
  add(secondaryButton("Resize", [&app, v] { resize(app, v); }));
  add(secondaryButton("Free up space", [&app, v] { freeUpSpace(app, v); }));
  add(accentButton("Morrowglass", [&app, v] { openTimeTravel(app, v); }));
  return hrow({left, right});
}

// Adds two lines: how the volume is reached and where it is attached. Types other than nfs and
// iscsi fall through to the SMB share form, so a new type needs its own branch here. All addresses
// are loopback, as the appliance is reached on this computer.
void connectionLines(Card& card, const Vol& v) {
  const json& appliance = field(v.rec, "appliance");
  const std::string type = str(field(v.rec, "presentation_type"));
  if (type == "nfs") {
    card.append(kv("Export", "127.0.0.1:/" + v.name + " · port " + str(field(appliance, "nfs_port")) + " · NFSv4.1",
                   true));
  } else if (v.iscsi) {
    card.append(kv("Authentication", "CHAP (target, portal and secret below)", true));
  } else {
    card.append(kv("Share", "//127.0.0.1/" + v.name + " · port " + str(field(appliance, "smb_port")) + " · SMB 3.1.1",
                   true));
  }
  if (v.iscsi) {
    card.append(kv("Device", v.mount.empty() ? "— (Connect logs the initiator in; the disk appears as /dev/sdX)"
                                             : v.mount,
                   true));
  } else {
    card.append(kv("Mounted at", v.mount.empty() ? "— (Mount puts it under /mnt/zorva/" + v.name + ")" : v.mount,
                   true));
  }
}

// The Start and Move here buttons are decided independently of each other, by applianceState and
// canMoveHere, so the line can carry either, both or none.
GtkWidget* applianceLine(App& app, const Vol& v) {
  const StateText s = applianceState(app.st, v.rec);
  std::vector<GtkWidget*> parts = {label(s.text, {s.cls}),
                                   label(str(field(field(v.rec, "appliance"), "container")), {"mono", "muted"})};
  if (s.canStart) parts.push_back(small(secondaryButton("Start", [&app, v] { startAppliance(app, v); })));
  if (canMoveHere(app.st, v.rec)) {
    GtkWidget* move = small(secondaryButton("Move here", [&app, v] { moveHere(app, v.rec); }));
    const std::string tip = "Bring " + v.name + " to this computer from the computer that serves it now";
    gtk_widget_set_tooltip_text(move, tip.c_str());
    parts.push_back(move);
  }
  return kvWidget("Appliance", hrow(parts));
}

// Adds the lines that come from the volume's status. The upload line is always written, while the
// others are left out when their value is empty or zero, instead of showing a blank.
void statusLines(Card& card, const json& s) {
  const json& app = field(s, "appliance");
  const json& sync = field(s, "sync");
  const json& wb = field(sync, "writeback");
  // The writeback record says more than a byte count, so it wins when present; the appliance's
  // pending_bytes is the fallback.
  if (wb.is_object() && !wb.empty()) {
    card.append(kv("Waiting to upload", writebackText(wb), true));
  } else {
    const int64_t pending = num(field(app, "pending_bytes"));
    // Zero and negative counts are both shown as "0 B".
    card.append(kv("Waiting to upload", pending < 1 ? "0 B" : GiB(pending), true));
  }
  if (std::string pct = str(field(field(s, "offsite"), "percent")); !pct.empty()) {
    card.append(kv("Offsite copy", pct + "% of what was written", true));
  }
  if (std::string last = str(field(field(sync, "offsite"), "LAST_WRITE")); !last.empty()) {
    card.append(kv("Last change kept", ago(last), true));
  }
  if (num(field(app, "cache_bytes")) > 0 && app.is_object()) card.append(kv("Local cache", cacheText(app), true));
}

void compositionLines(Card& card, const json& s) {
  const json& c = field(s, "composition");
  if (!c.is_object() || c.empty()) return;
  // The used-of-total line depends on this key being present, while the two lines after it are
  // added for any composition that is not empty.
  if (c.contains("occupied_bytes")) {
    card.append(kv("Loomhold",
                   gib1(field(c, "occupied_bytes")) + " of " + gib1(field(c, "counted_bytes")),
                   true));
  }
  card.append(kv("Stored now", gib1(field(c, "data_bytes")), true));
  card.append(kv("Kept as history", gib1(field(c, "history_bytes")), true));
}

// Adds the two savings lines. Both are added even without figures, and then say when the ratios
// will appear.
void ratioLines(Card& card, const json& s) {
  char buf[512];
  const json& uc = field(s, "upload_compression");
  if (!uc.is_object() || uc.empty()) {
    card.append(kv("Compression saved", "appears once the store has been measured"));
  } else {
    // For example, logical_bytes 3221225472 and stored_bytes 1610612736 print as "3.0 GiB of
    // current blocks stored in 1.50 GiB". Both snprintf calls are bounded by the buffer's size, so
    // longer text would be cut, not overrun.
    std::snprintf(buf, sizeof buf, "%s× — %.1f GiB of current blocks stored in %.2f GiB (%s%% saved)",
                  ratioText(field(uc, "ratio")).c_str(), static_cast<double>(num(field(uc, "logical_bytes"))) / kGiB,
                  static_cast<double>(num(field(uc, "stored_bytes"))) / kGiB, ratioText(field(uc, "saved_pct")).c_str());
    card.append(kv("Compression saved", buf));
  }
  const json& d = field(s, "dedup");
  if (!d.is_object() || d.empty()) {
    card.append(kv("History dedup",
                   "nothing archived yet — recent history is kept in full; the hourly repack folds history older than "
                   "about a day and a half into deduplicated, compressed chunks, and the ratios appear then"));
  } else {
    // Kept in a variable because the line shows it twice, first as the headline and again after
    // its two factors.
    const std::string overall = ratioText(field(d, "overall_ratio"));
    std::snprintf(buf, sizeof buf, "%s× smaller: %s× dedup · %s× compression · %s× overall — %.1f GiB of history kept in %.2f GiB",
                  overall.c_str(), ratioText(field(d, "dedup_ratio")).c_str(),
                  ratioText(field(d, "compression_ratio")).c_str(), overall.c_str(),
                  static_cast<double>(num(field(d, "logical_bytes"))) / kGiB,
                  static_cast<double>(num(field(d, "physical_bytes"))) / kGiB);
    card.append(kv("History dedup", buf));
  }
}

// Stacks the facts and the setting rows in display order. countLabel is an output: it is created
// here with "…" and handed back, so that the caller can start the load that fills it.
GtkWidget* factsCard(App& app, const Vol& v, GtkWidget*& countLabel) {
  Card card = newPaddedCard();
  gtk_box_set_spacing(GTK_BOX(card.box), 0);
  connectionLines(card, v);
  card.append(applianceLine(app, v));
  if (silentElsewhere(app.st, v.rec)) card.append(label(silentElsewhereText(app.st, v.rec), {"state-warn"}));
  const StateText off = offsiteState(app.st, v.rec);
  card.append(kvWidget("Offsite", label(off.text, {off.cls})));
  // Null when there is no status for this volume; the upload line then shows "…" and the
  // composition and ratio lines are left out. The pointer is used during the build alone and no
  // handler keeps it.
  const json* s = statusOf(app.st, v.rec);
  if (s) {
    statusLines(card, *s);
  } else {
    card.append(kv("Waiting to upload", "…", true));
  }
  countLabel = label("…", {"mono", "muted"});
  card.append(kvWidget("Restore points", countLabel));
  card.append(compressionRow(app, v.id, v.rec));
  card.append(writebackRow(app, v.id, v.rec));
  card.append(reclaimRow(app, v.id, v.rec));
  card.append(retentionRow(app, v.id));
  if (s) compositionLines(card, *s);
  card.append(collapseRow(app, v.id));
  if (s) ratioLines(card, *s);
  return card;
}

// The home folder as "~" when the path lies under it.
std::string tildePath(const std::string& path) {
  // HOME first, as the key folder itself is found.
  const char* env = std::getenv("HOME");
  // An unset or empty HOME falls back to GLib's answer.
  const std::string home = env && *env ? env : g_get_home_dir();
  // A home of "/" is a prefix of every absolute path, so shortening by it would say nothing.
  if (home.empty() || home == "/" || path.compare(0, home.size(), home) != 0) return path;
  // The prefix must end at a folder boundary. With home /home/me, "/home/me/keys" becomes
  // "~/keys", but "/home/me2/keys" is returned as it is.
  if (path.size() > home.size() && path[home.size()] != '/') return path;
  return "~" + path.substr(home.size());
}

// Any encryption value other than "customer" gets the short card about the vault's own key. With a
// customer key, the buttons depend on whether the key file exists here: paste it when missing,
// show or copy it when present.
GtkWidget* encryptionCard(App& app, const Vol& v) {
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
    parts.push_back(secondaryButton("Paste key…", [&app, v] { supplyKey(app, v.id, v.name, [&app] { app.refreshAll(); }); }));
  } else {
    // The containing folder is opened, not the key file itself.
    const std::string dir = std::filesystem::path(kf.path).parent_path().string();
    parts.push_back(secondaryButton("Show in Files", [dir] { openInFiles(dir); }));
    parts.push_back(secondaryButton("Copy key", [&app, path = kf.path] { copyKey(app, path); }));
  }
  card.append(hrow(parts));
  std::string where = tildePath(kf.path);
  // A volume made as a copy uses the key of its source, so the owner is named when it differs from
  // this volume.
  if (const std::string owner = keyOwnerOf(v.rec); owner != v.name) {
    where += " (the key of " + owner + ", which this copy was made from)";
  }
  where += "  · back it up somewhere that is not this computer; without it nobody can read this volume, Lumvane "
           "included.";
  card.append(label(where, {"mono", "muted"}));
  return card;
}

GtkWidget* footer(App& app, const Vol& v) {
  return hrow({muted("Deleting keeps locked history until its retention ends."), spacer(),
               secondaryButton("Get a copy…", [&app] { app.selectSection("export"); }),
               dangerButton("Delete volume…", [&app, v] { deleteVolume(app, v); })});
}

}  // namespace

GtkWidget* volumeSection(App& app, const json& vol) {
  Vol v;
  v.rec = vol;
  v.id = num(field(vol, "id"));
  v.name = str(field(vol, "name"));
  v.iscsi = str(field(vol, "presentation_type")) == "iscsi";
  // Looked up by name, not by id, and read once, so header and facts card show the same mount
  // state for this build.
  v.mount = mountOf(app.st, v.name);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  auto add = [box](GtkWidget* w) { gtk_box_append(GTK_BOX(box), w); };
  add(header(app, v));
  // The banner is added only for a running resize; a finished one leaves no trace in the column.
  if (const json r = resizeOf(app.st, vol); resizeRunning(r)) add(resizeBanner(r));
  if (const json* s = statusOf(app.st, vol)) {
    if (std::string stop = writeStopLine(field(*s, "write_stop")); !stop.empty()) add(label(stop, {"state-warn"}));
  }
  GtkWidget* countLabel = nullptr;
  add(factsCard(app, v, countLabel));
  if (v.iscsi) add(iscsiCard(app, v.id));
  add(encryptionCard(app, v));
  add(footer(app, v));
  // Started last, when the label already sits in the column that is returned.
  loadRestorePointCount(app, v.id, countLabel);
  return box;
}

}  // namespace gui
