// Customer-held keys: which volume's key protects a volume, the -32003
// answer while that key is not on this computer, and key.put.
#pragma once

#include <string>

#include "agentsim/state.h"

namespace agentsim {

// The volume whose key protects this one: its key_volume, else itself.
std::string keyOwnerOf(const Volume& volume);

// A Failure with kKeyNeeded when the volume is encrypted with a
// customer-held key that is not on this computer.
void requireKey(const Volume& volume);

// key.put.
void addKeys(Methods& methods);

}  // namespace agentsim
