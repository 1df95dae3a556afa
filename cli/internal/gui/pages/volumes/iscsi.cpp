/*
 * Builds the card that shows how to reach a volume over iSCSI and lets the user change its CHAP
 * and portal settings. iscsiCard makes the empty card, hands its state to the widget and starts
 * loadCard, which fetches the settings off the handlers and then either rebuilds the content
 * through fillCard or puts the existing widgets back through resetCard. The switch and the save
 * button send their change to the agent and come back through loadCard, so what is displayed
 * follows the agent's answer. Handlers that can outlive the card hold its state weakly.
 */
#include "gui/pages/volumes/iscsi.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/rpc.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/state.h"
#include "gui/core/volumetexts.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;
using agent::asMap;
using agent::str;

namespace {

// The card's state, owned by the card widget; handlers reach it weakly.
struct CardState : std::enable_shared_from_this<CardState> {
  App* app = nullptr;
  int64_t volumeId = 0;
  GtkWidget* card = nullptr;
  GtkWidget* content = nullptr;
  bool chap = true;  // the CHAP state the content was last built with
  // What the content was built from, and the widgets a reload puts back.
  std::optional<json> shown;
  // Kept apart from the settings because it comes from a second call: a secret that appears or
  // changes there must rebuild the card even when the settings are equal.
  std::string shownSecret;
  // These three are null until fillCard runs and again after a failed load. The reveal button also
  // stays null when CHAP is off or no secret is known.
  GtkWidget* chapSwitch = nullptr;
  GtkWidget* portalEntry = nullptr;
  GtkWidget* reveal = nullptr;
};
using CardWeak = std::weak_ptr<CardState>;

// What the worker hands back to the card. The local secret is empty when the settings failed to
// load, when they already carry a password, or when the second call found none.
struct Loaded {
  agent::Result<json> settings;
  std::string localSecret;
};

void loadCard(const CardWeak& weak);

// Several "Copy" buttons share the card: each is named for a screen reader
// by what it copies.
GtkWidget* copyButton(App& app, std::string text, const std::string& what) {
  GtkWidget* b = named(small(secondaryButton("Copy")), "Copy " + what);
  connect(b, "clicked", [&app, b, text = std::move(text)] {
    GdkClipboard* cb = gtk_widget_get_clipboard(app.win ? GTK_WIDGET(app.win) : b);
    gdk_clipboard_set_text(cb, text.c_str());
    app.toastf("%s", "Copied.");
  });
  return b;
}

// Shown and copied text may differ: the portal line displays portalText but copies portalAddress.
GtkWidget* copyLine(App& app, std::string_view key, const std::string& shown, const std::string& copied) {
  GtkWidget* value = mono(shown);
  gtk_label_set_selectable(GTK_LABEL(value), TRUE);
  return kvWidget(key, hrow({value, copyButton(app, copied, std::string(key))}));
}

// The secret shown as dots until the user asks to see it; the text itself
// stays in this line's handlers.
GtkWidget* secretLine(App& app, const std::string& secret, bool fromLog, GtkWidget*& revealOut) {
  // The suffix is display only; the copy button below gets the bare secret.
  const std::string suffix = fromLog ? "  (from the appliance's log)" : "";
  const std::string masked = kSecretMask + suffix;
  GtkWidget* value = mono(masked);
  GtkWidget* reveal = gtk_toggle_button_new_with_label("Show");
  addClasses(reveal, {"btn", "btn-secondary", "small"});
  gtk_widget_set_valign(reveal, GTK_ALIGN_CENTER);
  revealOut = reveal;
  named(reveal, "Show CHAP secret");
  connect(reveal, "toggled", [value, reveal, secret, suffix, masked] {
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(reveal)) != FALSE;
    setText(value, on ? secret + suffix : masked);
    // The dots are not selectable, so a selection cannot pick up the mask in place of the secret.
    gtk_label_set_selectable(GTK_LABEL(value), on);
    gtk_button_set_label(GTK_BUTTON(reveal), on ? "Hide" : "Show");
    named(reveal, on ? "Hide CHAP secret" : "Show CHAP secret");
  });
  return kvWidget("CHAP secret", hrow({value, reveal, copyButton(app, secret, "CHAP secret")}));
}

