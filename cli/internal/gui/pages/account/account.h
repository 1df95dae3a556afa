// The Account & engine page: plan and usage, the engine card, tokens and
// enrolment, the update, image and report rows, sign-out and the danger card.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace gui {

class App;

GtkWidget* accountPage(App& app);
// An appliance's last log lines in a dialog.
void showLogs(App& app, const std::string& container);
// Asks for a label, makes a token and shows its secret once; then reload.
void newTokenDialog(App& app, std::function<void()> reload);

}  // namespace gui
