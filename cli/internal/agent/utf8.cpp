/*
 * Checks, repairs and cuts UTF-8 text by its bytes. isUtf8 and validUtf8 walk the text with
 * sequenceAt, which judges one sequence at a time, while headBytes and tailBytes look just at the
 * bytes next to the cut and do not check the rest.
 */
#include "agent/utf8.h"

namespace agent {

namespace {

// The length of the valid sequence at s[i], or 0.
size_t sequenceAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  // Limits for the second byte, narrowed below for four lead bytes: E0 80 80 fails because 80 is
  // under A0. Later bytes may be 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = sequenceAt(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // One step per bad byte, so the next byte can still start a sequence: C3 followed by z gives
      // U+FFFD and z.
      ++i;
    }
  }
  return out;
}

std::string_view headBytes(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // s[n] is the first byte dropped; if it is a continuation byte, the cut splits a character. With
  // "aéb" and 2 bytes, n goes from 2 to 1 and "a" is left.
  size_t n = maxBytes;
  // At most three steps back in valid text; bad bytes are cut as they come.
  for (int k = 0; k < 3 && n > 0 && continuation(s[n]); ++k) --n;
  return s.substr(0, n);
}

std::string_view tailBytes(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t start = s.size() - maxBytes;
  for (int k = 0; k < 3 && start < s.size() && continuation(s[start]); ++k) ++start;
  return s.substr(start);
}

std::string clip(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  // The ellipsis comes on top of maxBytes, 3 bytes more in UTF-8.
  return std::string(headBytes(s, maxBytes)) + "\u2026";
}

}  // namespace agent
