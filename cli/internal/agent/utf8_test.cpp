/*
 * Runs tables of byte strings through the UTF-8 check, repair and cuts and compares the results
 * with the expected bytes, then tries one long output cut inside a character.
 */
#include "agent/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace agent {
namespace {

TEST(Utf8, ValidatesAndReplacesBadBytes) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  // The repaired text has one U+FFFD per bad byte, not per bad sequence: the three bytes of the
  // surrogate give three of them.
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", false, "a\xEF\xBF\xBDz"},
      {"\xC3", false, "\xEF\xBF\xBD"},                              // cut lead byte at the end
      {"\xA9tail", false, "\xEF\xBF\xBDtail"},                      // lone continuation byte
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong slash
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(validUtf8(c.in), c.repaired) << c.in;
    // Whatever went in, the repaired text has to pass the check itself.
    EXPECT_TRUE(isUtf8(validUtf8(c.in))) << c.in;
  }
}

TEST(Utf8, CutsStopAtCharacterBoundaries) {
  const std::string e = "\xC3\xA9";            // é, 2 bytes
  const std::string euro = "\xE2\x82\xAC";     // €, 3 bytes
  const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    std::string in;
    size_t max;
    std::string head, tail;
  };
  // Two 4-byte characters cut at 7 bytes need the longest move: the head goes back from 7 to 4 and
  // the tail forward from 1 to 4, three steps each, which is the limit of both loops.
  const Case cases[] = {
      {"abc", 5, "abc", "abc"},
      {"abc", 3, "abc", "abc"},
      {"abc", 0, "", ""},
      {"a" + e + "b", 2, "a", "b"},  // the cut falls inside é either way
      {e + e, 3, e, e},
      {"x" + euro + "y", 3, "x", "y"},
      {"x" + euro + "y", 4, "x" + euro, euro + "y"},
      {face + face, 5, face, face},
      {face + face, 7, face, face},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(headBytes(c.in, c.max)), c.head) << c.in << " " << c.max;
    EXPECT_EQ(std::string(tailBytes(c.in, c.max)), c.tail) << c.in << " " << c.max;
    EXPECT_TRUE(isUtf8(headBytes(c.in, c.max)));
    EXPECT_TRUE(isUtf8(tailBytes(c.in, c.max)));
  }
}

// A failed program's output of 1,001 bytes whose last 400 begin inside an é.
TEST(Utf8, TheTailOfALongOutputStaysValid) {
  std::string out(600, 'x');
  out += "\xC3\xA9";
  out += std::string(399, 'y');
  ASSERT_EQ(out.size(), 1001u);
  // 1,001 less 400 puts the cut at byte 601, the second byte of é (600 and 601), so it moves on to
  // 602 and 399 bytes are left instead of 400.
  const std::string_view tail = tailBytes(out, 400);
  EXPECT_TRUE(isUtf8(tail));
  EXPECT_EQ(tail, std::string(399, 'y'));
}

}  // namespace
}  // namespace agent
