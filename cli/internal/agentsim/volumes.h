// The account's volumes: their records and their live statuses, which move
// with the clock (uploads that burst and drain, resizes that step on).
#pragma once

#include "agentsim/state.h"

namespace agentsim {

json volumeRecord(const State& state, const Volume& volume);
json volumeList(const State& state);
json volumeStatus(const State& state, const Volume& volume);
// The resize progress record; empty while no resize runs.
json resizeRecord(const State& state, const Volume& volume);

// volumes.list, volumes.status, volumes.rediscover.
void addVolumes(Methods& methods);

}  // namespace agentsim
