// The time-travel pages: the section page that lists the volumes, and the
// per-volume page that opens any second read-only, prepares writable copies
// of the past and shows the pinned snapshots and restore points.
#pragma once

#include <gtk/gtk.h>

#include <chrono>

#include <nlohmann/json.hpp>

namespace gui {

class App;

GtkWidget* timeTravelPage(App& app);
// vol: a volume record; the caller pushes the page.
GtkWidget* timeTravelFor(App& app, const nlohmann::json& vol);
// Pushes timeTravelFor(vol) with its title.
void openTimeTravelFor(App& app, const nlohmann::json& vol);

// While the agent is still listing the restore points the page asks again
// after this pause (10 s), at most kTimeTravelPolls times in a row. Tests
// shorten the pause.
inline constexpr int kTimeTravelPolls = 30;
void setTimeTravelPollPause(std::chrono::milliseconds pause);

}  // namespace gui
