/*
 * Builds the setting lines of a volume for upload compression, upload timing, retention and space
 * reclaim, plus the texts that describe durations and upload backlog. A line is first built with
 * starting values, then loadSetting asks the agent and fills in the real ones. Save handlers read
 * the widgets at the press and send the matching ".set" call. After that, compression and timing
 * refresh the whole app, while retention and reclaim reload just their own line. Their handlers
 * share one small state struct through a shared_ptr, and the line itself is kept alive across
 * pending answers by a Ref.
 */
#include "gui/volsettings.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "agent/rpc.h"
#include "gui/actions.h"
#include "gui/app.h"
#include "gui/format.h"
#include "gui/newvolume.h"
#include "gui/state.h"
#include "gui/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;
using agent::asMap;
using agent::num;
using agent::str;

// Picks the unit by size: below 90 it stays in seconds, from 5400 on it is hours with one decimal,
// between them minutes rounded to the nearest. So 89 gives "89 s", 90 gives "2 min", 5399 gives
// "90 min" and 5400 gives "1.5 h".
std::string secs(int64_t s) {
  char buf[48];
  if (s < 90) {
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
  } else if (s >= 5400) {
    std::snprintf(buf, sizeof buf, "%.1f h", static_cast<double>(s) / 3600);
  } else {
    std::snprintf(buf, sizeof buf, "%lld min", static_cast<long long>((s + 30) / 60));
  }
  return buf;
}

// Rounds to the nearest minute, half a minute going up: 29 gives 0, 30 gives 1, 89 gives 1 and 90
// gives 2. Zero is a possible result, so a caller with a minimum must apply it itself.
int64_t roundedMinutes(int64_t s) {
  // Near the top the sum would wrap; every such value rounds to the same minute.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return s > kMax - 30 ? kMax / 60 : (s + 30) / 60;
}

std::string writebackText(const json& writeback) {
  // Held in a named copy because catchUp below refers into it and is read after the statement that
  // found it.
  const json wb = asMap(writeback);
  // The block count alone decides whether something is waiting; the byte count is just displayed.
  if (num(field(wb, "backlog_blocks")) <= 0) {
    std::string out = "synced, nothing waiting";
    const std::string at = str(field(wb, "last_consistent_at"));
    if (!at.empty()) out += " — last consistent point " + ago(at);
    return out;
  }
  std::string out = agent::GiB(num(field(wb, "backlog_bytes"))) + " — oldest write " +
                    secs(num(field(wb, "oldest_unuploaded_seconds"))) + " old";
  const json& catchUp = field(wb, "catch_up_seconds");
  // Without a positive estimate the catch-up part is left out, so "about 0 s" is not claimed when
  // the figure is absent.
  if (catchUp.is_number() && catchUp.get<double>() > 0) {
    out += ", about " + secs(num(catchUp)) + " to catch up";
  }
  // A state other than the three handled here adds nothing, which leaves the sentence complete.
  const std::string state = str(field(wb, "state"));
  if (state == "quiet") {
    out += " (starts " + str(field(wb, "quiet_seconds")) + " s after writes pause)";
  } else if (state == "uploading") {
    out += " (uploading)";
  } else if (state == "busy") {
    out += " (held while the volume is written)";
  }
  return out;
}

namespace {

bool hasKeys(const json& obj) { return obj.is_object() && !obj.empty(); }

GtkWidget* smallButton(std::string_view text, std::function<void()> onClick) {
  GtkWidget* b = secondaryButton(text, std::move(onClick));
  gtk_widget_add_css_class(b, "small");
  return b;
}

GtkWidget* vbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }

// A whole-number field with step 1. The range is set before the value, so GTK clamps a starting
// value that lies outside it.
GtkWidget* spin(double min, double max, double value) {
  GtkWidget* s = gtk_spin_button_new_with_range(min, max, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), value);
  gtk_widget_set_valign(s, GTK_ALIGN_CENTER);
  return s;
}

int spinInt(GtkWidget* s) { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s)); }

// No selection counts as the first entry, so the result can index the tables; GTK's invalid
// position is a huge number on which at() would throw.
int selectedIndex(GtkWidget* dropdown) {
  const guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown));
  return i == GTK_INVALID_LIST_POSITION ? 0 : static_cast<int>(i);
}

void setText(GtkWidget* l, const std::string& text) { gtk_label_set_text(GTK_LABEL(l), text.c_str()); }

