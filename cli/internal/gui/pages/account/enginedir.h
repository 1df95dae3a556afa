// The engine folder line of the Account & engine page and its move.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// hw: the hardware record; the line shows its disk's folder with "Move…".
GtkWidget* engineFolderRow(App& app, const nlohmann::json& hw);
// Asks for a folder, confirms and moves the engine's files there.
void moveEngineFolder(App& app, const std::string& current, int64_t filesBytes);

// How the move asks for a folder: over win, then chosen(path) with the
// folder's local path, or nothing when the user cancelled. The native
// chooser unless a test put another in place (empty restores it).
using FolderChoice = std::function<void(GtkWindow* win, std::function<void(const std::string& path)> chosen)>;
void setFolderChoiceForTesting(FolderChoice choice);

}  // namespace gui
