#pragma once

#include <string>
#include <string_view>

namespace pw::platform {

// Comparisons of byte strings that ignore the case of the ASCII letters, as the C library's
// strncasecmp does in the "C" locale. Texts are UTF-8, whose multi-byte sequences use only
// bytes of 0x80 and above, so folding the ASCII letters alone never splits a character;
// letters outside ASCII ("É", "é") are compared as they are. Any thread.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualNoCase(std::string_view a, std::string_view b);
// The text with its ASCII letters in lower case: texts that EqualNoCase holds equal have
// the same folded text, so it can key a set or a map.
std::string FoldAscii(std::string_view text);

}  // namespace pw::platform
