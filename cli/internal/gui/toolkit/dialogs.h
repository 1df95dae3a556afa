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
// done gets the entry's trimmed text, and only when it is not empty.
// Echo::Hidden masks what is typed (a key or password pasted in), with a
// peek icon to check it.
enum class Echo { Shown, Hidden };
AdwAlertDialog* promptText(GtkWindow* win, std::string_view heading, std::string_view body,
                           std::string_view placeholder, std::string_view initial,
                           std::string_view goLabel, std::function<void(const std::string&)> done,
                           Echo echo = Echo::Shown);

// Shows a secret once (a key, a token) with Copy and "I have saved it";
// Copy puts it on the clipboard and shows it again.
AdwAlertDialog* showSecret(GtkWindow* win, const std::string& what, const std::string& value);

}  // namespace gui
