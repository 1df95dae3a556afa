// The own object stores' texts and the add form's request. No display
// needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

// The provider choices of the add form, in order; the first is preselected.
struct Provider {
  const char* shown;
  const char* sent;
};
const std::vector<Provider>& storeProviders();

// What the endpoint row holds at first: the public endpoint of us-east-1.
inline constexpr char kDefaultEndpoint[] = "https://s3.us-east-1.amazonaws.com";

// The stores of a stores.list answer: its "stores" when that is a list, the
// answer itself when it is one, else none.
nlohmann::json storeList(const nlohmann::json& answer);

// "provider · bucket · endpoint · state", and the number of volumes on it.
std::string storeSubtitle(const nlohmann::json& store);

// The form as typed.
struct StoreForm {
  std::string name, endpoint, region, bucket, accessKey, secretKey;
  int provider = 0;  // index into storeProviders()
};
// The params of stores.probe and stores.create: the texts trimmed, the keys
// as typed.
nlohmann::json storeParams(const StoreForm& form);

// The setup guide on the control plane signed in to (api), or on the
// hosted one when there is none.
std::string storeGuideAddress(std::string_view api);

}  // namespace gui
