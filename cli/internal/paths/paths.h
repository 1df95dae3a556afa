// Where the desktop program keeps its own settings.
#pragma once

#include <string>

namespace paths {

// LUMVANE_CONFIG_DIR, else XDG_CONFIG_HOME or ~/.config joined with the
// edition's directory name. Not created here.
std::string ConfigDir();

}  // namespace paths
