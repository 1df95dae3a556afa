// The plan's usage figures, shared by the sidebar footer, the account page
// and the New volume form so that they all agree. They read agent records
// and never fail: a missing or mistyped key counts 0 or the empty text.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace gui {

// The account's used_bytes when it reports one (0 included), else the sum
// of the volumes' size_bytes.
int64_t usedBytes(const nlohmann::json& account, const nlohmann::json& volumes);
// capacity_bytes, else purchased_capacity_bytes (each only when above 0),
// else capacity_gb gibibytes; 0 when none is there.
int64_t capacityBytes(const nlohmann::json& account);
// overage.message, or "" when there is none.
std::string overageMessage(const nlohmann::json& account);
// A ratio such as 2.0 or 2.5; anything but a number as str gives it.
std::string ratioText(const nlohmann::json& value);

}  // namespace gui
