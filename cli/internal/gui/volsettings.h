// The per-volume settings lines of the volume section: each reads its
// setting from the agent once when built and saves through callAndToast.
// Their texts (writebackText, secs, timingText, ...) are in pagetexts.h.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/pagetexts.h"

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

}  // namespace gui
