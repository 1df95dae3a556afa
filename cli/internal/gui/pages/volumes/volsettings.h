// The per-volume settings lines of the volume section: each reads its
// setting from the agent when built and again at each reload, and saves
// through callAndToast. Their texts (writebackText, secs, timingText, ...)
// are in volumetexts.h.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/core/volumetexts.h"

namespace gui {

class App;

// A part of the volume section that asks the agent for what it shows, and
// how to ask again: reload puts the fresh answer into the widgets it has,
// and drops what was entered and not saved, as a new one would. reload
// holds the widgets weakly; it does nothing once they are gone.
struct Reloadable {
  GtkWidget* widget = nullptr;
  std::function<void()> reload;
  operator GtkWidget*() const { return widget; }
};

// "Upload compression": algorithm, level, Save, and a restart offer when the
// appliance still runs the old setting. vol is the volume record.
Reloadable compressionRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Upload timing": profile choice, the custom seconds, Save.
Reloadable writebackRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Space reclaim": on/off toggle and, except for iSCSI, "Reclaim now".
Reloadable reclaimRow(App& app, int64_t volumeId, const nlohmann::json& vol);
// "Keep daily checkpoints and snapshots": days with a space estimate.
Reloadable retentionRow(App& app, int64_t volumeId);

}  // namespace gui
