// The detail section of one volume, shown under the Volumes list: header
// with its actions, resize and write-stop notices, the facts and settings
// card, the iSCSI card, the encryption card and the footer. Rebuilt from
// scratch with the list, so it holds no state of its own.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// vol is a volume record of app.st.vols.
GtkWidget* volumeSection(App& app, const nlohmann::json& vol);

}  // namespace gui
