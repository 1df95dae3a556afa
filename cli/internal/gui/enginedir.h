// The engine folder line of the Account & engine page and its move
// (App::engineFolderRow, App::moveEngineFolder, declared in app.h).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace gui {

// How the move asks for a folder: over win, then chosen(path) with the
// folder's local path, or nothing when the user cancelled. The native
// chooser unless a test put another in place (empty restores it).
using FolderChoice = std::function<void(GtkWindow* win, std::function<void(const std::string& path)> chosen)>;
void setFolderChoiceForTesting(FolderChoice choice);

}  // namespace gui
