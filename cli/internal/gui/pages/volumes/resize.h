// Growing a volume.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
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
// The agent answers a resize only when it is over, so the state is loaded
// again this long after it starts (4 s), whatever the answer; tests
// shorten the pause.
void setResizeReloadPause(std::chrono::milliseconds pause);

}  // namespace gui