// Asks for a line's setting once. fill runs on the main loop with the
// answer read as an object, and not at all after an error: a line that
// could not load keeps its built-in values. keep holds the line's widgets
// alive until then, so fill may touch them even if the line left its page.
void loadSetting(App& app, const std::string& method, int64_t volumeId, Ref<GtkWidget> keep,
                 std::function<void(const json&)> fill) {
  auto conn = app.rpc;
  // Without a connection nothing is asked, and the line stays as it was built.
  if (!conn) return;
  // The handle is captured by value, so the request has its own hold on the connection. The json
  // parameters are put together inside the work function from the copied id.
  async([conn, method, volumeId] { return conn->Call(method, json{{"volume_id", volumeId}}, 30s); },
        [keep = std::move(keep), fill = std::move(fill)](agent::Result<json> r) {
          if (r) fill(asMap(*r));
        });
}

// Same order as kCompressions, so that the selected position in the dropdown is also the index
// into the table.
std::vector<std::string> compressionIds() {
  std::vector<std::string> ids;
  for (const auto& c : kCompressions) ids.emplace_back(c.id);
  return ids;
}

// The settings line's level rule; unlike the New volume form it keeps the
// level when narrowing, which the spin button clamps to the new maximum.
void followAlgorithm(GtkWidget* algo, GtkWidget* level) {
  const std::string id = kCompressions.at(static_cast<size_t>(selectedIndex(algo))).id;
  if (id == "off") {
    gtk_widget_set_sensitive(level, FALSE);
    return;
  }
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(level), 1, id == "deflate" ? 9 : 19);
  gtk_widget_set_sensitive(level, TRUE);
}

// Gives "off" alone, since a level means nothing there, or id and level, as in "deflate 6". It
// reads the saved setting and the in_use record alike, as both use the same two keys.
std::string compressionPair(const json& p) {
  const std::string c = str(field(p, "compression"));
  return c == "off" ? "off" : c + " " + str(field(p, "level"));
}

}  // namespace

// The saved choice comes from the record passed in, so the fields are right at once. The agent is
// asked only for what the record lacks: whether the running appliance already uses that choice.
GtkWidget* compressionRow(App& app, int64_t volumeId, const json& vol) {
  std::string saved = str(field(vol, "compression"));
  if (saved.empty()) saved = kDefaultCompression;
  int index = 0;
  // An id that is not in the table leaves index at 0, the first entry.
  for (size_t i = 0; i < kCompressions.size(); ++i) {
    if (saved == kCompressions[i].id) index = static_cast<int>(i);
  }
  int64_t lvl = num(field(vol, "compression_level"));
  // A missing or zero level gets the algorithm's own default, 6 for deflate, whose range ends at
  // 9.
  if (lvl <= 0) lvl = saved == "deflate" ? 6 : kDefaultLevel;

  GtkWidget* algo = dropdown(compressionIds(), index);
  GtkWidget* level = spin(1, 19, static_cast<double>(lvl));
  // Called once by hand, because the initial selection was made before the handler was connected
  // and raised no signal for it.
  followAlgorithm(algo, level);
  connect(algo, "notify::selected", [algo, level] { followAlgorithm(algo, level); });

  GtkWidget* explain = muted("");
  gtk_widget_set_hexpand(explain, TRUE);
  const std::string container = str(field(asMap(field(vol, "appliance")), "container"));
  const std::string name = str(field(vol, "name"));
  // The container and name are copied into the handler, as vol belongs to the caller. The limit is
  // 65 minutes because the uploads finish before the restart.
  GtkWidget* restart = smallButton("Restart appliance", [&app, volumeId, container, name] {
    app.toastf("Restarting %s; its uploads finish first…", container.c_str());
    callAndToast(app, "appliance.restart", json{{"container", container}, {"volume_id", volumeId}, {"name", name}},
                 3900s, "appliance restarted with the new compression", [&app] { app.refreshAll(); });
  });
  // Hidden until the agent reports that a restart is needed.
  gtk_widget_set_visible(restart, FALSE);

  GtkWidget* save = smallButton("Save", [&app, volumeId, algo, level] {
    const std::string id = kCompressions.at(static_cast<size_t>(selectedIndex(algo))).id;
    json params{{"volume_id", volumeId}, {"compression", id}};
    // The level is left out of the request for off, where the field is disabled and its number has
    // no meaning.
    if (id != "off") params["level"] = spinInt(level);
    callAndToast(app, "volumes.compression.set", params, 60s,
                 "compression saved; it applies from the appliance's next start", [&app] { app.refreshAll(); });
  });

  GtkWidget* right = vbox(4);
  gtk_box_append(GTK_BOX(right), hrow({algo, level, save}));
  gtk_box_append(GTK_BOX(right), hrow({explain, restart}));
  GtkWidget* line = kvWidget("Upload compression", right);

  loadSetting(app, "volumes.compression", volumeId, Ref<GtkWidget>::ref(line),
              [explain, restart, container](const json& a) {
                const json inUse = asMap(field(a, "in_use"));
                // A needed restart shows both the saved and the running setting; otherwise the
                // running one is shown, if the agent named it. With neither, the explanation stays
                // blank.
                if (flag(a, "restart_needed")) {
                  setText(explain, "Saved " + compressionPair(a) + "; the appliance still uses " +
                                       compressionPair(inUse) + " until it restarts.");
                  // The restart call names the container, so without one the button stays hidden
                  // even though the text asks for a restart.
                  gtk_widget_set_visible(restart, !container.empty());
                } else if (hasKeys(inUse)) {
                  setText(explain, "In use: " + compressionPair(inUse));
                }
              });
  return line;
}

