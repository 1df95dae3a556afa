/*
 * Builds four settings lines of one volume: upload compression, upload timing, checkpoint
 * retention and space reclaim. Each line starts from the volume record or from built-in values,
 * then loadSetting asks the agent and a fill function writes the answer into the widgets. The
 * Reloadable a line returns runs the same load in reload mode. The line widget owns the line's
 * state struct, and later callbacks reach that struct through a weak pointer, so a reply or press
 * that comes after the line is gone finds nothing to change. Saving compression or timing
 * refreshes the whole app; saving retention or reclaim reloads just that line.
 */
#include "gui/pages/volumes/volsettings.h"

#include <algorithm>
#include <chrono>
#include <format>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/state.h"
#include "gui/pages/volumes/newvolume.h"
#include "gui/toolkit/fold.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;
using agent::asMap;
using agent::num;
using agent::str;

namespace {

GtkWidget* vbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }

// GTK clamps the value to min and max, here and on every later set. The step of 1 makes it a
// whole-number field.
GtkWidget* spin(double min, double max, double value) {
  GtkWidget* s = gtk_spin_button_new_with_range(min, max, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), value);
  gtk_widget_set_valign(s, GTK_ALIGN_CENTER);
  return s;
}

int spinInt(GtkWidget* s) { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s)); }

// GTK reports "nothing selected" as the largest guint. Mapping it to 0 keeps the result a valid
// index for the table lookups with at().
int selectedIndex(GtkWidget* dropdown) {
  const guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown));
  return i == GTK_INVALID_LIST_POSITION ? 0 : static_cast<int>(i);
}

// Asks for a line's setting; the answer, read as an object, goes to
// fill(state) on the main loop while the line lives, and nothing after an
// error: a line that could not load keeps its built-in values. A reload
// shows what a new line would: when the answer is the one on show it only
// puts back what the user changed (keep) and lets fill find nothing else
// to change, so an idle round moves no widget; otherwise the line returns
// to its built-in values (reset) before fill. S keeps the answer on show;
// line owns it, and done runs only while line lives.
template <class S>
void loadSetting(App& app, const std::string& method, int64_t volumeId, GtkWidget* line, S& s, bool reload,
                 void (*reset)(S&), void (*keep)(S&), void (*fill)(S&, const json&)) {
  // The worker captures this copy, so the call stays on the connection held now even if app.rpc
  // changes meanwhile. With no connection the line is left as it stands, also on a reload.
  auto conn = app.rpc;
  if (!conn) return;
  // s is captured by reference, which holds only because the callback is tied to line and line
  // owns s. A state struct owned by anything shorter-lived would dangle here.
  async(line, [conn, method, volumeId] { return conn->Call(method, json{{"volume_id", volumeId}}, 30s); },
        [&s, reload, reset, keep, fill](agent::Result<json> r) {
          // Stays empty when the call fails. On a reload an empty answer never equals a shown one,
          // so a failure returns the line to its built-in values.
          std::optional<json> answer;
          if (r) answer = asMap(*r);
          if (reload) {
            if (answer && answer == s.shown) {
              keep(s);
            } else {
              reset(s);
              // Cleared together with the widgets: after a failed reload nothing is on show, so
              // the next answer is treated as new even if it equals the one before the failure.
              s.shown.reset();
            }
          }
          if (!answer) return;
          // Runs for an unchanged answer too, which is what puts back spin values the user edited
          // but did not save.
          fill(s, *answer);
          // Moved only after fill has read it. First loads store it as well, so the first
          // refresher round already has something to compare with.
          s.shown = std::move(answer);
        });
}

// For lines whose fill writes every value the user can edit, so nothing is left to put back
// beforehand.
void keepNothing(auto&) {}

void setSpin(GtkWidget* s, double value) {
  // Skipping an equal value keeps handlers and a cursor in the field undisturbed. A value outside
  // the range is clamped by GTK: 90 in a field of 7 to 60 ends as 60.
  if (gtk_spin_button_get_value(GTK_SPIN_BUTTON(s)) != value) gtk_spin_button_set_value(GTK_SPIN_BUTTON(s), value);
}

