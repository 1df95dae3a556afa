// The "New volume" page: the form, the capacity and storage loads, the
// capacity check and the creation with what follows it. Its tables, the
// request builder and the other decisions are in createrequest.h.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "gui/core/createrequest.h"

namespace gui {

class App;

// The level rule of the form for the algorithm selected in algoRow (an
// AdwComboRow over kCompressions): off leaves the level insensitive,
// deflate narrows levelRow (an AdwSpinRow) to 1-9 with 6 for a level above
// 9, zstd widens it to 1-19 keeping the value.
void setCompressionRange(GtkWidget* algoRow, GtkWidget* levelRow);

// The page, titled "New volume", for the caller to push.
GtkWidget* newVolumePage(App& app);
// Pushes the form with its title.
void openNewVolume(App& app);

}  // namespace gui
