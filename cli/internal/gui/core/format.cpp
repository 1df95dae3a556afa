/*
 * Renders sizes, durations and points in time as short texts. Time texts first go through
 * parseTime, which tries a few strict forms and yields a UTC instant; the renderers then split it
 * in the local zone or measure its distance from now(). An instant is a 64-bit count of
 * nanoseconds, so range checks are done in whole seconds before converting, and differences
 * saturate. The replaceable clock is the only state that changes, and a mutex guards it.
 */
#include "gui/core/format.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "agent/agent.h"

namespace gui {

namespace {

using namespace std::chrono;

// Guards nowFn, which one thread may replace while another asks for the time.
std::mutex clockMu;
std::function<Instant()> nowFn;

// Indexed by tm_wday, where Sunday is 0. Fixed tables keep the names English whatever the
// process's locale.
constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The attribute has the compiler check arguments against the format. Output is cut at 127
// characters, so use this for short texts of bounded length only.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// A small cursor over the text for the fixed-width date forms.
struct Reader {
  std::string_view s;
  size_t i = 0;
  // Reads exactly n digits. The position moves only on success, but out may hold a partial value
  // after a failure, so callers must not use it then.
  bool digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  }
  // Consumes the character only when it matches, so a failed call can be followed by a try for
  // another one, as with the signs of an offset.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
};

std::optional<sys_days> readDate(Reader& r) {
  int y, m, d;
  if (!r.digits(4, y) || !r.lit('-') || !r.digits(2, m) || !r.lit('-') || !r.digits(2, d)) return {};
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // The digits may fit the form and still name no day: 2024-02-30 ends here.
  if (!ymd.ok()) return {};
  return sys_days{ymd};
}

// "HH:MM:SS" with an optional fraction when allowed.
std::optional<nanoseconds> readClock(Reader& r, bool fraction) {
  int h, m, s;
  if (!r.digits(2, h) || !r.lit(':') || !r.digits(2, m) || !r.lit(':') || !r.digits(2, s)) return {};
  // A second of 60 is refused, so a leap second does not read as a time.
  if (h > 23 || m > 59 || s > 59) return {};
  nanoseconds t = hours{h} + minutes{m} + seconds{s};
  if (fraction && r.lit('.')) {
    int64_t ns = 0;
    int n = 0;
    // Builds nanoseconds from the first nine digits and skips the rest: ".123456789123" gives
    // 123456789. Shorter fractions are scaled up below, so ".5" is 5 times ten eight times over,
    // 500000000.
    while (r.i < r.s.size() && r.s[r.i] >= '0' && r.s[r.i] <= '9') {
      if (n < 9) ns = ns * 10 + (r.s[r.i] - '0');
      ++n;
      ++r.i;
    }
    // A point must be followed by at least one digit.
    if (n == 0) return {};
    for (int k = n; k < 9; ++k) ns *= 10;
    t += nanoseconds{ns};
  }
  return t;
}

// Matches the whole text against one form; the flags say which parts it has. A part that is not
// allowed is left unread and makes the final done() test fail.
std::optional<ParsedTime> tryForm(std::string_view s, bool fraction, bool zone, bool timeOfDay) {
  Reader r{s};
  auto day = readDate(r);
  if (!day) return {};
  // Summed in seconds, which hold any year the forms can write; Instant does not.
  sys_seconds whole{*day};
  nanoseconds part{0};
  int offset = 0;
  if (timeOfDay) {
    if (!r.lit('T')) return {};
    auto t = readClock(r, fraction);
    if (!t) return {};
    whole += floor<seconds>(*t);
    part = *t - floor<seconds>(*t);
    if (zone) {
      if (r.lit('Z')) {
      } else {
        int sign = r.lit('+') ? 1 : (r.lit('-') ? -1 : 0);
        int oh, om;
        if (sign == 0 || !r.digits(2, oh) || !r.lit(':') || !r.digits(2, om) || oh > 23 || om > 59)
          return {};
        offset = sign * (oh * 3600 + om * 60);
        // The text gives local time, so the offset is taken off to reach UTC: 14:03:09+01:00 has
        // offset 3600 and becomes 13:03:09.
        whole -= seconds{offset};
      }
    }
  }
  if (!r.done()) return {};
  auto at = toInstant(whole);
  // The whole second can fit while its fraction does not: the last instant ends in 16.854775807 s,
  // so 16.9 is refused. Comparing with max() - part avoids the overflow that adding first would
  // risk.
  if (!at || *at > Instant::max() - part) return {};
  return ParsedTime{*at + part, offset};
}

std::tm localTm(Instant t) {
  // Rounds down, not toward zero, so a fraction of a second before 1970 still falls in the second
  // it belongs to.
  const std::time_t tt = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Shared by stored sizes and rates, which differ in the word for zero and the suffix. The unit is
// chosen before rounding, so 1073741823 bytes read "1024 MB" and one more "1.0 GB". Steps are
// binary: 1572864 plus half of 1048576, divided by 1048576, is 2 MB.
std::string sizeText(const nlohmann::json& v, const char* zero, const char* suffix) {
  if (v.is_null()) return "not measured";
  const int64_t n = agent::num(v);
  if (n == 0) return zero;
  constexpr int64_t kGi = int64_t{1} << 30, kMi = int64_t{1} << 20;
  if (n >= kGi) return fmt("%.1f GB%s", static_cast<double>(n) / static_cast<double>(kGi), suffix);
  if (n >= kMi) return fmt("%lld MB%s", static_cast<long long>((n + kMi / 2) / kMi), suffix);
  int64_t k = (n + 512) / 1024;
  // 1 to 511 bytes would round to 0; raising that to 1 keeps a small amount apart from none.
  if (k < 1) k = 1;
  return fmt("%lld KB%s", static_cast<long long>(k), suffix);
}

}  // namespace

Instant now() {
  std::function<Instant()> fn;
  {
    std::lock_guard lock(clockMu);
    // Copied under the lock and called after it is released, so a replaced clock may itself use
    // these functions without blocking on the mutex.
    fn = nowFn;
  }
  return fn ? fn() : Instant{system_clock::now()};
}

void setNowForTesting(std::function<Instant()> fn) {
  std::lock_guard lock(clockMu);
  nowFn = std::move(fn);
}

std::optional<ParsedTime> parseTime(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty()) return {};
  std::string s(text);
  // A blank between date and time stands for the T, but only directly after a ten-character date
  // and when the text has no T yet.
  if (s.find(' ') == 10 && s.find('T') == std::string::npos) s[10] = 'T';
  // From the fullest form down to the bare date. Forms without a zone count as UTC with offset 0,
  // and a bare date is midnight UTC.
  if (auto t = tryForm(s, true, true, true)) return t;
  if (auto t = tryForm(s, true, false, true)) return t;
  if (auto t = tryForm(s, false, false, true)) return t;
  return tryForm(s, false, false, false);
}

