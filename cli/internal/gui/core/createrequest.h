// What the "New volume" form decides without a display: the volumes.create
// request built from the form's values, the capacity refusal, the store
// labels, the size limit and the mount options. The tables of compression
// algorithms and upload timing profiles live here because the volume
// settings lines offer the same ones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

struct Compression {
  const char* id;
  int minLevel;
  int maxLevel;  // 0: no level
};
inline constexpr std::array<Compression, 3> kCompressions{{{"zstd", 1, 19}, {"deflate", 1, 9}, {"off", 0, 0}}};
// The pair a volume gets when it names none.
inline constexpr const char* kDefaultCompression = "zstd";
inline constexpr int kDefaultLevel = 3;

struct Profile {
  const char* id;  // empty: the share type's default
  const char* label;
};
inline constexpr std::array<Profile, 5> kProfiles{{{"", "Default for the share type"},
                                                   {"vm", "VM storage"},
                                                   {"files", "File share"},
                                                   {"database", "Database"},
                                                   {"custom", "Custom"}}};

struct Protocol {
  const char* id;
  const char* label;
};
inline constexpr std::array<Protocol, 3> kProtocols{
    {{"smb", "SMB (file share)"}, {"nfs", "NFS (file share)"}, {"iscsi", "iSCSI (block device)"}}};

// The form's values as read on the main loop when "Create volume" is pressed.
struct NewVolumeInput {
  std::string name;  // as typed; the builder trims it
  int64_t sizeGiB = 10;
  int protocol = 0;  // index into kProtocols
  int retentionDays = 30;
  bool encrypt = false;  // switch on and the warning accepted
  int storage = 0;       // index of the "Storage" choice
  std::vector<int64_t> storeIds{0};
  int compression = 0;  // index into kCompressions
  int level = kDefaultLevel;
  int timing = 0;  // index into kProfiles (the form offers 0 to 3)
};

// The params of volumes.create; keys the form leaves at their default are
// left out.
nlohmann::json createRequest(const NewVolumeInput& in);

// Why the capacity check refuses, or nullopt when the hw.status answer lets
// the creation go on.
std::optional<std::string> capacityRefusal(const nlohmann::json& hwStatus);

// "Your store NAME — PROVIDER/BUCKET", with " (STATE)" unless verified.
std::string storeLabel(const nlohmann::json& store);

// The account's capacity less its used bytes (see usage.h), saturated at
// the 64-bit range.
int64_t freeBytes(const nlohmann::json& account, const nlohmann::json& volumes);
// The largest size in GiB the form offers for this free space (at least 1).
int64_t sizeLimitGiB(int64_t freeBytes);
// The "Capacity" row's subtitle: "25.7 GiB of 40 GiB free".
std::string capacityLine(int64_t freeBytes, int64_t capacityBytes);

// The mount options (an object) startAndMount gets for the protocol, from
// the indexes of the shown choices: SMB access, NFS version and security,
// iSCSI filesystem.
nlohmann::json mountOptions(std::string_view protocol, int smbAccess, int nfsVersion, int nfsSecurity,
                            int fstype);

// The table's entry at index, or its first when index is out of range.
template <class T, size_t N>
const T& at(const std::array<T, N>& table, int index) {
  return table.at(index >= 0 && static_cast<size_t>(index) < N ? static_cast<size_t>(index) : 0);
}

}  // namespace gui