void setSelected(GtkWidget* dropdown, int index) {
  // An equal index is left alone, so "notify::selected" handlers run only on a real change.
  if (gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown)) != static_cast<guint>(index)) {
    gtk_drop_down_set_selected(GTK_DROP_DOWN(dropdown), static_cast<guint>(index));
  }
}

// Keeps the order of kCompressions, because a dropdown position is used directly as an index into
// that table.
std::vector<std::string> compressionIds() {
  std::vector<std::string> ids;
  for (const auto& c : kCompressions) ids.emplace_back(c.id);
  return ids;
}

// The settings line's level rule; unlike the New volume form it keeps the
// level when narrowing, which the spin button clamps to the new maximum.
void followAlgorithm(GtkWidget* algo, GtkWidget* level) {
  const std::string id = kCompressions.at(static_cast<size_t>(selectedIndex(algo))).id;
  // Off only greys out the level and leaves its range and value, so choosing an algorithm again
  // brings the same level back.
  if (id == "off") {
    gtk_widget_set_sensitive(level, FALSE);
    return;
  }
  // Narrowing loses the higher level: 15 becomes 9 under deflate and is still 9 after switching
  // back to the 1 to 19 range.
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(level), 1, id == "deflate" ? 9 : 19);
  gtk_widget_set_sensitive(level, TRUE);
}

}  // namespace

namespace {

// The compression line's widgets and what it starts from; owned by the line.
struct CompressionLine {
  GtkWidget* algo = nullptr;
  GtkWidget* level = nullptr;
  GtkWidget* explain = nullptr;
  GtkWidget* restart = nullptr;
  int index = 0;
  // The level of the record, or the default when it has none. It is kept unclamped, so it may lie
  // above deflate's maximum of 9.
  int64_t level0 = 0;
  // Empty when the record names no container; the restart button then stays hidden.
  std::string container;
  std::optional<json> shown;
};

// The choice of the volume record, as a new line starts with it.
void keepCompression(CompressionLine& c) {
  // A change here fires the dropdown's handler, which sets the level range for the restored
  // algorithm before the level is compared below.
  setSelected(c.algo, c.index);
  const std::string id = kCompressions.at(static_cast<size_t>(c.index)).id;
  // The level the field can really show. A record with deflate and level 12 shows 9; comparing
  // with 12 would find a difference on every round.
  const double want = static_cast<double>(id == "deflate" ? std::min<int64_t>(c.level0, 9) : c.level0);
  if (gtk_spin_button_get_value(GTK_SPIN_BUTTON(c.level)) == want) return;
  // The full range comes first so that level0 fits whatever range was left behind; followAlgorithm
  // then narrows it again. Example: the record has level 12, the user tried deflate and the field
  // fell to 9. Restoring the algorithm widens the range but leaves 9, and this sets 12 again.
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(c.level), 1, 19);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(c.level), static_cast<double>(c.level0));
  followAlgorithm(c.algo, c.level);
}

void resetCompression(CompressionLine& c) {
  keepCompression(c);
  setText(c.explain, "");
  gtk_widget_set_visible(c.restart, FALSE);
}

// A record with neither note leaves the line as a new one shows it: a fill
// follows a reset or the same record.
void fillCompression(CompressionLine& c, const json& a) {
  setText(c.explain, compressionNote(a));
  if (flag(a, "restart_needed")) gtk_widget_set_visible(c.restart, !c.container.empty());
}

void loadCompression(App& app, int64_t volumeId, GtkWidget* line, CompressionLine& c, bool reload) {
  loadSetting(app, "volumes.compression", volumeId, line, c, reload, resetCompression, keepCompression,
              fillCompression);
}

}  // namespace

