// A volume's history: collapsing it (the preview with its confirmation
// word, the collapse itself, which goes on in the background, and its
// progress) and the retention policy that thins it.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// Finishes a collapse whose time is up. Call it with mu held before
// reading the volume.
void settleCollapse(const State& state, Volume& volume);

// history.collapse_preview, history.collapse, history.progress and the
// retention policy: history.show, history.set.
void addHistory(Methods& methods);

}  // namespace agentsim
