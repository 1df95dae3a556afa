// The retention policy pages: the section page that lists the volumes, and
// the per-volume page with the presets, the six tiers, their estimates, the
// history job and pinning the current moment.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "gui/core/policytexts.h"

namespace gui {

class App;

GtkWidget* policyPage(App& app);
// vol: a volume record; the caller pushes the page.
GtkWidget* policyFor(App& app, const nlohmann::json& vol);
// Pushes policyFor(vol) with its title.
void openPolicyFor(App& app, const nlohmann::json& vol);

}  // namespace gui
