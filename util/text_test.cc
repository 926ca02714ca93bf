#include "util/text.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

namespace util {
namespace {

TEST(TrimTest, ControlCharactersAndBlanks) {
  struct Case {
    std::string in, trimmed, blanksOnly;
  };
  const Case cases[] = {
      {"  ab c \t\r\n", "ab c", "ab c \t\r\n"},
      {"\x01\x1F x", "x", "\x01\x1F x"},
      {" \tab\t ", "ab", "\tab\t"},
      // Bytes from 80h are text, not control characters.
      {"\xE1\xFF ", "\xE1\xFF", "\xE1\xFF"},
      {"   ", "", ""},
      {"", "", ""},
      // Long blank runs, as fixed fields end, and a tab among them.
      {"Kamon" + std::string(25, ' '), "Kamon", "Kamon"},
      {"a\t" + std::string(16, ' '), "a", "a\t"},
      {std::string(16, ' ') + "\t" + std::string(7, ' '), "", "\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimText(c.in), c.trimmed) << c.in;
    EXPECT_EQ(TrimBlanks(c.in), c.blanksOnly) << c.in;
  }
}

TEST(PadTest, FillsUpToWidthAndLeavesLongerTexts) {
  EXPECT_EQ(PadText("ab", 5), "ab   ");
  EXPECT_EQ(PadText("abcdef", 3), "abcdef");
  EXPECT_EQ(PadText("ab", -1), "ab");
  EXPECT_EQ(PadWith("7", '0', 3), "700");
  EXPECT_EQ(PadText("x", 300).size(), 255u);
}

TEST(CenterTest, PlacesTextAtHalfTheSlack) {
  EXPECT_EQ(CenterText("-", 7), "   -   ");
  EXPECT_EQ(CenterText("ab", 5), " ab  ");
  EXPECT_EQ(CenterText("", 3), "   ");
  EXPECT_EQ(CenterText("abc", 3), "abc");
  EXPECT_EQ(CenterText("abcd", 2), "abcd");
}

TEST(NumberTextTest, SignedDecimal) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-42), "-42");
  EXPECT_EQ(NumberText(INT32_MIN), "-2147483648");
  EXPECT_EQ(NumberText(INT32_MAX), "2147483647");
}

TEST(UpperTest, AsciiLettersOnlyBelow80h) {
  for (int c = 0; c < 0x80; ++c) {
    const char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(UpperChar(static_cast<char>(c)), expected) << c;
  }
}

TEST(UpperTest, CodePage437CaseMap) {
  // From 80h to A5h; A6h..FFh are unchanged.
  static constexpr std::array<uint8_t, 38> kExpected = {
      0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
      0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
      0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};
  for (int c = 0x80; c <= 0xFF; ++c) {
    const uint8_t expected = c <= 0xA5 ? kExpected[c - 0x80] : c;
    EXPECT_EQ(static_cast<uint8_t>(UpperChar(static_cast<char>(c))), expected) << std::hex << c;
  }
  EXPECT_EQ(UpperText("m\x81ller, Fran\x87ois"), "M\x9ALLER, FRAN\x80OIS");
}

// Texts go eight bytes at a time while they are plain ASCII: every byte, at
// every place in a word, must come out as UpperChar makes it.
TEST(UpperTest, TextIsItsCharacters) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (size_t shift = 0; shift < 8; ++shift) {
    const std::string text = std::string(shift, 'q') + all + "abcdefgh{`@[z";
    std::string expected = text;
    for (char& c : expected) c = UpperChar(c);
    EXPECT_EQ(UpperText(text), expected) << shift;
  }
  EXPECT_EQ(UpperText("holmar kamon 5472 birch way"), "HOLMAR KAMON 5472 BIRCH WAY");
}

TEST(WordTest, NthWordAndItsPosition) {
  struct Case {
    int n;
    std::string s, delimiters;
    int position;
    std::string word;
  };
  const Case cases[] = {
      {1, "  ab  cd ", " ", 3, "ab"},
      {2, "  ab  cd ", " ", 7, "cd"},
      {3, "  ab  cd ", " ", 0, ""},
      {0, "ab", " ", 0, ""},
      {3, "12-25-93", " -./", 7, "93"},
      {2, "a,,b", ",", 4, "b"},
      {1, "", " ", 0, ""},
      {1, "   ", " ", 0, ""},
      {1, "word", "", 1, "word"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordPosition(c.n, c.s, c.delimiters), c.position) << c.n << " of '" << c.s << "'";
    EXPECT_EQ(ExtractWord(c.n, c.s, c.delimiters), c.word) << c.n << " of '" << c.s << "'";
    // The words of one pass are the same.
    std::string_view words[3];
    const size_t found = FirstWords(c.s, c.delimiters, words);
    if (c.n >= 1) {
      EXPECT_EQ(static_cast<size_t>(c.n) <= found ? std::string(words[c.n - 1]) : "", c.word)
          << c.n << " of '" << c.s << "'";
    }
  }
}

TEST(CompareBlocksTest, UnsignedFirstDifferenceDecides) {
  EXPECT_EQ(CompareBlocks("abc", "abd", 3), kBlockLess);
  EXPECT_EQ(CompareBlocks("abd", "abc", 3), kBlockGreater);
  EXPECT_EQ(CompareBlocks("abc", "abd", 2), kBlockEqual);
  EXPECT_EQ(CompareBlocks("\x80", "\x7F", 1), kBlockGreater);
  EXPECT_EQ(CompareBlocks("b\x00", "a\xFF", 2), kBlockGreater);
  EXPECT_EQ(CompareBlocks("x", "y", 0), kBlockEqual);
}

TEST(BlankFillTest, FillsPositionsZeroToN) {
  std::string buffer = "xxxxx";
  BlankFill(buffer, 2);
  EXPECT_EQ(buffer, "   xx");
  buffer = "xxxxx";
  BlankFill(buffer, -1);
  EXPECT_EQ(buffer, "xxxxx");
  BlankFill(buffer, 40);  // stops at the end of the buffer
  EXPECT_EQ(buffer, "     ");
}

TEST(FormatPictureTest, TwoDigitsTwoDecimals) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {1.0, " 1.00"},   {12.5, "12.50"},   {0.5, " 0.50"},    {0.0, " 0.00"}, {-1.5, "-1.50"},
      {1.996, " 2.00"}, {-0.001, " 0.00"}, {99.999, "**.**"}, {123, "**.**"}, {-12, "**.**"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPicture("##.##", c.value), c.text) << c.value;
  EXPECT_EQ(FormatPicture("###", 42.4), " 42");
  EXPECT_EQ(FormatPicture(".##", 0.25), ".25");
}

}  // namespace
}  // namespace util
