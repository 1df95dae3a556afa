/*
 * Picks the record list out of either answer shape and words one record as a row; a wrong shape
 * ends as an empty list or blank text, not an error.
 */
#include "gui/core/deletedtexts.h"

#include "agent/agent.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

json deletedList(const json& answer) {
  // The wrapped list is tried first; a "volumes" that is not a list falls through to the checks
  // below.
  const json& wrapped = field(answer, "volumes");
  if (wrapped.is_array()) return wrapped;
  if (answer.is_array()) return answer;
  return json::array();
}

std::string deletedSubtitle(const json& record) {
  const json v = agent::asMap(record);
  return agent::GiB(agent::num(field(v, "size_bytes"))) + " · deleted " + ago(agent::str(field(v, "deleted_at"))) +
         " · " + agent::str(field(v, "destroy_after"));
}

}  // namespace gui
