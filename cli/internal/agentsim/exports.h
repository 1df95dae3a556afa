// Copies of a volume's data: the shipping quotes (export.media), ordering a
// copy as a download link or on media (volumes.export.set), following it
// (volumes.export) and removing it (export.remove). An order moves on with
// the clock: paid, prepared, posted or ready to fetch.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// The order record of a volume as volumes.export answers it. Call it with
// mu held.
json exportRecord(const State& state, const Volume& volume);

void addExports(Methods& methods);

}  // namespace agentsim