namespace {

std::vector<std::string> profileLabels() {
  std::vector<std::string> labels;
  for (const auto& p : kProfiles) labels.emplace_back(p.label);
  return labels;
}

bool isCustom(GtkWidget* profile) {
  return std::string_view(kProfiles.at(static_cast<size_t>(selectedIndex(profile))).id) == "custom";
}

// Describes the saved timing, and the running one where it differs. Quiet 5, idle 2 and a maximum
// of 600 read "Uploads wait 5 s after a block's last write and 2 s without any write, never longer
// than 10 min."
std::string timingText(const json& a) {
  const json& quiet = field(a, "quiet_seconds");
  const json& idle = field(a, "idle_seconds");
  const json& maxAge = field(a, "max_age_seconds");
  std::string out = "Uploads wait " + str(quiet) + " s after a block's last write and " + str(idle) +
                    " s without any write, never longer than " + secs(num(maxAge)) + ".";
  const json inUse = asMap(field(a, "in_use"));
  if (hasKeys(inUse)) {
    const json& q = field(inUse, "quiet_seconds");
    const json& i = field(inUse, "idle_seconds");
    const json& m = field(inUse, "max_age_seconds");
    // Raw values are compared, not the rounded texts: maximums of 600 and 620 both print as "10
    // min" but still count as different.
    if (str(q) != str(quiet) || str(i) != str(idle) || str(m) != str(maxAge)) {
      out += " The appliance still uses " + str(q) + " s / " + str(i) + " s / " + secs(num(m)) +
             " until it restarts.";
    }
  }
  return out;
}

}  // namespace

GtkWidget* writebackRow(App& app, int64_t volumeId, const json& vol) {
  const std::string current = str(field(vol, "writeback_profile"));
  int index = 0;
  // Starts at 1 because entry 0 is the fallback: an empty or unknown profile name stays there, and
  // Save sends it as "default".
  for (size_t i = 1; i < kProfiles.size(); ++i) {
    if (current == kProfiles[i].id) index = static_cast<int>(i);
  }
  GtkWidget* profile = dropdown(profileLabels(), index);
  // These three begin at their minimum and get real values from the agent's answer. That happens
  // for any profile, hidden or not, so switching to custom starts from the timing reported.
  GtkWidget* quiet = spin(1, 3600, 1);
  GtkWidget* idle = spin(0, 600, 0);
  GtkWidget* maxAge = spin(1, 1440, 1);
  GtkWidget* custom = hrow({muted("quiet"), quiet, muted("s, idle"), idle, muted("s, at most"), maxAge, muted("min")});
  gtk_widget_set_visible(custom, current == "custom");
  connect(profile, "notify::selected", [profile, custom] { gtk_widget_set_visible(custom, isCustom(profile)); });

  GtkWidget* save = smallButton("Save", [&app, volumeId, profile, quiet, idle, maxAge] {
    const int i = selectedIndex(profile);
    json params{{"volume_id", volumeId}, {"profile", i == 0 ? "default" : kProfiles.at(static_cast<size_t>(i)).id}};
    // Presets are sent by name alone; the numbers go along for custom only, where the user can see
    // them.
    if (isCustom(profile)) {
      params["quiet_seconds"] = spinInt(quiet);
      params["idle_seconds"] = spinInt(idle);
      // The field counts minutes and the agent seconds: 10 is sent as 600. The field's top of 1440
      // gives 86400, well within int.
      params["max_age_seconds"] = spinInt(maxAge) * 60;
    }
    callAndToast(app, "volumes.writeback.set", params, 60s, "upload timing saved", [&app] { app.refreshAll(); });
  });
  GtkWidget* explain = muted("");

  GtkWidget* right = vbox(4);
  gtk_box_append(GTK_BOX(right), hrow({profile, save}));
  gtk_box_append(GTK_BOX(right), custom);
  gtk_box_append(GTK_BOX(right), explain);
  GtkWidget* line = kvWidget("Upload timing", right);

  loadSetting(app, "volumes.writeback", volumeId, Ref<GtkWidget>::ref(line),
              [quiet, idle, maxAge, explain](const json& a) {
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(quiet), static_cast<double>(num(field(a, "quiet_seconds"))));
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(idle), static_cast<double>(num(field(a, "idle_seconds"))));
                // The field's range of 1 to 1440 also bounds the result, so a maximum age under 30
                // s, which rounds to 0, shows as 1 minute.
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(maxAge),
                                          static_cast<double>(roundedMinutes(num(field(a, "max_age_seconds")))));
                setText(explain, timingText(a));
              });
  return line;
}

