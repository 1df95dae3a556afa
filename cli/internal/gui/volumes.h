// The Volumes page: every volume of the account with where and how it runs
// here, appliances no volume owns (with Remove), and the section of the
// selected volume under the list. Its texts (protoLabel, whereIs, mountOf,
// usageText) are in pagetexts.h.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/pagetexts.h"
#include "gui/state.h"

namespace gui {

class App;

// The page of the "volumes" section; it rebuilds itself whenever App runs
// its refreshers.
GtkWidget* volumesPage(App& app);

}  // namespace gui
