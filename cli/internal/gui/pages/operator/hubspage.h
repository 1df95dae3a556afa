// The administrators' "Hubs & replication" page and the actions on each
// hub's row.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

class App;

GtkWidget* opHubsPage(App& app);

// What a row's actions reach of their page: its reload, the promotion
// banner (true when it showed the status) and the promotion poll's start.
struct HubPageHooks {
  std::function<void()> reload;
  std::function<bool(const nlohmann::json& status)> banner;
  std::function<void()> startPromotionPoll;
};

// The box of action buttons at the end of a hub's row.
GtkWidget* hubActions(App& app, const nlohmann::json& hub, size_t hubCount, const std::string& primary, bool building,
                      const HubPageHooks& hooks);

}  // namespace gui