// Lays out algorithm, level and Save above the explanation and the restart button. The record
// decides what is selected; the agent's answer adds only the explanation and whether a restart is
// offered.
Reloadable compressionRow(App& app, int64_t volumeId, const json& vol) {
  auto c = std::make_shared<CompressionLine>();
  std::string saved = str(field(vol, "compression"));
  if (saved.empty()) saved = kDefaultCompression;
  int index = 0;
  // An id that is not in the table leaves index at 0, the first entry.
  for (size_t i = 0; i < kCompressions.size(); ++i) {
    if (saved == kCompressions[i].id) index = static_cast<int>(i);
  }
  int64_t lvl = num(field(vol, "compression_level"));
  // A level that is missing, zero or negative counts as unset. Deflate gets its own default of 6,
  // since its range ends at 9.
  if (lvl <= 0) lvl = saved == "deflate" ? 6 : kDefaultLevel;
  c->index = index;
  c->level0 = lvl;

  GtkWidget* algo = c->algo = named(dropdown(compressionIds(), index), "Upload compression");
  GtkWidget* level = c->level = named(spin(1, 19, static_cast<double>(lvl)), "Compression level");
  // Called once by hand because the signal fires only on later changes. Without it a record set to
  // off would start with an editable level.
  followAlgorithm(algo, level);
  connect(algo, "notify::selected", [algo, level] { followAlgorithm(algo, level); });

  GtkWidget* explain = c->explain = muted("");
  gtk_widget_set_hexpand(explain, TRUE);
  const std::string container = c->container = str(field(asMap(field(vol, "appliance")), "container"));
  const std::string name = str(field(vol, "name"));
  // The long time limit allows for the uploads that finish before the appliance restarts. The
  // button is built hidden and appears only when the agent reports restart_needed.
  GtkWidget* restart = c->restart = small(secondaryButton("Restart appliance", [&app, volumeId, container, name] {
    app.toastf("Restarting %s; its uploads finish first…", container.c_str());
    callAndToast(app, "appliance.restart", json{{"container", container}, {"volume_id", volumeId}, {"name", name}},
                 3900s, "appliance restarted with the new compression", [&app] { app.refreshAll(); });
  }));
  gtk_widget_set_visible(restart, FALSE);

  GtkWidget* save = small(secondaryButton("Save", [&app, volumeId, algo, level] {
    const std::string id = kCompressions.at(static_cast<size_t>(selectedIndex(algo))).id;
    json params{{"volume_id", volumeId}, {"compression", id}};
    // No level is sent with off, since the greyed-out field still holds a number that means
    // nothing there.
    if (id != "off") params["level"] = spinInt(level);
    callAndToast(app, "volumes.compression.set", params, 60s,
                 "compression saved; it applies from the appliance's next start", [&app] { app.refreshAll(); });
  }));
  named(save, "Save compression");

  GtkWidget* right = vbox(4);
  gtk_box_append(GTK_BOX(right), hrow({algo, level, save}));
  gtk_box_append(GTK_BOX(right), hrow({explain, restart}));
  GtkWidget* line = kvWidget("Upload compression", right);

  // Taken before c is moved away. The struct stays at the same address, so the reference is good
  // for as long as the line holds it.
  CompressionLine& held = *c;
  std::weak_ptr<CompressionLine> weak = own(line, std::move(c));
  loadCompression(app, volumeId, line, held, false);
  // Once the line is gone lock() gives null and the round does nothing. app is held by reference
  // and has to outlive the returned function.
  return {line, [&app, volumeId, line, weak] {
            if (auto s = weak.lock()) loadCompression(app, volumeId, line, *s, true);
          }};
}

namespace {

// Same order as kProfiles, so that a dropdown position is also a table index.
std::vector<std::string> profileLabels() {
  std::vector<std::string> labels;
  for (const auto& p : kProfiles) labels.emplace_back(p.label);
  return labels;
}

bool isCustom(GtkWidget* profile) {
  return std::string_view(kProfiles.at(static_cast<size_t>(selectedIndex(profile))).id) == "custom";
}

}  // namespace

