/*
 * Runs the dialogs for closing an account and for recovering a closed one, and sends what the user
 * confirms to the agent. Closing asks for a typed word, then calls account.close; if the reply
 * holds a recovery key, it is shown before the caller's reload runs. Recovering sends such a key
 * back through account.reclaim. The dialogs are answered after these functions return, so the App
 * passed in must outlive them.
 */
#include "gui/pages/account/closeaccount.h"

#include <string>

#include "agent/agent.h"
#include "edition/edition.h"
#include "gui/app/actions.h"
#include "gui/app/app.h"
#include "gui/core/accounttexts.h"
#include "gui/toolkit/dialogs.h"
#include "gui/toolkit/widgets.h"

namespace gui {

using nlohmann::json;
using namespace std::chrono_literals;

void closeAccountDialog(App& app, const std::string& email, bool preservable, std::function<void()> reload) {
  AdwAlertDialog* d = ADW_ALERT_DIALOG(adw_alert_dialog_new("Close your account?", closeBody(preservable).c_str()));
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "CLOSE");
  adw_alert_dialog_set_extra_child(d, entry);
  adw_alert_dialog_add_response(d, "cancel", "Cancel");
  // The "keep" response exists only for a preservable account. Code that touches it later must
  // make the same test, since libadwaita requires a response to exist before its state is set.
  if (preservable) {
    adw_alert_dialog_add_response(d, "keep", "Keep the data, close");
    adw_alert_dialog_set_response_enabled(d, "keep", FALSE);
  }
  adw_alert_dialog_add_response(d, "delete", "Delete everything");
  adw_alert_dialog_set_response_appearance(d, "delete", ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_response_enabled(d, "delete", FALSE);
  // Enter and closing the dialog both count as cancelling, so neither can destroy anything.
  adw_alert_dialog_set_default_response(d, "cancel");
  adw_alert_dialog_set_close_response(d, "cancel");
  // Blanks at the ends are ignored but case counts: " CLOSE " passes, "close" does not.
  auto typed = [entry] { return trimSpace(gtk_editable_get_text(GTK_EDITABLE(entry))) == "CLOSE"; };
  // The entry lives inside the dialog, so the raw pointers outlive neither.
  connect(entry, "changed", [d, preservable, typed] {
    if (preservable) adw_alert_dialog_set_response_enabled(d, "keep", typed());
    adw_alert_dialog_set_response_enabled(d, "delete", typed());
  });
  // Copies email and reload, because the references and arguments of the call are gone when the
  // user answers.
  connect(d, "response", [&app, email, typed, reload = std::move(reload)](AdwAlertDialog*, const char* id) {
    const std::string response = id ? id : "";
    // Cancelling arrives here too and ends here. The word is tested again, so the call does not
    // rest on the buttons' state alone.
    if ((response != "keep" && response != "delete") || !typed()) return;
    const bool keep = response == "keep";
    const json params{{"mode", keep ? "preserve" : "delete"}, {"confirm_email", email}};
    callAndToast(app, "account.close", params, 120s,
                 keep ? "account closed; the data is kept behind your recovery key"
                      : "account closed; everything is being destroyed",
                 [&app, reload](const json& reply) {
                   // Only a reply with a key opens the second dialog; after a plain deletion the
                   // field is empty or absent.
                   if (const std::string key = agent::str(field(reply, "recovery_key")); !key.empty()) {
                     showRecoveryKey(app, key);
                   }
                   if (reload) reload();
                 });
  });
  presentAlert(d, app.win);
}

void showRecoveryKey(App& app, const std::string& key) {
  const std::string body = edition::CommandText(
      "Your account is closed and signed out everywhere; the data is kept behind this key. Shown once: it brings the "
      "data back into a new account (Recover a closed account, the sign-up form, or `zorva account reclaim`). "
      "Without it nobody can get the data back, including Lumvane. Store it in your password manager now.");
  // Copying in place leaves the dialog open, so the key stays readable until the user is done with
  // it.
  showSecret(app.win, "recovery key", key, {body, SecretLook::Copy::InPlace});
}

void recoverAccountPrompt(App& app, std::function<void()> reload) {
  promptText(app.win, "Recover a closed account",
             "The recovery key shown when that account was closed with its data kept. Its volumes join this account "
             "as deleted volumes, ready to restore; the key is spent.",
             "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX", "", "Recover",
             [&app, reload = std::move(reload)](const std::string& key) {
               callAndToast(app, "account.reclaim", json{{"recovery_key", key}}, 120s,
                            "account recovered: its volumes are under Advanced \u2192 deleted volumes, ready to restore",
                            reload);
             },
             // A key is a secret: masked as it is typed or pasted, with a peek.
             Echo::Hidden);
}

}  // namespace gui
