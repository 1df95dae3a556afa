/*
 * Decides which volumes the vault can copy, words the notes around that choice and builds the
 * order params. inOwnStore is the dividing test: firstVaultVolume skips the volumes it accepts.
 * shippable and mediaOrder trim the address the same way, so the text that was measured is the
 * text that is sent.
 */
#include "gui/core/exportorder.h"

#include "agent/agent.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

// A missing id reads as 0 and, like a negative one, counts as held by the vault.
bool inOwnStore(const json& vol) { return agent::num(field(vol, "storage_target_id")) >= 1; }

// Callers must compare with -1, since 0 can be returned for a record that has no id.
int64_t firstVaultVolume(const json& vols) {
  if (!vols.is_array()) return -1;
  for (const json& v : vols) {
    if (!inOwnStore(v)) return agent::num(field(v, "id"));
  }
  return -1;
}

std::string ownStoreNote(bool hosted) {
  return std::string("in your own object store: Lumvane holds none of its data, so ") +
         (hosted ? "no download or shipped copy" : "no download") + "; export it from that store with the zorva tool";
}

bool customerEncrypted(const json& vol) { return agent::str(field(vol, "encryption")) == "customer"; }

std::string encryptedNote(const json& vol) {
  if (!customerEncrypted(vol)) return "";
  return agent::str(field(vol, "name")) +
         " is encrypted. Its copy opens only with the key kept on this computer. Without it nobody can read it, "
         "Lumvane included.";
}

std::string linkConfirmBody(bool hosted) {
  std::string body = "The vault packs the volume as it is now. The download link appears under Recent copies.";
  // Swaps the final full stop for the added clause, so the text above must end in a one-byte
  // character.
  if (hosted) body.replace(body.size() - 1, 1, " and you are e-mailed when it is ready.");
  return body;
}

bool shippable(std::string_view medium, std::string_view address) {
  return !medium.empty() && trimSpace(address).size() > 9;
}

json linkOrder(int64_t volumeId) { return {{"volume_id", volumeId}, {"delivery", "link"}}; }

json mediaOrder(int64_t volumeId, const std::string& medium, const std::string& region, std::string_view address) {
  return {{"volume_id", volumeId}, {"delivery", "media"}, {"medium", medium}, {"region", region},
          {"address", trimSpace(address)}};
}

}  // namespace gui
