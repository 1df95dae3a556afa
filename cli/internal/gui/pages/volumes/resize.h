// Growing a volume.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/core/state.h"

namespace gui {

class App;

// Asks for vol's new size in whole GiB and grows it; follow runs after a
// successful resize (after refreshAll).
void resizeDialog(App& app, const nlohmann::json& vol, std::function<void()> follow);

}  // namespace gui