std::optional<Instant> toInstant(sys_seconds s) {
  // The limits are rounded inward to whole seconds, so any second between them can be turned into
  // nanoseconds without overflow.
  constexpr sys_seconds lo = ceil<seconds>(Instant::min()), hi = floor<seconds>(Instant::max());
  if (s < lo || s > hi) return {};
  return Instant{s};
}

nanoseconds between(Instant from, Instant to) {
  int64_t d;
  // The built-in reports a difference that does not fit in 64 bits; the order of the two times
  // then picks the end to saturate at.
  if (!__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &d)) return nanoseconds{d};
  return to > from ? nanoseconds::max() : nanoseconds::min();
}

namespace {

// Expects a span of zero or more. Parts are cut, not rounded: 71 h is "2 days". Hours run up to 47
// h 59 min, so a count of days starts at 2 and needs no singular.
std::string spanText(seconds d) {
  if (d < 1min) return fmt("%lld s", static_cast<long long>(d.count()));
  if (d < 1h) return fmt("%lld min", static_cast<long long>(duration_cast<minutes>(d).count()));
  const long long h = duration_cast<hours>(d).count();
  if (h >= 48) return fmt("%lld days", h / 24);
  const long long m = duration_cast<minutes>(d).count() % 60;
  return m ? fmt("%lld h %lld min", h, m) : fmt("%lld h", h);
}

}  // namespace

std::string humanDuration(nanoseconds d) { return spanText(duration_cast<seconds>(d)); }

std::string ago(std::string_view text) {
  auto t = parseTime(text);
  if (!t) return std::string(text);
  const Instant n = now();
  const nanoseconds d = between(t->at, n);
  // Saturated values only mark that the distance is too large. They must be caught before the
  // negation below, since the lowest value has no positive counterpart.
  if (d == nanoseconds::max() || d == nanoseconds::min()) {
    // Further apart than nanoseconds reach: whole seconds tell it.
    const seconds s = floor<seconds>(n) - floor<seconds>(t->at);
    return s < 0s ? "in " + spanText(-s) : spanText(s) + " ago";
  }
  if (d < nanoseconds{0}) return "in " + humanDuration(-d);
  if (d >= 1min) return humanDuration(d) + " ago";
  // Less than a minute back is "just now", while the same distance ahead is counted: "in 30 s".
  return "just now";
}

