#include "util/encoding.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(EncodingTest, EveryCodePage437ByteComesBackFromUnicode) {
  for (int b = 1; b < 256; ++b) {
    bool replaced = true;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)), replaced), b) << b;
    EXPECT_FALSE(replaced) << b;
  }
}

TEST(EncodingTest, ClosestLetters) {
  const std::pair<char32_t, char> cases[] = {
      {0x0141, 'L'}, {0x015B, 's'}, {0x017B, 'Z'}, {0x0142, 'l'}, {0x00C0, 'A'},
      {0x0160, 'S'}, {0x201C, '"'}, {0x2013, '-'}, {0x20AC, '?'}, {0x4E2D, '?'},
  };
  for (const auto& [cp, letter] : cases) {
    bool replaced = false;
    EXPECT_EQ(UnicodeToCp437(cp, replaced), static_cast<uint8_t>(letter))
        << std::hex << static_cast<uint32_t>(cp);
    EXPECT_TRUE(replaced);
  }
}

TEST(EncodingTest, OnlyWellFormedUtf8IsDecoded) {
  const std::pair<std::string, size_t> cases[] = {
      {"a", 1},
      {"\xC3\xBC", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC0\xAF", 0},          // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xC3", 0},              // cut short
      {"\x80", 0},              // a continuation byte alone
  };
  for (const auto& [bytes, length] : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(bytes, 0, cp), length) << bytes;
  }
  EXPECT_EQ(ValidUtf8Prefix("ab\xC3", false), 3u);  // may be completed by what follows
  EXPECT_EQ(ValidUtf8Prefix("ab\xC3", true), 2u);
  EXPECT_EQ(ValidUtf8Prefix("ab\xFF"
                            "cd",
                            false),
            2u);
}

}  // namespace
}  // namespace util
