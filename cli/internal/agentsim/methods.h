// methods.list: a description of every method the stand-in answers (its
// API verb and path, the path parameters), so that a console can call each
// one. Path parameters are the texts a path holds; ids go in the params.
#pragma once

#include "agentsim/state.h"

namespace agentsim {

struct MethodInfo {
  const char* name;
  const char* http;
  const char* path;
  std::vector<const char*> params;  // path parameters (texts), in the path's order
  bool local = false;               // the agent's own: not offered in a console
  bool admin = false;               // for administrators only
};

// Every method described, in name order.
const std::vector<MethodInfo>& methodInfos();

// Adds methods.list over the methods of the table that are described. Call
// it after every other family was added.
void addMethodList(Methods& methods);

}  // namespace agentsim
