// "Get a copy of my data": order a full copy of a volume as a download link
// or (hosted) shipped on media, and follow the copies ordered lately.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "gui/toolkit/widgets.h"

namespace gui {

class App;

GtkWidget* exportPage(App& app);

// The last order read for each volume, by volume id.
using OrderTable = std::map<int64_t, nlohmann::json>;

// Reads the order of every volume of App's list, one after another, merges
// what was read into orders and runs render; while an order is being
// prepared, does so again after a pause: one pause at a time in the whole
// program, which reloads the newest page that found a copy being prepared.
// Nothing runs once owner is gone.
void loadExports(App& app, const Owner& owner, const std::shared_ptr<OrderTable>& orders,
                 std::function<void()> render);

// The pause between reloads while a copy is prepared; tests shorten it.
void setExportPollDelay(App& app, std::chrono::milliseconds delay);
// Whether that pause is running now (for tests: a reload is on its way).
bool exportReloadPending(App& app);

}  // namespace gui
