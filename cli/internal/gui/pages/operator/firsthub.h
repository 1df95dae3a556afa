// The wizard "Set up the first hub": Machine, Key, DNS and UDP, Build,
// Registered. The control plane builds the hub, which registers itself as
// the primary; the wizard follows the build with the page's poll.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace gui {

class App;

// reload: the Hubs page's, run when the hub is registered and on leaving
// through "Hubs".
GtkWidget* firstHubPage(App& app, std::function<void()> reload);

}  // namespace gui
