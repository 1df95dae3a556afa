/*
 * Turns store records from the agent into list entries and the typed add form into request
 * parameters. The form carries only an index into the provider list, which storeParams turns into
 * the name the agent is sent. Odd input yields a default instead of an error: no stores, the first
 * provider or the hosted address.
 */
#include "gui/core/storeform.h"

#include "agent/agent.h"
#include "edition/edition.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

const std::vector<Provider>& storeProviders() {
  static const std::vector<Provider> p = {
      {"Amazon S3", "aws"},
      {"Your own S3-compatible store", "minio"},
      {"Other S3-compatible", "other"},
  };
  return p;
}

json storeList(const json& answer) {
  const json& wrapped = field(answer, "stores");
  if (wrapped.is_array()) return wrapped;
  if (answer.is_array()) return answer;
  return json::array();
}

std::string storeSubtitle(const json& store) {
  auto text = [&store](const char* key) { return agent::str(field(store, key)); };
  std::string s = text("provider") + " · " + text("bucket") + " · " + text("endpoint_url") + " · " + text("state");
  const json& volumes = field(store, "volumes");
  // A "volumes" that is not a list, or an empty one, adds nothing, so the line then ends with the
  // state.
  if (volumes.is_array() && !volumes.empty()) s += " · " + std::to_string(volumes.size()) + " volume(s)";
  return s;
}

json storeParams(const StoreForm& f) {
  const auto& providers = storeProviders();
  // An index outside the list, such as 9 or -1, falls back to the first provider.
  const int i = f.provider >= 0 && f.provider < static_cast<int>(providers.size()) ? f.provider : 0;
  return {{"name", trimSpace(f.name)},
          {"provider", providers[static_cast<size_t>(i)].sent},
          {"endpoint_url", trimSpace(f.endpoint)},
          {"region", trimSpace(f.region)},
          {"bucket", trimSpace(f.bucket)},
          {"access_key", f.accessKey},
          {"secret_key", f.secretKey}};
}

std::string storeGuideAddress(std::string_view api) {
  std::string base(api);
  if (base.empty()) base = edition::HostedControlPlane();
  return base + "/dashboard/stores/aws-guide";
}

}  // namespace gui
