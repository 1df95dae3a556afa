// The Volumes page: every volume of the account with where and how it runs
// here, appliances no volume owns (with Remove), and the section of the
// selected volume under the list. protoLabel, whereIs and mountOf are shared
// with the other volume pages.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/state.h"

namespace gui {

class App;

// The page of the "volumes" section; whenever App runs its refreshers it
// shows what a new page would, in the widgets it has: rows by volume id,
// the selected volume's section kept while it would be built the same.
GtkWidget* volumesPage(App& app);

// "iSCSI", "NFS" or "SMB" (by containment, SMB by default).
std::string protoLabel(std::string_view presentationType);
// The mount point of the mount named exactly name, or empty.
std::string mountOf(const State& st, std::string_view name);
// mountOf the volume's name, or "not mounted on this computer".
std::string whereIs(const State& st, const nlohmann::json& vol);

}  // namespace gui
