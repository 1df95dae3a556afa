/*
 * Shows when a volume's history was last collapsed, offers to collapse it again and follows the
 * work while it runs. The button fetches a preview, which leads either to a list of blockers or to
 * a confirmation whose word is sent with history.collapse. collapseRow builds a box with the line
 * first and the progress view last, and collapseRowReload finds them by that order. The line's
 * preview comes from the cache in app.history, which is told to forget it once a collapse has been
 * accepted or is seen finished.
 */
#include "gui/pages/history/collapse.h"

#include <adwaita.h>

#include <mutex>
#include <string>
#include <utility>

#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/format.h"
#include "gui/core/state.h"
#include "gui/core/volumetexts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using agent::num;
using agent::str;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Shared by all progress views and read anew whenever a next poll is scheduled, so a change counts
// from the next wait on.
std::chrono::milliseconds pollDelay = 5s;

void blockersDialog(GtkWindow* win, const json& preview) {
  std::string body;
  for (const json& b : agent::asList(field(preview, "blockers"))) {
    // The blank line goes in only once there is text: messages A and B become A, a blank line,
    // then B.
    if (!body.empty()) body += "\n\n";
    body += str(field(b, "message"));
  }
  auto* d = ADW_ALERT_DIALOG(adw_alert_dialog_new("Collapse history", displayText(body).c_str()));
  adw_alert_dialog_add_response(d, "close", "Close");
  adw_alert_dialog_set_default_response(d, "close");
  // Closing the dialog in any other way gives the same response as its one button, and nothing is
  // started from here.
  adw_alert_dialog_set_close_response(d, "close");
  presentAlert(d, win);
}

void runCollapse(App& app, int64_t volumeId, const std::string& word) {
  callAndToast(app, "history.collapse", json{{"volume_id", volumeId}, {"confirm", word}}, 180s, "",
               [&app, volumeId](const json& answer) {
        const json reply = agent::asMap(answer);
        if (std::string msg = str(field(reply, "message")); !msg.empty()) {
          // The message goes through "%s" because it comes from the reply and may itself contain
          // percent signs.
          app.toastf("%s", msg.c_str());
        } else {
          app.toastf("The history of %s is being collapsed.", str(field(reply, "volume")).c_str());
        }
        // Forgotten before the refresh, so that a row reloaded by it does not get the preview from
        // before this collapse.
        app.history->forgetCollapsePreview(volumeId);
        app.refreshAll();
      });
}

// Rebuilds the box from nothing on each answer, so no line of an earlier state lingers. An empty
// summary means there is nothing to tell and hides the box.
void showProgress(GtkWidget* box, const json& progress) {
  clearBox(box);
  const std::string summary = str(field(progress, "summary"));
  gtk_widget_set_visible(box, !summary.empty());
  if (summary.empty()) return;
  const std::string state = str(field(progress, "state"));
  const bool bad = state == "failed" || state == "unknown";
  gtk_box_append(GTK_BOX(box), label(summary, {bad ? "state-warn" : "caption-strong"}));
  const int64_t total = num(field(progress, "to_examine"));
  // A total of zero would make the division below meaningless, so the bar waits for a real one.
  // With 30 of 120 examined it stands at 0.25.
  if (state == "running" && total > 0) {
    gtk_box_append(GTK_BOX(box),
                   bar(static_cast<double>(num(field(progress, "examined"))) / static_cast<double>(total)));
  }
  for (const json& line : agent::asList(field(progress, "lines"))) {
    gtk_box_append(GTK_BOX(box), muted(str(line)));
  }
}

// Whether a poll of box is asked or waiting for its next tick: a reload
// then leaves it to that poll instead of starting a second one.
constexpr const char* kFollowing = "lumvane-following";
// Off is stored as a null pointer, the same as never set, so a new box reads as not followed.
void setFollowing(GtkWidget* box, bool on) { g_object_set_data(G_OBJECT(box), kFollowing, GINT_TO_POINTER(on)); }
bool following(GtkWidget* box) { return g_object_get_data(G_OBJECT(box), kFollowing) != nullptr; }

