// The engine card's last three rows: the program's update (check, install
// through the updater, restart), the appliances' image, and error reports.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace gui {

class App;

GtkWidget* updateRow(App& app);
GtkWidget* appliancesRow(App& app);
GtkWidget* diagnosticsRow(App& app);

// The timer an installed update waits on before the restart (a pause of
// 2 s, so that its toast can be read); tests put their own clock here for
// that App. Empty: the real one.
using RestartTimer = std::function<void(std::chrono::milliseconds pause, std::function<void()> restart)>;
void setRestartTimerForTesting(App& app, RestartTimer timer);

}  // namespace gui
