// Alert dialogs: confirmations (plain, typed, by name, by number), a text
// prompt, and the one-time secret. Main loop only.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gui {

// ---- Dialogs ------------------------------------------------------------
// Alert dialogs over win. The callbacks run on the main loop on "go"
// only; Escape, close and "cancel" run nothing. Each returns the dialog.

// Presents d over win (every alert of the program goes through here).
AdwAlertDialog* presentAlert(AdwAlertDialog* d, GtkWindow* win);
AdwAlertDialog* confirm(GtkWindow* win, std::string_view heading, std::string_view body,
                        std::string_view goLabel, bool destructive, std::function<void()> done);
// "go" is enabled only while the entry holds exactly word.
AdwAlertDialog* typedConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                             std::string_view word, std::string_view goLabel,
                             std::function<void()> done);
// "go" is enabled only while the entry holds exactly expected (never when it is empty).
AdwAlertDialog* nameConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                            std::string_view expected, std::string_view goLabel,
                            std::function<void(const std::string&)> done);
// A whole number from 0 to 10,000,000 in steps of 60.
AdwAlertDialog* numberConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                              std::string_view fieldLabel, int64_t initial, bool destructive,
                              std::string_view goLabel, std::function<void(int64_t)> done);
// done gets the entry's trimmed text, and only when it is not empty;
// Take::AsTyped hands it over as typed, empty too, for callers whose agent
// decides. Echo::Hidden masks what is typed (a key or password pasted in),
// with a peek icon to check it.
enum class Echo { Shown, Hidden };
enum class Take { Trimmed, AsTyped };
AdwAlertDialog* promptText(GtkWindow* win, std::string_view heading, std::string_view body,
                           std::string_view placeholder, std::string_view initial,
                           std::string_view goLabel, std::function<void(const std::string&)> done,
                           Echo echo = Echo::Shown, Take take = Take::Trimmed);

// Shows a secret once (a key, a token) under "Your <what>", with Copy and
// "I have saved it". Copy::Again makes Copy a response that puts it on the
// clipboard and shows the dialog again; Copy::InPlace a button beside the
// value that copies it, reads "Copied" and leaves the dialog open.
struct SecretLook {
  enum class Copy { Again, InPlace };
  std::string body = "This is the only time it is shown. Store it in your password manager now.";
  Copy copy = Copy::Again;
};
AdwAlertDialog* showSecret(GtkWindow* win, const std::string& what, const std::string& value,
                           const SecretLook& look = {});

}  // namespace gui
