/*
 * Builds three rows that each ask the agent a question as soon as they are made and write the
 * answer into their own widgets. Calls go through async, whose completion is tied to an owner: the
 * row for the readings, App for an installation that must outlive the page. The update and report
 * rows keep their state in an object owned by the row widget, and handlers hold it weakly and
 * return when it is gone. In the update row a successful check stores the version and reveals the
 * install button, and a successful installation ends in a delayed restart.
 */
#include "gui/pages/account/enginerows.h"

#include <memory>
#include <string>

#include "agent/agent.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/app/reports.h"
#include "gui/core/accounttexts.h"
#include "gui/core/updater.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// State shared by the check and the installation. A successful check writes latest, and install
// reads it for its messages.
struct UpdateRow {
  explicit UpdateRow(App& a) : app(a) {}
  App& app;
  GtkWidget* row = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* install = nullptr;
  GtkWidget* check = nullptr;
  std::string latest;  // what "Update now" installs
};
using UpdateWeak = std::weak_ptr<UpdateRow>;

// Its failures stay in the row's label; only a success toasts, and only
// when the user asked.
void checkForUpdate(const UpdateWeak& weak, bool toasts) {
  auto s = weak.lock();
  if (!s) return;
  // Insensitive while the call runs, so two checks from one row cannot overlap. The completion
  // enables it before looking at the result, so a failure leaves it usable too.
  gtk_widget_set_sensitive(s->check, FALSE);
  async(
      s->row, [rpc = s->app.rpc] { return callOn(rpc, "update.check", json(), 20s); },
      [weak, toasts](agent::Result<json> r) {
        auto held = weak.lock();
        if (!held) return;
        UpdateRow& u = *held;
        gtk_widget_set_sensitive(u.check, TRUE);
        // A failed check returns before latest and the install button are touched: an update
        // offered by an earlier check stays on offer.
        if (!r) {
          setText(u.text, "Update check failed: " + r.error().text());
          return;
        }
        u.latest = agent::str(field(*r, "latest"));
        // Only a real boolean true offers the update; a reply with the string "true" ends as "Up
        // to date."
        const bool available = flag(*r, "available");
        gtk_widget_set_visible(u.install, available);
        if (available) {
          setText(u.text, edition::ProductName() + " " + u.latest + " is available.");
          if (toasts) u.app.toastf("Lumvane %s is available", u.latest.c_str());
        } else {
          setText(u.text, "Up to date.");
          if (toasts) u.app.toastf("Lumvane %s is the latest", Version().c_str());
        }
      });
}

// Kept by App rather than in a static: each App (each test) has its own.
struct RestartClock {
  RestartTimer timer;
};

void restartLater(App& app, std::function<void()> restart) {
  constexpr auto pause = 2s;
  // A timer set for this App takes over both the pause and the restart. Without one, the restart
  // runs after 2 s, tied to App's owner.
  if (const RestartTimer& timer = sharedBy<RestartClock>(app.life.get())->timer) {
    timer(pause, std::move(restart));
  } else {
    after(app.owner(), pause, std::move(restart));
  }
}

void restartOrQuit(App& app) {
  restartSelf();
  // Still here: the program could not be replaced.
  if (app.application) g_application_quit(G_APPLICATION(app.application));
}

void install(const UpdateWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  // Enabled again only when the updater fails. After a success it stays insensitive, since the
  // restart is already on its way.
  gtk_widget_set_sensitive(s->install, FALSE);
  // Copied because "Check for updates" stays usable during the installation and may rewrite
  // s->latest; the messages then still name the version that was clicked.
  const std::string latest = s->latest;
  setText(s->text, "Updating to Lumvane " + latest + "\u2026 (your own password may be asked)");
  App& app = s->app;
  // Tied to App, not the row: an installed update restarts the program even
  // when the page was left meanwhile.
  async(
      app.owner(), [run = updateRunner(), path = updaterPath()] { return runUpdate(run, path); },
      [&app, weak, latest](RunResult r) {
        // May be null when the page was left. Each write to the row is guarded by it, while the
        // toast and the restart go ahead regardless.
        auto held = weak.lock();
        if (r.error) {
          if (held) {
            gtk_widget_set_sensitive(held->install, TRUE);
            setText(held->text, "Update failed: " + installFailure(r));
          }
          return;
        }
        if (held) setText(held->text, "Updated to Lumvane " + latest + ". Restarting Lumvane\u2026");
        app.toastf("Updated to Lumvane %s -- restarting", latest.c_str());
        restartLater(app, [&app] { restartOrQuit(app); });
      });
}

}  // namespace

void setRestartTimerForTesting(App& app, RestartTimer timer) {
  sharedBy<RestartClock>(app.life.get())->timer = std::move(timer);
}

// The row starts with a silent check; the user's own checks from the button also toast their
// result.
GtkWidget* updateRow(App& app) {
  auto s = std::make_shared<UpdateRow>(app);
  s->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  // Wraps: a failed install shows up to 400 bytes of the updater's output,
  // which one line would either cut off or stretch the page for.
  s->text = muted("Checking for updates\u2026");
  gtk_widget_set_hexpand(s->text, TRUE);
  s->install = accentButton("Update now");
  // Hidden until a check reports an available update, so install does not run with an empty
  // latest.
  gtk_widget_set_visible(s->install, FALSE);
  s->check = secondaryButton("Check for updates");
  for (GtkWidget* w : {s->text, s->install, s->check}) append(s->row, w);
  // Taken out before s is moved into the widget. From then on the row owns the state and the
  // function keeps only a weak pointer.
  GtkWidget* row = s->row;
  const UpdateWeak weak = own(row, std::move(s));
  connect(weak.lock()->install, "clicked", [weak] { install(weak); });
  connect(weak.lock()->check, "clicked", [weak] { checkForUpdate(weak, true); });
  checkForUpdate(weak, false);
  return row;
}

