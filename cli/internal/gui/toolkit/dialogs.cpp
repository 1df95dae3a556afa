#include "gui/toolkit/dialogs.h"

#include <cmath>

#include "gui/core/format.h"
#include "gui/toolkit/lifetime.h"
#include "gui/toolkit/widgets.h"

namespace gui {

namespace {

// Every text handed to GTK here goes through displayText.
std::string str(std::string_view s) { return displayText(s); }

}  // namespace

// ---- Dialogs --------------------------------------------------------------

namespace {

AdwAlertDialog* alert(std::string_view heading, std::string_view body) {
  return ADW_ALERT_DIALOG(adw_alert_dialog_new(str(heading).c_str(), str(body).c_str()));
}

void addResponses(AdwAlertDialog* d, std::string_view goLabel, AdwResponseAppearance look) {
  adw_alert_dialog_add_response(d, "cancel", "Cancel");
  adw_alert_dialog_add_response(d, "go", str(goLabel).c_str());
  adw_alert_dialog_set_response_appearance(d, "go", look);
}

void cancelByDefault(AdwAlertDialog* d) {
  adw_alert_dialog_set_default_response(d, "cancel");
  adw_alert_dialog_set_close_response(d, "cancel");
}

AdwResponseAppearance goLook(bool destructive) {
  return destructive ? ADW_RESPONSE_DESTRUCTIVE : ADW_RESPONSE_SUGGESTED;
}

// Runs fn on "go" only.
template <class Fn>
void onGo(AdwAlertDialog* d, Fn fn) {
  connect(d, "response", [fn = std::move(fn)](AdwAlertDialog*, const char* id) {
    if (id && std::string_view(id) == "go") fn();
  });
}

std::string text(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

}  // namespace

AdwAlertDialog* presentAlert(AdwAlertDialog* d, GtkWindow* win) {
  // This libadwaita keeps a one-line copy of the heading that it measures
  // against the dialog's narrow width, so a heading longer than that logs
  // "Trying to measure GtkLabel ..." at each layout. Only the dialog's
  // private children could change that; the warning is accepted here, the
  // one place that causes it, and the dialog shows the heading in full.
  adw_dialog_present(ADW_DIALOG(d), win ? GTK_WIDGET(win) : nullptr);
  return d;
}

AdwAlertDialog* confirm(GtkWindow* win, std::string_view heading, std::string_view body,
                        std::string_view goLabel, bool destructive, std::function<void()> done) {
  AdwAlertDialog* d = alert(heading, body);
  addResponses(d, goLabel, goLook(destructive));
  cancelByDefault(d);
  onGo(d, [done = std::move(done)] {
    if (done) done();
  });
  return presentAlert(d, win);
}

AdwAlertDialog* typedConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                             std::string_view word, std::string_view goLabel,
                             std::function<void()> done) {
  AdwAlertDialog* d = alert(heading, str(body) + "\n\nType " + str(word) + " to continue.");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), str(word).c_str());
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_response_enabled(d, "go", FALSE);
  // The entry lives inside the dialog, so the raw pointers outlive neither.
  connect(entry, "changed", [d, entry, w = str(word)] {
    adw_alert_dialog_set_response_enabled(d, "go", text(entry) == w);
  });
  onGo(d, [entry, w = str(word), done = std::move(done)] {
    if (text(entry) == w && done) done();
  });
  return presentAlert(d, win);
}

AdwAlertDialog* nameConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                            std::string_view expected, std::string_view goLabel,
                            std::function<void(const std::string&)> done) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* entry = gtk_entry_new();
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_DESTRUCTIVE);
  adw_alert_dialog_set_response_enabled(d, "go", FALSE);
  cancelByDefault(d);
  auto matches = [entry, want = str(expected)] { return !want.empty() && text(entry) == want; };
  connect(entry, "changed", [d, matches] { adw_alert_dialog_set_response_enabled(d, "go", matches()); });
  onGo(d, [entry, matches, done = std::move(done)] {
    if (matches() && done) done(text(entry));
  });
  return presentAlert(d, win);
}