namespace {

// The upload timing line's widgets and the profile it starts from; owned by
// the line.
struct TimingLine {
  GtkWidget* profile = nullptr;
  GtkWidget* quiet = nullptr;
  GtkWidget* idle = nullptr;
  GtkWidget* maxAge = nullptr;
  GtkWidget* explain = nullptr;
  // Position of the record's profile in kProfiles; 0 stands for the default, and also for a
  // profile the table does not know.
  int index = 0;
  std::optional<json> shown;
};

// Only the profile needs putting back here, because fillTiming writes the three spins from the
// answer anyway.
void keepTiming(TimingLine& t) { setSelected(t.profile, t.index); }

void resetTiming(TimingLine& t) {
  keepTiming(t);
  // These three must match the start values writebackRow gives its spins, or a failed reload would
  // look different from a new line.
  setSpin(t.quiet, 1);
  setSpin(t.idle, 0);
  setSpin(t.maxAge, 1);
  setText(t.explain, "");
}

void fillTiming(TimingLine& t, const json& a) {
  setSpin(t.quiet, static_cast<double>(num(field(a, "quiet_seconds"))));
  setSpin(t.idle, static_cast<double>(num(field(a, "idle_seconds"))));
  // The agent counts in seconds and the field in minutes. The field's minimum is 1, so an age that
  // rounds to 0 is shown as 1.
  setSpin(t.maxAge, static_cast<double>(roundedMinutes(num(field(a, "max_age_seconds")))));
  setText(t.explain, timingText(a));
}

void loadTiming(App& app, int64_t volumeId, GtkWidget* line, TimingLine& t, bool reload) {
  loadSetting(app, "volumes.writeback", volumeId, line, t, reload, resetTiming, keepTiming, fillTiming);
}

}  // namespace

Reloadable writebackRow(App& app, int64_t volumeId, const json& vol) {
  auto t = std::make_shared<TimingLine>();
  const std::string current = str(field(vol, "writeback_profile"));
  int index = 0;
  // Starts at 1 because entry 0 is the fallback: an empty, unknown or default profile stays there.
  for (size_t i = 1; i < kProfiles.size(); ++i) {
    if (current == kProfiles[i].id) index = static_cast<int>(i);
  }
  t->index = index;
  GtkWidget* profile = t->profile = named(dropdown(profileLabels(), index), "Upload timing");
  GtkWidget* quiet = t->quiet = named(spin(1, 3600, 1), "Quiet seconds");
  GtkWidget* idle = t->idle = named(spin(0, 600, 0), "Idle seconds");
  GtkWidget* maxAge = t->maxAge = named(spin(1, 1440, 1), "Longest wait in minutes");
  // Wraps where the line is narrow, rather than widening the page.
  GtkWidget* custom = flowBox(10, 4, {oneLine(muted("quiet")), quiet, oneLine(muted("s, idle")), idle,
                                      oneLine(muted("s, at most")), maxAge, oneLine(muted("min"))});
  // The handler below runs only on a change, so the first state is set from the record.
  gtk_widget_set_visible(custom, current == "custom");
  connect(profile, "notify::selected", [profile, custom] { gtk_widget_set_visible(custom, isCustom(profile)); });

  GtkWidget* save = small(secondaryButton("Save", [&app, volumeId, profile, quiet, idle, maxAge] {
    const int i = selectedIndex(profile);
    // Entry 0 is sent as the word "default" and not by its id in the table.
    json params{{"volume_id", volumeId}, {"profile", i == 0 ? "default" : kProfiles.at(static_cast<size_t>(i)).id}};
    // The three figures go along only with the custom profile. Under another profile the hidden
    // spins still hold values, which must not be sent.
    if (isCustom(profile)) {
      params["quiet_seconds"] = spinInt(quiet);
      params["idle_seconds"] = spinInt(idle);
      // Minutes back to seconds: 15 gives 900, and the maximum of 1440 gives 86400, well within an
      // int.
      params["max_age_seconds"] = spinInt(maxAge) * 60;
    }
    callAndToast(app, "volumes.writeback.set", params, 60s, "upload timing saved", [&app] { app.refreshAll(); });
  }));
  named(save, "Save upload timing");
  GtkWidget* explain = t->explain = muted("");

  GtkWidget* right = vbox(4);
  gtk_box_append(GTK_BOX(right), hrow({profile, save}));
  gtk_box_append(GTK_BOX(right), custom);
  gtk_box_append(GTK_BOX(right), explain);
  GtkWidget* line = kvWidget("Upload timing", right);

  // As in compressionRow, the reference is taken before t is moved into the line, and the first
  // load uses it.
  TimingLine& held = *t;
  std::weak_ptr<TimingLine> weak = own(line, std::move(t));
  loadTiming(app, volumeId, line, held, false);
  return {line, [&app, volumeId, line, weak] {
            if (auto s = weak.lock()) loadTiming(app, volumeId, line, *s, true);
          }};
}

