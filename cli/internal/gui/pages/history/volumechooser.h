// The volume list of the history sections: one row per volume, a press
// opens that volume's page.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

class App;

struct ChooserRow {
  bool showSize = false;  // GiB of size_bytes beside the name
  std::string page;       // the opened page's title before the name: a row's name
};

// A card of app.st.vols (a non-object entry reads as an empty object):
// protocol pill, name, the size when asked, the arrow; a click, Enter or
// Space on a row runs open with the record. Null when there are no volumes.
GtkWidget* volumeChooser(App& app, ChooserRow how, std::function<void(const nlohmann::json& vol)> open);

}  // namespace gui
