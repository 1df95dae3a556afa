// Short texts for sizes, rates, durations and times, so that one value reads
// the same on every page. None of these fails: what cannot be read falls
// back to a fixed text or to the input itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gui {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ParsedTime {
  Instant at;
  int offsetSeconds = 0;  // the offset the text carried; 0 for UTC
};

// The current time; tests replace it. Times are shown in the process's local
// zone (TZ), which tests set too.
Instant now();
void setNowForTesting(std::function<Instant()> fn);  // empty: the real clock

// nullopt also for a time the clock cannot hold (before 1677, after 2262).
std::optional<ParsedTime> parseTime(std::string_view text);
// s as an Instant; nullopt beyond the clock's range.
std::optional<Instant> toInstant(std::chrono::sys_seconds s);
// to - from, saturated at what nanoseconds hold.
std::chrono::nanoseconds between(Instant from, Instant to);

std::string humanDuration(std::chrono::nanoseconds d);
std::string ago(std::string_view text);
std::string when(std::string_view text);
std::string shortDate(std::string_view text);
std::string clock(Instant t);

// Agent values: a null value means the key was absent.
std::string storedText(const nlohmann::json& v);
std::string rateText(const nlohmann::json& v);
std::string durText(const nlohmann::json& v);

std::string plural(int64_t count);
std::string title(std::string_view text);

// Trims surrounding white space (Unicode's, so a pasted no-break space goes too).
std::string trimSpace(std::string_view text);

}  // namespace gui
