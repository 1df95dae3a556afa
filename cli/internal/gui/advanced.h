// Pages of the Advanced section.
#pragma once

#include <gtk/gtk.h>

namespace gui {

class App;

// "Deleted volumes": the deleted volumes the vault still holds, each to
// restore or destroy now. Reloads itself after each action.
GtkWidget* deletedPage(App& app);

}  // namespace gui
