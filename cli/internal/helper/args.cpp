/*
 * Turns option arguments, the PKEXEC_UID variable, passwd lines and secret lines into checked
 * values, and escapes text for messages. Failures in parsing and lookup travel back as Error text
 * inside a Result, so a caller tests ok() before taking the value; ReadSecrets reports no error
 * and leaves lines it did not fill empty. CallerFromEnv checks the user id before it calls the
 * lookup, and lookupPrimaryGroup can serve as that lookup. The escaping for both quote() and
 * printable() happens in escape(), one decoded sequence at a time.
 */
#include "helper/args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace helper {
namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
std::size_t decodeUTF8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms and F5 upward would exceed 0x10FFFF, so none of them
  // is a lead byte here. min is the smallest code point that needs n bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1Fu, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0Fu, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to s[i + n - 1] without a bounds check.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 80 AE starts as 2, becomes 0x80, then 0x202E.
    cp = (cp << 6) | (b(k) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below its min of 0x800, and is refused as overlong; surrogates are not
  // characters in UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that a terminal would not show as themselves: C1 controls and
// the invisible or direction-changing format characters.
bool hiddenRune(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

std::string hexByte(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

std::string hexRune(char32_t cp) {
  char buf[16];
  // Four digits suffice, as the highest value hiddenRune accepts is 0xFFFB.
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  return buf;
}

std::string escape(std::string_view s, bool quoting) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = decodeUTF8(s, i, cp);
      if (n == 0) {
        // Only one byte is consumed, so a valid sequence right after a bad byte is still
        // recognised.
        out += hexByte(c);
        ++i;
      } else {
        out += hiddenRune(cp) ? hexRune(cp) : std::string(s.substr(i, n));
        i += n;
      }
      continue;
    }
    // Advances before the switch because each continue there goes straight to the next round of
    // the loop.
    ++i;
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += hexByte(c);
    } else if (quoting && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool optionName(std::string_view name) {
  if (name.empty() || name.size() > 31 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// A decimal integer of digits only, no sign, that fits in 63 bits.
std::optional<std::int64_t> decimal(std::string_view s) {
  // Eighteen nines stay below the 64-bit limit of about 9.2e18, so the loop cannot overflow.
  // Leading zeros count towards the 18.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The colon-separated fields of one passwd line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto colon = line.find(':');
    // Without a colon, substr takes the whole rest, so k colons give k + 1 fields, empty ones
    // included. The views point into the caller's line and end with it.
    out.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    line.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string quote(std::string_view s) { return '"' + escape(s, true) + '"'; }

std::string printable(std::string_view s) { return escape(s, false); }

std::string Args::get(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

std::optional<Error> Args::only(std::initializer_list<std::string_view> accepted) const {
  // The map is walked in name order, so the option reported is the alphabetically first offender,
  // not the first typed.
  for (const auto& [name, value] : values_) {
    bool found = false;
    for (auto a : accepted) found = found || a == name;
    if (!found) return Error{"option --" + name + " is not accepted by this verb"};
  }
  return std::nullopt;
}

Result<Args> ParseArgs(const std::vector<std::string>& args) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      return Error{"unexpected argument " + quote(arg) + " (options are --key value)"};
    }
    std::string name = arg.substr(2);
    std::string value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      // The value is copied out before resize cuts it off; splitting at the first '=' keeps later
      // ones in the value.
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      // The name has not been checked yet at this point, hence printable().
      return Error{"--" + printable(name) + " needs a value"};
    }
    if (!optionName(name)) return Error{"unknown option --" + printable(name)};
    if (out.values_.count(name) != 0) return Error{"--" + name + " given twice"};
    out.values_.emplace(std::move(name), std::move(value));
  }
  return out;
}

Result<std::int64_t> lookupPrimaryGroup(std::int64_t uid, const std::string& passwdFile) {
  const std::string id = std::to_string(uid);
  std::ifstream in(passwdFile);
  if (!in) return Error{"user: " + passwdFile + ": " + std::strerror(errno)};
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Comments and the old NIS include markers are not entries.
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    const auto f = fields(line);
    // Compares text with the canonical decimal id, so an entry written with leading zeros does not
    // match.
    if (f.size() < 4 || f[2] != id) continue;
    const auto gid = decimal(f[3]);
    // The first matching entry decides: a bad group id ends the search instead of trying later
    // lines.
    if (!gid) return Error{"user: group id " + quote(f[3]) + " of userid " + id + " is not a number"};
    return *gid;
  }
  return Error{"user: unknown userid " + id};
}

Result<Caller> CallerFromEnv(const GroupLookup& lookup) {
  const char* raw = std::getenv("PKEXEC_UID");
  if (raw == nullptr || *raw == '\0') {
    return Error{"PKEXEC_UID is not set: zorva-mount-helper runs through pkexec only"};
  }
  const auto uid = decimal(raw);
  // decimal() already refuses signs, so the comparison is there to stop zero, the root user.
  if (!uid || *uid <= 0) return Error{"PKEXEC_UID " + quote(raw) + " is not a user id"};
  auto gid = lookup(*uid);
  if (!gid.ok()) return Error{gid.error()};
  return Caller{*uid, gid.value()};
}

Secrets ReadSecrets(std::istream& in) {
  Secrets out;
  for (auto& line : out) {
    if (!in.good()) break;
    std::string text;
    bool ended = false;
    std::streambuf* buf = in.rdbuf();
    for (;;) {
      // Reads single bytes from the buffer so that nothing past the third newline is consumed.
      // sbumpc returns an int, which keeps a 0xFF byte distinct from end of file.
      const auto c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // Reading through the buffer does not update the stream state, so it is set by hand;
        // good() then stops the next round.
        in.setstate(std::ios::eofbit);
        break;
      }
      if (c == '\n') {
        ended = true;
        break;
      }
      // A line that cannot fit with its newline ends the reading here.
      if (text.size() + 1 >= kMaxSecretLine) return out;
      text.push_back(static_cast<char>(c));
    }
    // A last line without a newline is kept if it has any text.
    if (!ended && text.empty()) break;
    while (!text.empty() && text.back() == '\r') text.pop_back();
    line = std::move(text);
  }
  return out;
}

}  // namespace helper
