/*
 * Tracks which customer-held keys are on this computer through the keyHere flag of the volumes.
 * key.put sets the flag on each volume with the same key owner, deleted ones included, and
 * requireKey turns a cleared flag into a Failure. Both find the owner through keyOwnerOf, so they
 * agree on which key a volume needs.
 */
#include "agentsim/keys.h"

#include <string>
#include <vector>

namespace agentsim {

namespace {

std::string trimmed(const std::string& t) {
  const auto first = t.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // Both positions are inclusive, hence the + 1: for " ab\n" first is 1 and the last is 2, so 2
  // characters are kept.
  return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
}

// Only that the key is here is kept: the text itself is never stored,
// answered or logged.
Reply put(State& s, const json& params) {
  const std::string key = trimmed(textParam(params, "key").value_or(""));
  std::lock_guard g(s.mu);
  Volume& v = s.requireVolume(params);
  if (v.encryption != "customer") return Reply::fail(kFailed, v.name + " is not encrypted with a key only you hold");
  if (key.empty()) return Reply::fail(kInvalidParams, "invalid params: key is required");
  const std::string owner = keyOwnerOf(v);
  std::vector<std::string> others;
  for (auto& w : s.volumes) {
    if (w.encryption != "customer" || keyOwnerOf(w) != owner) continue;
    w.keyHere = true;
    if (w.id != v.id) others.push_back(w.name);
  }
  for (auto& d : s.deleted) {
    if (d.volume.encryption == "customer" && keyOwnerOf(d.volume) == owner) d.volume.keyHere = true;
  }
  // Stays empty when the key opens no other volume in the list; deleted volumes are flagged above
  // but not named here.
  std::string notice;
  if (!others.empty()) {
    notice = "The key of " + owner + " is on this computer; it also opens ";
    for (std::size_t i = 0; i < others.size(); ++i) notice += (i ? ", " : "") + others[i];
    notice += ".";
  }
  return Reply::ok({{"notice", notice}});
}

}  // namespace

std::string keyOwnerOf(const Volume& v) { return v.keyVolume.empty() ? v.name : v.keyVolume; }

// A volume with another kind of encryption passes whatever its keyHere says.
void requireKey(const Volume& v) {
  if (v.encryption != "customer" || v.keyHere) return;
  throw Failure({kKeyNeeded, "the key of " + keyOwnerOf(v) + " is not on this computer",
                 {{"volume_id", v.id}, {"key_volume", keyOwnerOf(v)}}});
}

void addKeys(Methods& m) { m["key.put"] = put; }

}  // namespace agentsim
