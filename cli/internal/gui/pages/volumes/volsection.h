// The detail section of one volume, shown under the Volumes list: header
// with its actions, resize and write-stop notices, the facts and settings
// card, the iSCSI card, the encryption card and the footer.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// The section and how a refresher round reaches it. refresh(vol), with vol
// as App now holds it, returns false and does nothing when the section
// would now be built from other state (build a new one then); otherwise it
// asks the agent again what a new section would ask and puts the answers,
// and the texts that follow the clock, into the widgets it has.
struct VolumeSection {
  GtkWidget* widget = nullptr;
  std::function<bool(const nlohmann::json& vol)> refresh;
};

// vol is a volume record of app.st.vols.
VolumeSection volumeSectionOf(App& app, const nlohmann::json& vol);
GtkWidget* volumeSection(App& app, const nlohmann::json& vol);

}  // namespace gui
