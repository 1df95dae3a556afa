// The engine card's last three rows: the program's update (check, install
// through the updater, restart), the appliances' image, and error reports.
#pragma once

#include <gtk/gtk.h>

namespace gui {

class App;

GtkWidget* updateRow(App& app);
GtkWidget* appliancesRow(App& app);
GtkWidget* diagnosticsRow(App& app);

}  // namespace gui