namespace {

struct Retention {
  GtkWidget* days = nullptr;
  GtkWidget* estimate = nullptr;
  GtkWidget* note = nullptr;
  double daily = -1;  // bytes changed per day; -1 until the agent gives a figure
  std::optional<json> shown;
};

void showEstimate(const Retention& r) {
  // With no daily figure yet the estimate stays blank instead of being worked out from -1.
  if (r.daily < 0) return;
  setText(r.estimate, retentionEstimate(r.daily, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(r.days))));
}

void fillRetention(Retention& r, const json& a) {
  // Changing the days fires "value-changed", which works out an estimate from the old daily
  // figure. The showEstimate call at the end replaces it once r.daily is up to date.
  setSpin(r.days, static_cast<double>(num(field(a, "days"))));
  const json& daily = field(a, "daily_change_bytes");
  // An answer without a numeric figure leaves r.daily as it was. On a reload with a different
  // answer, resetRetention has already set it back to -1.
  if (daily.is_number()) r.daily = daily.get<double>();
  setText(r.note, retentionNote(a));
  showEstimate(r);
}

void resetRetention(Retention& r) {
  // Set first, so that the change of days below cannot write an estimate from the old figure.
  r.daily = -1;
  setSpin(r.days, 30);
  setText(r.estimate, "");
  setText(r.note, "");
}

void loadRetention(App& app, int64_t volumeId, Retention& r, GtkWidget* line, bool reload) {
  loadSetting(app, "volumes.retention", volumeId, line, r, reload, resetRetention, keepNothing<Retention>,
              fillRetention);
}

}  // namespace

// Takes no volume record: the days start at a built-in 30 until the agent answers. Turning the
// spin updates the estimate at once from the last daily figure, without asking the agent.
Reloadable retentionRow(App& app, int64_t volumeId) {
  auto r = std::make_shared<Retention>();
  r->days = named(spin(7, 60, 30), "Days to keep daily checkpoints and snapshots");
  r->estimate = oneLine(muted(""));
  r->note = muted("");
  GtkWidget* right = vbox(4);
  GtkWidget* line = kvWidget("Keep daily checkpoints and snapshots", right);
  GtkWidget* days = r->days;
  GtkWidget* estimate = r->estimate;
  GtkWidget* note = r->note;
  Retention& first = *r;
  std::weak_ptr<Retention> weak = own(line, std::move(r));
  // A weak pointer, because the handler belongs to a widget inside the line; a strong one would
  // tie the state's lifetime to the signal handler as well.
  connect(days, "value-changed", [weak] {
    if (auto held = weak.lock()) showEstimate(*held);
  });

  GtkWidget* save = small(secondaryButton("Save", [&app, volumeId, weak, line, days] {
    // Read once at the press, so the toast names the number that was sent even if the spin is
    // turned while the call runs.
    const int n = spinInt(days);
    callAndToast(app, "volumes.retention.set", json{{"volume_id", volumeId}, {"days", n}}, 60s,
                 std::format("kept for {} days from now on", n), [&app, volumeId, weak, line] {
                   // Loads without reload, so the new answer is written over the current values
                   // with no reset in between, and an error leaves them on show.
                   if (auto s = weak.lock()) loadRetention(app, volumeId, *s, line, false);
                 });
  }));
  named(save, "Save checkpoint days");
  gtk_box_append(GTK_BOX(right), hrow({days, oneLine(label("days")), estimate, save}));
  gtk_box_append(GTK_BOX(right), note);
  // Comes after the last append, so the widgets are in place when the answer is written into them.
  loadRetention(app, volumeId, first, line, false);
  return {line, [&app, volumeId, weak, line] {
            if (auto s = weak.lock()) loadRetention(app, volumeId, *s, line, true);
          }};
}

