/*
 * Turns the form's values into the volumes.create params and works out the limits and texts shown
 * around the form, with no state kept between calls. Table indexes go through at(), so one out of
 * range reads as the table's first entry instead of throwing. freeBytes yields the signed figure
 * that sizeLimitGiB and capacityLine take, and it may be negative when more is used than the
 * capacity.
 */
#include "gui/core/createrequest.h"

#include <limits>

#include "agent/agent.h"
#include "gui/core/format.h"
#include "gui/core/usage.h"

namespace gui {

using nlohmann::json;
using agent::asMap;
using agent::field;
using agent::flag;
using agent::str;

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

}  // namespace

json createRequest(const NewVolumeInput& in) {
  json req{{"name", trimSpace(in.name)},
           {"size_bytes", in.sizeGiB * kGiB},
           {"presentation_type", at(kProtocols, in.protocol).id},
           {"retention_days", in.retentionDays}};
  if (in.encrypt) req["encryption"] = "customer";
  // Index 0 and an index past the ids send no store. With storeIds {0, 41, 42}, storage 2 sends
  // 42.
  if (in.storage >= 1 && static_cast<size_t>(in.storage) < in.storeIds.size()) {
    req["storage_target_id"] = in.storeIds[static_cast<size_t>(in.storage)];
  }
  const std::string algo = at(kCompressions, in.compression).id;
  // Algorithm and level count as one pair: zstd at 3 sends neither key, zstd at 4 sends both.
  // "off" goes without a level, whatever the form holds.
  if (!(algo == kDefaultCompression && in.level == kDefaultLevel)) {
    req["compression"] = algo;
    if (algo != "off") req["compression_level"] = in.level;
  }
  if (in.timing >= 1 && in.timing <= 3) req["writeback_profile"] = at(kProfiles, in.timing).id;
  return req;
}

std::optional<std::string> capacityRefusal(const json& hwStatus) {
  // A missing or non-boolean can_create refuses as well.
  if (flag(hwStatus, "can_create")) return std::nullopt;
  std::string why = str(field(asMap(field(hwStatus, "refusal")), "message"));
  if (why.empty()) why = "this computer has no room for another appliance";
  return why;
}

std::string storeLabel(const json& store) {
  const json s = asMap(store);
  std::string out = "Your store " + str(field(s, "name")) + " — " + str(field(s, "provider")) + "/" +
                    str(field(s, "bucket"));
  const std::string state = str(field(s, "state"));
  if (state != "verified") out += " (" + state + ")";
  return out;
}

int64_t freeBytes(const json& account, const json& volumes) {
  int64_t free = 0;
  // On overflow the builtin still stores the wrapped result, whose sign is the opposite of the
  // true one: a negative wrap means the difference was too large, so it becomes the maximum.
  if (__builtin_sub_overflow(capacityBytes(account), usedBytes(account, volumes), &free))
    return free < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return free;
}

// Integer division drops the fraction, so 25.7 GiB gives 25; zero and negative space end at 1.
int64_t sizeLimitGiB(int64_t freeBytes) { return freeBytes / kGiB >= 1 ? freeBytes / kGiB : 1; }

std::string capacityLine(int64_t freeBytes, int64_t capacityBytes) {
  return agent::GiB(freeBytes) + " of " + agent::GiB(capacityBytes) + " free";
}

json mountOptions(std::string_view protocol, int smbAccess, int nfsVersion, int nfsSecurity, int fstype) {
  static constexpr std::array<const char*, 2> smb{"password", "krb5"};
  static constexpr std::array<const char*, 3> vers{"4.1", "4.0", "3"};
  static constexpr std::array<const char*, 4> sec{"sys", "krb5", "krb5i", "krb5p"};
  static constexpr std::array<const char*, 4> fs{"ext4", "ext3", "xfs", "none"};
  if (protocol == "nfs") return json{{"vers", at(vers, nfsVersion)}, {"sec", at(sec, nfsSecurity)}};
  if (protocol == "iscsi") return json{{"fstype", at(fs, fstype)}};
  // A protocol other than nfs and iscsi gets the SMB options.
  return json{{"mode", at(smb, smbAccess)}};
}

}  // namespace gui
