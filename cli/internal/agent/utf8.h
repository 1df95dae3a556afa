// Text that crosses into the program (agent answers, a child program's
// output, files) as valid UTF-8, and byte cuts that never split a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent {

// Whether s is valid UTF-8 (no overlongs, surrogates or code points past
// U+10FFFF).
bool isUtf8(std::string_view s);
// s with each byte that does not start a valid sequence replaced by U+FFFD.
std::string validUtf8(std::string_view s);
// At most maxBytes bytes from the start (head) or the end (tail) of s. A cut
// moves to the nearest character boundary inside the kept part, so a valid
// text stays valid.
std::string_view headBytes(std::string_view s, size_t maxBytes);
std::string_view tailBytes(std::string_view s, size_t maxBytes);
// headBytes with an ellipsis after it when s was cut.
std::string clip(std::string_view s, size_t maxBytes);

}  // namespace agent
