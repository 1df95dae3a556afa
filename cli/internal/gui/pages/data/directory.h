// "Directory & access": whether Kerberos is set up here, the domain state,
// and what directory-backed access will bring.
#pragma once

#include <gtk/gtk.h>

namespace gui {

class App;

GtkWidget* directoryPage(App& app);

}  // namespace gui