namespace {

// What the retention line's handlers share. The pointers own nothing; the widgets belong to the
// line.
struct Retention {
  GtkWidget* days = nullptr;
  GtkWidget* estimate = nullptr;
  GtkWidget* note = nullptr;
  double daily = -1;  // bytes changed per day; -1 until the agent gives a figure
};

void showEstimate(const Retention& r) {
  // No figure yet means no estimate, rather than one computed from the -1 marker.
  if (r.daily < 0) return;
  // Change per day times days kept: 2 GiB a day over 30 days shows as about 60 GiB.
  double bytes = r.daily * gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(r.days));
  // A wild figure from the agent must not overflow the cut to whole bytes.
  const double top = static_cast<double>(std::numeric_limits<int64_t>::max() / 2);
  // Written as a negated "less than" so that NaN, which fails every comparison, is replaced too.
  // Half the integer maximum is used because the full one rounds up as a double to a value that no
  // longer fits.
  if (!(bytes < top)) bytes = top;
  setText(r.estimate, "≈ " + agent::GiB(static_cast<int64_t>(bytes)));
}

void fillRetention(Retention& r, const json& a) {
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(r.days), static_cast<double>(num(field(a, "days"))));
  const json& daily = field(a, "daily_change_bytes");
  // An answer without a figure keeps the one from an earlier load.
  if (daily.is_number()) r.daily = daily.get<double>();
  std::string note = str(field(a, "note"));
  if (flag(a, "pending")) note += " Not in force yet: the hub has not taken it.";
  setText(r.note, note);
  // Changing the days above may already have updated the estimate, but with the old daily figure,
  // and an unchanged number raises no signal at all. This last call covers both cases.
  showEstimate(r);
}

// Used for the first fill and again after a save, so the line shows what the agent holds and not
// what was typed.
void loadRetention(App& app, int64_t volumeId, const std::shared_ptr<Retention>& r, GtkWidget* line) {
  loadSetting(app, "volumes.retention", volumeId, Ref<GtkWidget>::ref(line),
              [r](const json& a) { fillRetention(*r, a); });
}

}  // namespace

GtkWidget* retentionRow(App& app, int64_t volumeId) {
  auto r = std::make_shared<Retention>();
  r->days = spin(7, 60, 30);
  r->estimate = oneLine(muted(""));
  r->note = muted("");
  // The handlers hold r, and r only raw pointers: no cycle through the line.
  connect(r->days, "value-changed", [rp = r.get()] { showEstimate(*rp); });

  // The line is created before its contents because the Save handler needs the pointer; the empty
  // box is filled further down.
  GtkWidget* right = vbox(4);
  GtkWidget* line = kvWidget("Keep daily checkpoints and snapshots", right);
  // The handler keeps line as a plain pointer: a counted reference inside a button of that same
  // line would keep the line alive forever. A Ref is taken at the press and lasts as long as the
  // pending call's callback. Holding r here also keeps the struct alive for the value-changed
  // handler.
  GtkWidget* save = smallButton("Save", [&app, volumeId, r, line] {
    // Read once, so the message names the same number of days that is sent.
    const int days = spinInt(r->days);
    char done[64];
    std::snprintf(done, sizeof done, "kept for %d days from now on", days);
    callAndToast(app, "volumes.retention.set", json{{"volume_id", volumeId}, {"days", days}}, 60s, done,
                 [&app, volumeId, r, keep = Ref<GtkWidget>::ref(line)] { loadRetention(app, volumeId, r, keep.get()); });
  });
  gtk_box_append(GTK_BOX(right), hrow({r->days, oneLine(label("days")), r->estimate, save}));
  gtk_box_append(GTK_BOX(right), r->note);
  loadRetention(app, volumeId, r, line);
  return line;
}

