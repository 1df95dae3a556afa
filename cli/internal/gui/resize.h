// Growing a volume, and two small builders other pages use: a row with the
// ok mark and the label of the default storage.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/state.h"

namespace gui {

class App;

// Asks for vol's new size in whole GiB and grows it; follow runs after a
// successful resize (after refreshAll).
void resizeDialog(App& app, const nlohmann::json& vol, std::function<void()> follow);

// A row with the title, subtitle and the ok icon in front.
GtkWidget* okRow(std::string_view title, std::string_view subtitle);

// The label of the default storage for the control plane signed in to.
std::string homeStore(const State& st);
std::string homeStore(const App& app);

}  // namespace gui