std::string when(std::string_view text) {
  auto t = parseTime(text);
  if (!t) return std::string(text);
  std::tm tm = localTm(t->at);
  return fmt("%s %d %s %04d, %02d:%02d:%02d", kWeekdays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
             tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string shortDate(std::string_view text) {
  auto t = parseTime(text);
  if (!t) return std::string(text);
  // Month, day and year all in local time, so a date never reads as a day
  // of one year with the number of another.
  std::tm tm = localTm(t->at);
  std::string out = fmt("%s %d", kMonths[tm.tm_mon], tm.tm_mday);
  // The year appears only when it differs from the current one, also taken in local time.
  if (tm.tm_year != localTm(now()).tm_year) out += fmt(", %04d", tm.tm_year + 1900);
  return out;
}

std::string clock(Instant t) {
  std::tm tm = localTm(t);
  return fmt("%s, %s %d \u00b7 %02d:%02d:%02d", kWeekdays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string storedText(const nlohmann::json& v) { return sizeText(v, "nothing", ""); }
std::string rateText(const nlohmann::json& v) { return sizeText(v, "idle", "/s"); }

// From one hour on the seconds are dropped, and hours never turn into days: 3661 gives "1h 1m",
// 90061 gives "25h 1m".
std::string durText(const nlohmann::json& v) {
  if (v.is_null()) return "unknown";
  const int64_t s = agent::num(v);
  if (s <= 0) return "0s";
  if (s < 60) return fmt("%llds", static_cast<long long>(s));
  if (s < 3600) {
    const long long m = s / 60, r = s % 60;
    return r ? fmt("%lldm %llds", m, r) : fmt("%lldm", m);
  }
  const long long h = s / 3600, m = (s % 3600) / 60;
  return m ? fmt("%lldh %lldm", h, m) : fmt("%lldh", h);
}

std::string plural(int64_t count) { return count == 1 ? "" : "s"; }

std::string title(std::string_view text) {
  std::string s(text);
  // Raises ASCII letters only, so the first byte of a longer UTF-8 character is left alone.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

namespace {

// The length of the well-formed UTF-8 character at the start of s, or 0 when
// none starts there (overlong forms, surrogates, values past U+10FFFF, a cut
// sequence and NUL included); cp gets its value.
size_t utf8Char(std::string_view s, char32_t& cp) {
  // Reads s[0] unchecked, so s must not be empty; trimSpace calls it only while text remains.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(0);
  if (b == 0) return 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  // The lead byte tells the length and holds the top bits; min is the smallest value that needs
  // this length.
  if (b >= 0xc0 && b < 0xe0) {
    len = 2, cp = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b < 0xf0) {
    len = 3, cp = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b < 0xf8) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // Each further byte adds six bits: e2 80 83 goes 0x2, 0x80, 0x2003, the em space.
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  // c0 a0 decodes to 0x20, below the minimum of 0x80, so an overlong blank is refused here.
  if (cp < min || cp > U'\U0010FFFF' || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

// White space as GLib counts it: four controls (not the vertical tab) and
// the space, line and paragraph separators.
bool unicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\r': case '\f': case 0x20: case 0xa0: case 0x1680: case 0x202f: case 0x205f:
    case 0x3000: case 0x2028: case 0x2029:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

}  // namespace

std::string trimSpace(std::string_view text) {
  size_t p = 0;
  size_t first = std::string_view::npos;
  size_t last = 0;  // one past the last non-space character
  // One forward pass over whole characters: first is set once, last moves past each character that
  // is no space, so inner blanks stay and trailing ones fall away.
  while (p < text.size()) {
    char32_t c = 0;
    const size_t n = utf8Char(text.substr(p), c);
    if (n == 0) {
      // Not UTF-8 from here on: keep the rest as it is.
      if (first == std::string_view::npos) first = p;
      last = text.size();
      break;
    }
    if (!unicodeSpace(c)) {
      if (first == std::string_view::npos) first = p;
      last = p + n;
    }
    p += n;
  }
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, last - first));
}

}  // namespace gui
