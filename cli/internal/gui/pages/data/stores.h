// "Storage": the account's own object stores; one is removed when no volume
// uses it, and added only after the agent has tried it.
#pragma once

#include <gtk/gtk.h>

namespace gui {

class App;

GtkWidget* storesPage(App& app);

}  // namespace gui
