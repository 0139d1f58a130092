/*
 * Folds byte by byte through one locale-free helper, so comparisons and folded keys agree on what
 * is equal.
 */
#include "platform/text.h"

namespace pw::platform {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Keeps text[i] in range below; an empty prefix matches any text.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Without the size check "abc" would equal "ab".
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string FoldAscii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = Fold(c);
  return folded;
}

}  // namespace pw::platform
