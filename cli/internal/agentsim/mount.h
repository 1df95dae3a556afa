// The volumes mounted on this computer.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

// Mount records, in volume order, each volume's mounted views after it.
json mountList(const State& state);

// The name a mounted view is listed under, and where it is mounted.
std::string viewMountName(const Volume& volume, const View& view);
std::string viewMountpoint(const Volume& volume, const View& view);

// mount.state.
void addMount(Methods& methods);

}  // namespace agentsim