AdwAlertDialog* numberConfirm(GtkWindow* win, std::string_view heading, std::string_view body,
                              std::string_view fieldLabel, int64_t initial, bool destructive,
                              std::string_view goLabel, std::function<void(int64_t)> done) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_append(GTK_BOX(box), label(fieldLabel));
  GtkWidget* spin = gtk_spin_button_new_with_range(0, 10'000'000, 60);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(initial));
  gtk_box_append(GTK_BOX(box), spin);
  adw_alert_dialog_set_extra_child(d, box);
  addResponses(d, goLabel, goLook(destructive));
  cancelByDefault(d);
  onGo(d, [spin, done = std::move(done)] {
    // Take a number still being typed into account.
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    if (done) done(static_cast<int64_t>(std::trunc(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)))));
  });
  return presentAlert(d, win);
}

AdwAlertDialog* promptText(GtkWindow* win, std::string_view heading, std::string_view body,
                           std::string_view placeholder, std::string_view initial,
                           std::string_view goLabel, std::function<void(const std::string&)> done,
                           Echo echo, Take take) {
  AdwAlertDialog* d = alert(heading, body);
  GtkWidget* entry = nullptr;
  if (echo == Echo::Hidden) {
    entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    g_object_set(entry, "placeholder-text", str(placeholder).c_str(), "activates-default", TRUE, nullptr);
  } else {
    entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), str(placeholder).c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  }
  gtk_editable_set_text(GTK_EDITABLE(entry), str(initial).c_str());
  adw_alert_dialog_set_extra_child(d, entry);
  addResponses(d, goLabel, ADW_RESPONSE_SUGGESTED);
  adw_alert_dialog_set_default_response(d, "go");
  onGo(d, [entry, take, done = std::move(done)] {
    if (!done) return;
    if (take == Take::AsTyped) {
      done(text(entry));
      return;
    }
    std::string t = trimSpace(text(entry));
    if (!t.empty()) done(t);
  });
  return presentAlert(d, win);
}

namespace {

// The window's clipboard while it lives, else the one of w's display.
GdkClipboard* clipboardOf(const Owner& win, GtkWidget* w) {
  Ref<GObject> held = win.hold();
  return gtk_widget_get_clipboard(held ? GTK_WIDGET(held.get()) : w);
}

}  // namespace

AdwAlertDialog* showSecret(GtkWindow* win, const std::string& what, const std::string& value,
                           const SecretLook& look) {
  AdwAlertDialog* d = alert("Your " + what, look.body);
  GtkWidget* v = label(value, {"mono"});
  gtk_label_set_selectable(GTK_LABEL(v), TRUE);
  // The window is held weakly: the dialog may outlive it.
  const Owner owner(win);
  if (look.copy == SecretLook::Copy::InPlace) {
    gtk_widget_set_hexpand(v, TRUE);
    GtkWidget* copy = button("Copy");
    // The value stays in this handler only while the dialog lives.
    connect(copy, "clicked", [owner, value](GtkButton* b) {
      gdk_clipboard_set_text(clipboardOf(owner, GTK_WIDGET(b)), value.c_str());
      gtk_button_set_label(b, "Copied");
    });
    adw_alert_dialog_set_extra_child(d, hrow({v, copy}));
  } else {
    adw_alert_dialog_set_extra_child(d, v);
    adw_alert_dialog_add_response(d, "copy", "Copy");
    connect(d, "response", [owner, what, value, look](AdwAlertDialog* self, const char* id) {
      if (!id || std::string_view(id) != "copy") return;
      gdk_clipboard_set_text(clipboardOf(owner, GTK_WIDGET(self)), value.c_str());
      // Copying closed this one; the user still confirms they saved it.
      Ref<GObject> w = owner.hold();
      showSecret(w ? GTK_WINDOW(w.get()) : nullptr, what, value, look);
    });
  }
  adw_alert_dialog_add_response(d, "done", "I have saved it");
  adw_alert_dialog_set_response_appearance(d, "done", ADW_RESPONSE_SUGGESTED);
  if (look.copy == SecretLook::Copy::InPlace) {
    // Only one answer: Enter and Escape give it too.
    adw_alert_dialog_set_default_response(d, "done");
    adw_alert_dialog_set_close_response(d, "done");
  }
  return presentAlert(d, win);
}

}  // namespace gui
