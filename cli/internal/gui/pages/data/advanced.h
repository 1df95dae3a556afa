// Pages of the Advanced section.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// "Advanced": the appearance, housekeeping links and the console of every
// operation the agent describes.
GtkWidget* advancedPage(App& app);

// One operation of the console (a method description record): its path
// parameters and a JSON box, run as often as wanted, the raw answer shown.
GtkWidget* methodForm(App& app, const nlohmann::json& desc);

// "Deleted volumes": the deleted volumes the vault still holds, each to
// restore or destroy now. Reloads itself after each action.
GtkWidget* deletedPage(App& app);

}  // namespace gui
