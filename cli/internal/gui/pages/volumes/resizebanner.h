// The banner a volume section shows while a resize runs.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace gui {

// A progress bar when steps are counted, then the sentence.
GtkWidget* resizeBanner(const nlohmann::json& resize);

}  // namespace gui
