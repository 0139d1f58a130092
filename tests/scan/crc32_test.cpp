#include "scan/crc32.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Crc32, CheckValueAndPieces) {
  Crc32 whole;
  whole.Update("123456789");
  EXPECT_EQ(whole.Value(), 0xCBF43926u);

  Crc32 pieces;
  pieces.Update("1234");
  pieces.Update("", 0);
  pieces.Update("x", -1);  // a negative count adds nothing
  pieces.Update("56789");
  EXPECT_EQ(pieces.Value(), whole.Value());
}

TEST(Crc32, LongNumbersLeftOut) {
  const struct {
    const char* line;
    const char* same_as;
  } cases[] = {
      {"visitors: 123", "visitors: "}, {"a1234b56c7", "ab56c7"}, {"12", "12"}, {"999", ""},
      {"x 12 345 6789 y", "x 12   y"}, {"0123456789abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Crc32 stripped;
    UpdateWithoutLongNumbers(stripped, c.line);
    Crc32 expected;
    expected.Update(c.same_as);
    EXPECT_EQ(stripped.Value(), expected.Value());
  }
}

}  // namespace
}  // namespace pw
