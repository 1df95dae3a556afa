// The "Connect over iSCSI" card of an iSCSI volume: target, portal, LUN and
// CHAP login with copy buttons, the CHAP switch, the portal address for other
// machines, and the agent's initiator commands. The CHAP secret lives only
// with the card (its widgets and its state) and goes with it.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "gui/pages/volumes/volsettings.h"

namespace gui {

class App;

// The card for the volume with this id; it loads itself from the agent, and
// again at each reload.
Reloadable iscsiCard(App& app, int64_t volumeId);

}  // namespace gui
