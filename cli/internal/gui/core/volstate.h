// What a volume's records say about it, as the texts, CSS classes and flags
// the volume pages show: where its appliance runs, whether its writes reached
// the vault, a resize under way, a coming write stop. Pure functions of the
// kept agent state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/core/state.h"

namespace gui {

// A state line: its text, its CSS class and, for the appliance line, whether
// "Start" is offered.
struct StateText {
  std::string text;
  std::string cls;
  bool canStart = false;
};

// The volume's status record, or null when it has none yet.
const nlohmann::json* statusOf(const State& st, const nlohmann::json& vol);
// "Linux", "a Mac", "Windows" or "another computer".
std::string hostWord(std::string_view hostOS);

StateText applianceState(const State& st, const nlohmann::json& vol);
std::string offlineSinceOf(const State& st, const nlohmann::json& vol);
// An RFC 3339 time as "Jan 5, 3:04 PM" in local time; other text unchanged.
std::string localWhen(std::string_view text);
bool silentElsewhere(const State& st, const nlohmann::json& vol);
std::string silentElsewhereText(const State& st, const nlohmann::json& vol);
// The first volume of the list with that id, or null.
const nlohmann::json* volumeByID(const State& st, int64_t id);
std::string volumeNameByID(const State& st, int64_t id);
bool canMoveHere(const State& st, const nlohmann::json& vol);
StateText offsiteState(const State& st, const nlohmann::json& vol);

// The resize progress record that counts (always an object); a resize is
// running exactly when it has a key.
nlohmann::json resizeOf(const State& st, const nlohmann::json& vol);
bool resizeRunning(const nlohmann::json& resize);
std::string resizeCell(const nlohmann::json& resize);
std::string resizeSentence(const nlohmann::json& resize);
// Empty when the write_stop object holds no message.
std::string writeStopLine(const nlohmann::json& writeStop);

}  // namespace gui