GtkWidget* appliancesRow(App& app) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  GtkWidget* text = muted("Checking the appliances' image\u2026");
  gtk_widget_set_hexpand(text, TRUE);
  GtkWidget* update = accentButton("Update appliances");
  gtk_widget_set_visible(update, FALSE);
  append(row, text);
  append(row, update);
  // The button lives in the row; the handler goes with it.
  connect(update, "clicked", [&app, update] {
    // The false marks the action as not destructive, so the dialog's button gets the suggested
    // look.
    confirm(app.win, "Update the appliances?",
            "Each one is unmounted, stopped once its last writes reach the vault, made again with the current image "
            "and mounted again; about a minute each.",
            "Update", false, [&app, owner = Owner(update)] {
              // Once asked, the update is not asked again from this row.
              if (Ref<GObject> b = owner.hold()) gtk_widget_set_sensitive(GTK_WIDGET(b.get()), FALSE);
              app.toastf("Updating the appliances\u2026");
              // 4800 s are 80 minutes, since the appliances take about a minute each. A success
              // reloads the app's state; a failure toasts and leaves the button insensitive.
              callAndToast(app, "appliance.update", json::object(), 4800s, "the appliances run the current image",
                           [&app] { app.refreshAll(); });
            });
  });
  async(
      row, [rpc = app.rpc] { return callOn(rpc, "appliance.image.check", json(), 180s); },
      [text, update](agent::Result<json> r) {
        if (!r) {
          setText(text, "Appliance images: " + r.error().text());
          return;
        }
        // An answered call can still carry an error of its own: with behind 3 and an error, the
        // row shows the error and offers no update.
        const ImageCheck c = imageCheckText(*r);
        setText(text, c.text);
        gtk_widget_set_visible(update, c.offerUpdate);
      });
  return row;
}

namespace {

struct ReportRow {
  bool ready = false;  // the first reading reached the switch
};

}  // namespace

GtkWidget* diagnosticsRow(App& app) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_valign(row, GTK_ALIGN_START);
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_hexpand(left, TRUE);
  GtkWidget* sw = gtk_switch_new();
  gtk_widget_set_valign(sw, GTK_ALIGN_CENTER);
  // Insensitive until the stored setting is known, so the user cannot change a position that is
  // only the widget's default.
  gtk_widget_set_sensitive(sw, FALSE);
  const char* switchText = "Send error reports automatically";
  named(sw, switchText);
  append(left, hrow({sw, oneLine(muted(switchText))}));
  GtkWidget* helpNote = app.note("Versions, the failing step and a redacted trace; never your data or keys.");
  gtk_widget_set_halign(helpNote, GTK_ALIGN_START);
  gtk_widget_set_hexpand(helpNote, TRUE);
  append(left, helpNote);
  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_valign(right, GTK_ALIGN_START);
  GtkWidget* send = secondaryButton("Send a report now");
  append(right, send);
  append(right, secondaryButton("Save a report to a file", [&app] { saveReport(app, "desktop-linux"); }));
  append(row, left);
  append(row, right);

  const auto weak = own(row, std::make_shared<ReportRow>());
  connect(sw, "notify::active", [&app, weak](GtkSwitch* s) {
    auto held = weak.lock();
    // Setting the switch from the first reading also emits notify::active. While ready is false
    // that signal is dropped, so the reading is not sent back as a change.
    if (!held || !held->ready) return;
    const bool on = gtk_switch_get_active(s);
    callAndToast(app, "diagnostics.settings", json{{"auto", on}}, 10s,
                 on ? "Error reports are sent automatically" : "Error reports are only sent when you ask");
  });
  connect(send, "clicked", [&app, send] {
    const json params{{"where", "manual"}, {"message", "sent from Account & engine"}, {"context", reportContext(Version())}};
    // The success text is empty because the toast needs the report's number from the reply. The
    // button passed last is insensitive until the call ends.
    callAndToast(
        app, "diagnostics.send", params, 60s, "",
        [&app](const json& r) {
          app.toastf("Report #%lld sent. Thank you.", static_cast<long long>(agent::num(field(r, "id"))));
        },
        send);
  });
  async(
      row, [rpc = app.rpc] { return callOn(rpc, "diagnostics.settings", json(), 10s); },
      [sw, weak](agent::Result<json> r) {
        auto held = weak.lock();
        if (!r || !held) return;
        const json& on = field(*r, "auto");
        // Only an explicit false switches it off. A missing auto, the string "no" or a reply that
        // is no object all show on.
        gtk_switch_set_active(GTK_SWITCH(sw), !(on.is_boolean() && !on.get<bool>()));
        // Set after the switch has its position; the other way round, the signal above would send
        // the reading to the agent.
        held->ready = true;
        gtk_widget_set_sensitive(sw, TRUE);
      });
  return row;
}

}  // namespace gui
