// The theme in force: its palette and stylesheet with "auto" following
// libadwaita's style manager. App::applyTheme and App::appearanceGroup
// (declared in app.h) live in appearance.cpp too.
#pragma once

#include <string>
#include <string_view>

#include "gui/core/theme.h"

namespace gui {

// paletteFor and cssFor of theme.h, with styleDark read from
// libadwaita's style manager now.
const Palette& paletteFor(std::string_view id);
std::string cssFor(std::string_view id);

}  // namespace gui
