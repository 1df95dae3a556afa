// The account's own object stores: trying one before it is added
// (stores.probe), adding it (stores.create) and removing one that no volume
// uses (stores.delete). The list itself is in hw.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// Why a store with these params cannot be used; nothing when it can.
std::optional<std::string> probeFailure(const json& params);

void addStores(Methods& methods);

}  // namespace agentsim
