// The wizard "Add a hub": Key, DNS and UDP, Build. The serving primary
// builds the new hub as its standby; the wizard registers the site with
// the host key the operator confirmed and follows the build with the page's
// poll.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace gui {

class App;

// primary: the serving hub's name (may be empty); reload: the Hubs page's,
// run when the build starts and ends and on leaving through "Hubs".
GtkWidget* addHubPage(App& app, const std::string& primary, std::function<void()> reload);

}  // namespace gui