// The lines as the agent gives them. With the secret from the appliance's
// log the copied text carries it, but the shown text keeps it masked like
// the secret line does, so expanding the commands does not reveal it.
GtkWidget* commandsExpander(App& app, const char* title, const char* what, const json& lines, const std::string& secret,
                            bool fromLog) {
  const CommandText text = commandText(lines, secret, fromLog);
  GtkWidget* code = mono(text.shown, {"codebox"});
  gtk_label_set_selectable(GTK_LABEL(code), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  append(box, code);
  append(box, hrow({copyButton(app, text.copied, what)}));
  GtkWidget* e = gtk_expander_new(title);
  gtk_expander_set_expanded(GTK_EXPANDER(e), FALSE);
  gtk_expander_set_child(GTK_EXPANDER(e), box);
  return e;
}

void onChapMoved(const CardWeak& weak, bool on) {
  auto s = weak.lock();
  // Setting the switch from code also fires this handler. Comparing with the state the content was
  // built with stops resetCard from sending a call: with chap true, a switch put back to true ends
  // here.
  if (!s || on == s->chap) return;
  App& app = *s->app;
  const int64_t id = s->volumeId;
  const json params{{"volume_id", id}, {"chap", on}};
  const std::string message = on ? "CHAP is on again" : "CHAP is off: the target is open";
  auto conn = app.rpc;
  if (!conn) return;
  async(s->card, [conn, params] { return conn->Call("volumes.iscsi.set", params, 90s); },
        [&app, weak, id, params, message](agent::Result<json> r) {
          // The kind of error is not examined: whatever made the first call fail, the appliance is
          // deployed and the same params are sent again.
          if (r) {
            app.toastf("%s", message.c_str());
            loadCard(weak);
            return;
          }
          // The target takes the change only from a running appliance.
          app.toastf("%s", "Starting the appliance so the CHAP change can be applied…");
          callAndToast(app, "appliance.deploy", json{{"volume_id", id}}, 1800s, "", [&app, weak, params, message] {
            callAndToast(app, "volumes.iscsi.set", params, 90s, message, [&app, weak] {
              loadCard(weak);
              app.refreshAll();
            });
          });
        });
}

void fillCard(const std::shared_ptr<CardState>& s, const json& a, const std::string& localSecret) {
  App& app = *s->app;
  GtkWidget* box = s->content;
  std::string secret = str(field(a, "chap_password"));
  // A password in the settings wins; the local one is a fallback and gets marked as coming from
  // the log.
  const bool fromLog = secret.empty() && !localSecret.empty();
  if (fromLog) secret = localSecret;
  const bool portalSet = flag(a, "portal_is_set");
  const json& chapValue = field(a, "chap");
  // Only a literal false counts as off. A missing, null or non-boolean value reads as on, so an
  // incomplete answer does not present the target as open.
  const bool chap = !(chapValue.is_boolean() && !chapValue.get<bool>());
  s->chap = chap;

  GtkWidget* sw = gtk_switch_new();
  // Set before the handler is connected, so building the card does not count as the user moving
  // the switch.
  gtk_switch_set_active(GTK_SWITCH(sw), chap);
  gtk_widget_set_valign(sw, GTK_ALIGN_CENTER);
  s->chapSwitch = named(sw, "Require CHAP");
  connect(sw, "notify::active",
          [weak = CardWeak(s), sw] { onChapMoved(weak, gtk_switch_get_active(GTK_SWITCH(sw)) != FALSE); });
  append(box, kvWidget("Require CHAP", sw));
  append(box, muted(chap ? "Initiators log in with the user and secret below. Turn off for initiators without "
                           "CHAP (Proxmox's iSCSI dialog)."
                         : "Off: an open target, no login. Anyone who can reach the portal can read and write "
                           "this volume."));

  append(box, copyLine(app, "Target", str(field(a, "target")), str(field(a, "target"))));
  append(box, copyLine(app, "Portal", portalText(a), portalAddress(a)));
  append(box, copyLine(app, "LUN", str(field(a, "lun")), str(field(a, "lun"))));
  if (chap) {
    append(box, copyLine(app, "CHAP user", str(field(a, "chap_user")), str(field(a, "chap_user"))));
    append(box, secret.empty() ? kv("CHAP secret",
                                    "only in the appliance's log on the computer running it; redeploy it to "
                                    "adopt an issued secret")
                               : secretLine(app, secret, fromLog, s->reveal));
  }

  append(box, app.note("Portal for other machines: the LAN address of the computer running this volume's "
                       "appliance (hostname -I). Empty: this computer only."));
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_add_css_class(entry, "field");
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "192.168.1.20");
  // When no portal is set the field stays empty and shows the placeholder, even if the settings
  // carry a portal value.
  if (portalSet) setEntryText(entry, str(field(a, "portal")));
  gtk_widget_set_hexpand(entry, TRUE);
  s->portalEntry = named(entry, "Portal for other machines");
  GtkWidget* save = accentButton("Save portal", [&app, weak = CardWeak(s), id = s->volumeId, entry] {
    // Surrounding blanks are dropped, so a field holding just spaces is sent as an empty portal,
    // which the note above describes as this computer only.
    const std::string text = trimSpace(gtk_editable_get_text(GTK_EDITABLE(entry)));
    callAndToast(app, "volumes.iscsi.set", json{{"volume_id", id}, {"portal", text}}, 60s, "portal saved",
                 [weak] { loadCard(weak); });
  });
  append(box, hrow({entry, small(save)}));

  const json commands = asMap(field(a, "commands"));
  append(box, commandsExpander(app, "Linux", "Linux commands", field(commands, "linux"), secret, fromLog));
  append(box, commandsExpander(app, "Windows (PowerShell as Administrator)", "Windows commands",
                               field(commands, "windows"), secret, fromLog));
  const json& notes = field(a, "notes");
  if (notes.is_array()) {
    for (const auto& n : notes) append(box, muted(str(n)));
  }
}

