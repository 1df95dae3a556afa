// The texts of a copy of a volume's data (an export order, for download or
// shipped on media) and of the ways to ship one. No display needed: the
// user's data-copy page and the operator's export orders use them alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace gui {

// A price as the agent sends it: whole numbers as "149.00", fractions with
// two decimals, a text as it is, nothing as "".
std::string money(const nlohmann::json& value);
// A copy's size: kB below 1 MiB, MB below 1 GiB (both decimal), GiB above.
std::string sizeLabel(int64_t bytes);
// A postal address on one line: breaks become ", ", white space runs one blank.
std::string oneLineAddress(std::string_view address);
// "US", "EU", "other" as words; any other code as it is.
std::string regionName(std::string_view code);

// The line that names an order: the volume and how the copy reaches the user.
std::string exportTitle(std::string_view volumeName, const nlohmann::json& order);
// Where the order stands, and what comes next (may hold line breaks).
std::string exportStateLine(const nlohmann::json& order);
// Key and value texts, in the order they are shown.
using Details = std::vector<std::pair<std::string, std::string>>;
Details exportDetails(const nlohmann::json& order);
// What was or is to be paid; empty when there is nothing to say.
std::string exportPayment(const nlohmann::json& order);
// The commands that fetch or open the copy, as the agent wrote them.
std::string exportCommands(const nlohmann::json& order);
// Price per medium, packs, what is included and a remark of a media option.
std::string mediaOptionLine(const nlohmann::json& option);
// A media option's name, with " × units" when it needs more than one.
std::string mediaOptionName(const nlohmann::json& option);

}  // namespace gui