// Follows the work while box lives and is on show in a window: a view that
// is gone has nobody left to follow it for.
void pollProgress(App& app, int64_t volumeId, GtkWidget* box) {
  auto rpc = app.rpc;
  // Marked before the call goes out, so a reload that comes while it is under way does not start a
  // second chain.
  setFollowing(box, true);
  async(box, [rpc, volumeId] { return callOn(rpc, "history.progress", json{{"volume_id", volumeId}}, 30s); },
        [&app, volumeId, box](agent::Result<json> r) {
          // Cleared first, so that each way out below leaves the box free for a later reload to
          // poll again.
          setFollowing(box, false);
          // A failed or empty answer ends this chain and leaves on show whatever the last good one
          // drew.
          if (!r || !r->is_object() || r->empty()) return;
          showProgress(box, *r);
          if (flag(*r, "active")) {
            // The wait between two polls counts as following too, hence the mark is set again
            // until the tick.
            setFollowing(box, true);
            after(Owner(box), pollDelay, [&app, volumeId, box] {
              setFollowing(box, false);
              // A box outside a window ends the chain here with its mark cleared, so
              // collapseRowReload can take it up again.
              if (GTK_IS_WINDOW(gtk_widget_get_root(box))) pollProgress(app, volumeId, box);
            });
          } else if (str(field(*r, "state")) == "finished") {
            // The cached preview dates from before the work ended, so the next fill has to ask
            // anew.
            app.history->forgetCollapsePreview(volumeId);
          }
        });
}

// The line as a new row shows it for this preview, with the widgets it has.
void showCollapseLine(App& app, int64_t volumeId, GtkWidget* line, const agent::Result<json>& r) {
  // The error test comes first because the other two read the value. Hiding the line keeps its
  // children for a later answer that has something to show.
  if (!r || r->empty() || isRecovery(*r)) {
    gtk_widget_set_visible(line, FALSE);
    return;
  }
  const std::string text = lastCollapseText(agent::asMap(field(*r, "last_collapse")));
  // A filled line gets new text only; its button holds just the app and the volume id, so it stays
  // valid across reloads.
  if (GtkWidget* shown = gtk_widget_get_first_child(line)) {
    setText(shown, text);
  } else {
    GtkWidget* l = muted(text);
    gtk_widget_set_hexpand(l, TRUE);
    gtk_box_append(GTK_BOX(line), l);
    gtk_box_append(GTK_BOX(line),
                   dangerButton("Collapse history\u2026", [&app, volumeId] { collapseHistory(app, volumeId); }));
  }
  gtk_widget_set_visible(line, TRUE);
}

}  // namespace

void setProgressPollDelay(std::chrono::milliseconds delay) { pollDelay = delay; }

GtkWidget* collapseRow(App& app, int64_t volumeId) {
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(line, "kv");
  gtk_widget_set_visible(line, FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  // The order is relied on: collapseRowReload takes the first child as the line and the last as
  // the progress view.
  gtk_box_append(GTK_BOX(box), line);
  gtk_box_append(GTK_BOX(box), historyProgressView(app, volumeId));
  collapseRowFill(app, volumeId, line);
  return box;
}

void collapseRowFill(App& app, int64_t volumeId, GtkWidget* line) {
  auto rpc = app.rpc;
  async(line, [cache = app.history, rpc, volumeId] { return cache->collapsePreview(rpc, volumeId); },
        [&app, volumeId, line](agent::Result<json> r) { showCollapseLine(app, volumeId, line, r); });
}

void collapseRowReload(App& app, int64_t volumeId, GtkWidget* row) {
  GtkWidget* line = gtk_widget_get_first_child(row);
  GtkWidget* view = gtk_widget_get_last_child(row);
  // Guards against a row without two distinct children, where one widget would be used as both
  // line and view.
  if (!line || !view || line == view) return;
  collapseRowFill(app, volumeId, line);
  // Each chain schedules its own next poll, so a second one on the same view would double the
  // calls until the work ends.
  if (!following(view)) pollProgress(app, volumeId, view);
}

void collapseHistory(App& app, int64_t volumeId) {
  // Asks the agent directly and not the cache, so the choice between blockers and confirmation
  // rests on the present state.
  callAndToast(app, "history.collapse_preview", json{{"volume_id", volumeId}}, 90s, "",
               [&app, volumeId](const json& answer) {
          const json preview = agent::asMap(answer);
          if (!flag(preview, "can_collapse")) {
            blockersDialog(app.win, preview);
            return;
          }
          nameConfirm(app.win, "Collapse history", str(field(preview, "confirmation")),
                      str(field(preview, "confirm")), "Collapse history",
                      [&app, volumeId](const std::string& word) { runCollapse(app, volumeId, word); });
        });
}

GtkWidget* historyProgressView(App& app, int64_t volumeId) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_visible(box, FALSE);
  // The first poll needs no window, as the box has yet to be placed in one; that is checked only
  // before the polls that follow.
  pollProgress(app, volumeId, box);
  return box;
}

}  // namespace gui