// Puts back what the user changed and did not save, as a new card would
// show it: the switch, the portal text and the masked secret.
void resetCard(CardState& s, const json& a) {
  // Relies on s.chap being unchanged since the build; onChapMoved then sees equal values and sends
  // nothing.
  if (s.chapSwitch) gtk_switch_set_active(GTK_SWITCH(s.chapSwitch), s.chap);
  if (s.portalEntry) {
    const std::string portal = flag(a, "portal_is_set") ? str(field(a, "portal")) : "";
    setEntryText(s.portalEntry, portal);
  }
  // Turning the toggle off runs its own handler, which restores the dots, the label and the
  // accessible name.
  if (s.reveal) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.reveal), FALSE);
}

// A reload replaces the content only when the answer differs from what it
// shows; otherwise the widgets stay and only lose unsaved edits.
void loadCard(const CardWeak& weak) {
  auto s = weak.lock();
  if (!s) return;
  auto conn = s->app->rpc;
  if (!conn) return;
  const int64_t id = s->volumeId;
  async(
      s->card,
      [conn, id]() -> Loaded {
        auto r = conn->Call("volumes.iscsi", json{{"volume_id", id}}, 60s);
        if (!r) return Loaded{r.error(), ""};
        json settings = asMap(*r);
        std::string local;
        // The second call is made only when the settings hold no password. If it fails, the secret
        // stays empty and fillCard shows the hint in place of the secret line.
        if (str(field(settings, "chap_password")).empty()) {
          auto l = conn->Call("volumes.iscsi.local", json{{"volume_id", id}}, 60s);
          if (l) local = str(field(asMap(*l), "chap_password"));
        }
        return Loaded{std::move(settings), std::move(local)};
      },
      // The card owns its state, and done runs only while the card lives.
      [&held = *s](Loaded l) {
        // An empty shown never equals a loaded value, so the first load always builds the content.
        if (l.settings && held.shown == *l.settings && held.shownSecret == l.localSecret) {
          resetCard(held, *l.settings);
          return;
        }
        clearBox(held.content);
        // Forgetting the old answer matters after an error: the next good load must rebuild even
        // if its settings equal those shown before the error.
        held.shown.reset();
        // clearBox has removed these widgets, and the error path returns without making new ones,
        // so stale pointers must not remain.
        held.chapSwitch = held.portalEntry = held.reveal = nullptr;
        if (!l.settings) {
          append(held.content, label(l.settings.error().text(), {"error"}));
          return;
        }
        fillCard(held.shared_from_this(), *l.settings, l.localSecret);
        held.shown = *l.settings;
        held.shownSecret = l.localSecret;
      });
}

}  // namespace

Reloadable iscsiCard(App& app, int64_t volumeId) {
  Card c = newPaddedCard();
  c.append(h2("Connect over iSCSI"));
  auto s = std::make_shared<CardState>();
  s->app = &app;
  s->volumeId = volumeId;
  s->card = c.box;
  s->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_box_append(GTK_BOX(s->content), muted("Loading…"));
  c.append(s->content);
  // The state is moved into the card here, so s must be filled in before this line and not used
  // after it.
  CardWeak weak = own(c.box, std::move(s));
  loadCard(weak);
  // The reload callback does nothing once the card and its state are gone.
  return {c.box, [weak] { loadCard(weak); }};
}

}  // namespace gui
