// The per-volume settings lines of the volume section: each reads its
// setting from the agent once when built and saves through callAndToast.
// writebackText and secs are the pure texts of the "Waiting to upload" line.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

class App;

// "Upload compression": algorithm, level, Save, and a restart offer when the
// appliance still runs the old setting. vol is the volume record.
GtkWidget* compressionRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Upload timing": profile choice, the custom seconds, Save.
GtkWidget* writebackRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Space reclaim": on/off toggle and, except for iSCSI, "Reclaim now".
GtkWidget* reclaimRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Keep daily checkpoints and snapshots": days with a space estimate.
GtkWidget* retentionRow(App& app, int64_t volumeId);

// The upload backlog (sync.writeback of a volume status) as one line.
std::string writebackText(const nlohmann::json& writeback);
// A short duration: "89 s", "2 min", "1.5 h".
std::string secs(int64_t seconds);
// Seconds as whole minutes, half a minute rounding up.
int64_t roundedMinutes(int64_t seconds);

}  // namespace gui