namespace {

// What the reclaim line's handlers share: plain pointers to the widgets, and the latest answer,
// from which the toggle works out its next value.
struct Reclaim {
  GtkWidget* toggle = nullptr;
  GtkWidget* state = nullptr;
  GtkWidget* limits = nullptr;
  json last = json::object();  // the last reclaim settings record
};

// A missing or non-boolean value counts as off, which also covers the empty record before the
// first answer.
bool enabledIn(const json& obj) {
  const json& e = field(obj, "enabled");
  return e.is_boolean() && e.get<bool>();
}

void fillReclaim(Reclaim& r, const json& a) {
  // Stored for the toggle, whose press sends the opposite of this record. The label is set from
  // the same value, so it names what the press will do.
  r.last = a;
  const bool enabled = enabledIn(a);
  gtk_button_set_label(GTK_BUTTON(r.toggle), enabled ? "Switch off" : "Switch on");
  gtk_widget_set_sensitive(r.toggle, TRUE);
  std::string text = enabled ? "On." : "Off.";
  text += str(field(a, "kind")) == "iscsi"
              ? " The computer that mounted this disk trims it; the target advertises UNMAP in 4 MiB units."
              : " The appliance trims its own filesystem.";
  const json last = asMap(field(a, "last_reclaim"));
  if (hasKeys(last)) {
    text += " Last reclaim: " + agent::GiB(num(field(last, "bytes"))) + " at " + str(field(last, "at")) + ".";
  }
  const json inUse = asMap(field(a, "in_use"));
  // Without an in_use record nothing is known about the running appliance, so no difference is
  // claimed.
  if (hasKeys(inUse) && enabledIn(inUse) != enabled) {
    text += " The appliance still runs the other setting until its next start.";
  }
  setText(r.state, text);
  std::string limits;
  const json& list = field(a, "limits");
  // The limits are joined with single spaces into one text; anything but a list clears the label.
  if (list.is_array()) {
    for (const auto& l : list) limits += (limits.empty() ? "" : " ") + str(l);
  }
  setText(r.limits, limits);
}

// Runs at the build and after each saved toggle. The second use matters because it renews r->last,
// without which the next press would send the same value again.
void loadReclaim(App& app, int64_t volumeId, const std::shared_ptr<Reclaim>& r, GtkWidget* line) {
  loadSetting(app, "volumes.reclaim", volumeId, Ref<GtkWidget>::ref(line),
              [r](const json& a) { fillReclaim(*r, a); });
}

}  // namespace

GtkWidget* reclaimRow(App& app, int64_t volumeId, const json& vol) {
  auto r = std::make_shared<Reclaim>();
  GtkWidget* right = vbox(4);
  GtkWidget* line = kvWidget("Space reclaim", right);
  // Until the agent says which way it is set, a press would guess: the
  // toggle waits for the first answer.
  r->toggle = smallButton("Switch on", [&app, volumeId, r, line] {
    // The new value is computed at the press from the latest record, not when the handler is made.
    callAndToast(app, "volumes.reclaim.set", json{{"volume_id", volumeId}, {"enabled", !enabledIn(r->last)}}, 60s,
                 "space reclaim saved",
                 [&app, volumeId, r, keep = Ref<GtkWidget>::ref(line)] { loadReclaim(app, volumeId, r, keep.get()); });
  });
  gtk_widget_set_sensitive(r->toggle, FALSE);
  std::vector<GtkWidget*> buttons{r->toggle};
  // An iSCSI disk is trimmed by the computer that mounted it, not by the appliance, so there is no
  // reclaim to start from here.
  if (str(field(vol, "presentation_type")) != "iscsi") {
    buttons.push_back(smallButton("Reclaim now", [&app, volumeId] {
      callAndToast(app, "volumes.reclaim.now", json{{"volume_id", volumeId}}, 600s,
                   "freed space handed back; the store frees it at the next upload", [&app] { app.refreshAll(); });
    }));
  }
  r->state = muted("");
  r->limits = muted("");
  gtk_box_append(GTK_BOX(right), hrow(buttons));
  gtk_box_append(GTK_BOX(right), r->state);
  gtk_box_append(GTK_BOX(right), r->limits);
  // Asked for last, when all three widget pointers in r are set, since the answer writes to each
  // of them.
  loadReclaim(app, volumeId, r, line);
  return line;
}

}  // namespace gui
