// Collapsing a volume's history: the row of the volume section, the flow
// with the typed word, and the view that follows the agent's work. The
// preview it shows comes through App's history cache.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace agent {
class RPC;
}

namespace gui {

class App;

// A vertical box: the collapse line (filled by collapseRowFill), then the
// progress view.
GtkWidget* collapseRow(App& app, int64_t volumeId);
void collapseRowFill(App& app, int64_t volumeId, GtkWidget* line);
// Reads the preview again into a collapseRow's line, and has its progress
// view ask once unless a poll of it is already under way.
void collapseRowReload(App& app, int64_t volumeId, GtkWidget* row);
void collapseHistory(App& app, int64_t volumeId);
// Hidden until there is progress to show; polls every 5 s while the agent
// says the work goes on and the view is inside a window.
GtkWidget* historyProgressView(App& app, int64_t volumeId);
// The pause between two progress polls; tests shorten it.
void setProgressPollDelay(std::chrono::milliseconds delay);

}  // namespace gui
