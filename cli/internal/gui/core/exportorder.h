// The data-copy page's choices and requests: which volume is chosen first,
// what a volume in an own store says, when a shipped order may be placed and
// what an order sends. No display needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gui {

// The first volume whose data the vault holds (not in an own store); -1
// when there is none.
int64_t firstVaultVolume(const nlohmann::json& vols);

// Whether the volume's blocks live in one of the user's own stores.
bool inOwnStore(const nlohmann::json& vol);

// What a volume in an own store says in place of its radio button.
std::string ownStoreNote(bool hosted);

// Whether the volume is encrypted with a key that only the user holds.
bool customerEncrypted(const nlohmann::json& vol);
// The note under the delivery choice for such a volume; "" for any other.
std::string encryptedNote(const nlohmann::json& vol);

// The body of the confirmation of a link copy.
std::string linkConfirmBody(bool hosted);

// A shipped order needs a medium and an address of ten bytes or more,
// surrounding white space left out.
bool shippable(std::string_view medium, std::string_view address);

// The params of volumes.export.set.
nlohmann::json linkOrder(int64_t volumeId);
nlohmann::json mediaOrder(int64_t volumeId, const std::string& medium, const std::string& region,
                          std::string_view address);

// The regions a copy ships to: shown, sent.
struct Region {
  const char* shown;
  const char* code;
};
inline constexpr Region kRegions[] = {{"United States", "US"}, {"European Union", "EU"}, {"Elsewhere", "other"}};

}  // namespace gui
