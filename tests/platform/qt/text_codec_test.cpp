/*
 * Checks that bytes count as UTF-8 only when the whole string is well formed, and otherwise become
 * one Latin-1 character per byte.
 */
#include "platform/qt/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::platform {
namespace {

using namespace std::string_literals;

TEST(TextCodec, Utf8ElseLatin1) {
  // The s suffix keeps the NUL and the b after it; a plain literal would convert to just "a".
  const struct {
    std::string bytes;
    bool utf8;
    std::u16string text;
  } cases[] = {
      {"", true, u""},
      {"plain", true, u"plain"},
      {"Caf\xc3\xa9 \xe2\x82\xac", true, u"Café €"},
      {"Caf\xe9", false, u"Café"},                     // Latin-1
      {"\xe2\x82", false, u"\u00e2\u0082"},            // a cut sequence
      {"\xc0\x80", false, u"\u00c0\u0080"},            // an overlong NUL
      {"\xed\xa0\x80", false, u"\u00ed\u00a0\u0080"},  // a surrogate
      {"a\0b"s, true, u"a\0b"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsUtf8(c.bytes), c.utf8);
    EXPECT_EQ(DecodeUtf8OrLatin1(c.bytes), QString::fromStdU16String(c.text));
  }
}

}  // namespace
}  // namespace pw::platform