namespace {

struct Reclaim {
  GtkWidget* toggle = nullptr;
  GtkWidget* state = nullptr;
  GtkWidget* limits = nullptr;
  // Empty until the first answer and after a reset. The toggle sends the opposite of what this
  // says, so it must always match the label.
  json last = json::object();  // the last reclaim settings record
  std::optional<json> shown;
};

// "Switch on" alone does not say what it switches.
void setToggleLabel(GtkWidget* b, bool on) {
  const char* text = on ? "Switch on" : "Switch off";
  const char* now = gtk_button_get_label(GTK_BUTTON(b));
  if (now && std::string_view(now) == text) return;
  gtk_button_set_label(GTK_BUTTON(b), text);
  named(b, on ? "Switch space reclaim on" : "Switch space reclaim off");
}

bool enabledIn(const json& obj) {
  const json& e = field(obj, "enabled");
  // Only a real boolean true counts. A missing field, a number or the text "true" reads as not
  // enabled.
  return e.is_boolean() && e.get<bool>();
}

void fillReclaim(Reclaim& r, const json& a) {
  r.last = a;
  setToggleLabel(r.toggle, !enabledIn(a));
  // An answer is what makes the toggle usable, since the direction of a press is now known.
  gtk_widget_set_sensitive(r.toggle, TRUE);
  setText(r.state, reclaimText(a));
  setText(r.limits, reclaimLimits(a));
}

void resetReclaim(Reclaim& r) {
  r.last = json::object();
  setToggleLabel(r.toggle, true);
  // Greyed out again because last no longer tells the setting. If a reload fails, the toggle stays
  // unusable until a later answer arrives.
  gtk_widget_set_sensitive(r.toggle, FALSE);
  setText(r.state, "");
  setText(r.limits, "");
}

void loadReclaim(App& app, int64_t volumeId, Reclaim& r, GtkWidget* line, bool reload) {
  loadSetting(app, "volumes.reclaim", volumeId, line, r, reload, resetReclaim, keepNothing<Reclaim>, fillReclaim);
}

}  // namespace

Reloadable reclaimRow(App& app, int64_t volumeId, const json& vol) {
  auto r = std::make_shared<Reclaim>();
  GtkWidget* right = vbox(4);
  GtkWidget* line = kvWidget("Space reclaim", right);
  // Taken before the toggle is built, because its press handler needs it. The other lines get
  // theirs from own(), which is called here only after all widgets exist.
  std::weak_ptr<Reclaim> weak = r;
  // Until the agent says which way it is set, a press would guess: the
  // toggle waits for the first answer.
  r->toggle = small(secondaryButton("Switch on", [&app, volumeId, weak, line] {
    auto held = weak.lock();
    if (!held) return;
    // The direction is read at the press from the last record, so a toggle built once works both
    // ways: enabled true sends false, and the other way round.
    callAndToast(app, "volumes.reclaim.set", json{{"volume_id", volumeId}, {"enabled", !enabledIn(held->last)}},
                 60s, "space reclaim saved", [&app, volumeId, weak, line] {
                   // Fetches the setting again, so that last and the label turn over from the
                   // agent's answer and not from what was asked for.
                   if (auto s = weak.lock()) loadReclaim(app, volumeId, *s, line, false);
                 });
  }));
  named(r->toggle, "Switch space reclaim on");
  gtk_widget_set_sensitive(r->toggle, FALSE);
  std::vector<GtkWidget*> buttons{r->toggle};
  // An iSCSI volume gets the toggle but no "Reclaim now". A record without a type is not "iscsi"
  // and so has both buttons.
  if (str(field(vol, "presentation_type")) != "iscsi") {
    buttons.push_back(small(secondaryButton("Reclaim now", [&app, volumeId] {
      callAndToast(app, "volumes.reclaim.now", json{{"volume_id", volumeId}}, 600s,
                   "freed space handed back; the store frees it at the next upload", [&app] { app.refreshAll(); });
    })));
  }
  r->state = muted("");
  r->limits = muted("");
  gtk_box_append(GTK_BOX(right), hrow(buttons));
  gtk_box_append(GTK_BOX(right), r->state);
  gtk_box_append(GTK_BOX(right), r->limits);
  // r is empty after the move below, so the first load needs this reference.
  Reclaim& held = *r;
  own(line, std::move(r));
  loadReclaim(app, volumeId, held, line, false);
  return {line, [&app, volumeId, weak, line] {
            if (auto s = weak.lock()) loadReclaim(app, volumeId, *s, line, true);
          }};
}

}  // namespace gui
