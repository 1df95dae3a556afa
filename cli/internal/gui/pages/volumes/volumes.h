// The Volumes page: every volume of the account with where and how it runs
// here, appliances no volume owns (with Remove), and the section of the
// selected volume under the list. Its texts (protoLabel, whereIs, mountOf,
// usageText) are in volumetexts.h.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/core/state.h"
#include "gui/core/volumetexts.h"

namespace gui {

class App;

// The page of the "volumes" section; whenever App runs its refreshers it
// shows what a new page would, in the widgets it has: rows by volume id,
// the selected volume's section kept while it would be built the same.
GtkWidget* volumesPage(App& app);

}  // namespace gui
