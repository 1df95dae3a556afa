// The retention policy pages: the section page that lists the volumes, and
// the per-volume page with the presets, the six tiers, their estimates, the
// history job and pinning the current moment.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// One value per tier, every second first; 0 keeps nothing in that tier.
using Policy = std::array<int64_t, 6>;

std::optional<Policy> parsePolicy(std::string_view text);
std::string formatPolicy(const Policy& p);
std::string tierPoints(int tier, int64_t value);
std::string lockWarning(int64_t days);

GtkWidget* policyPage(App& app);
// vol: a volume record; the caller pushes the page.
GtkWidget* policyFor(App& app, const nlohmann::json& vol);

}  // namespace gui
