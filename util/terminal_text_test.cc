#include "util/terminal_text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(TerminalTextTest, StoredBytesReachTheTerminalAsEscapesOrUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"M\x81ller", "M\xC3\xBCller"},                        // 81h is u-umlaut in code page 437
      {"\x1B]0;owned\x07", "^[]0;owned^G"},                 // a window title sequence
      {"\x1B[2J", "^[[2J"},                                  // clear screen
      {"Smith\rJones", "Smith^MJones"},                     // CR would overwrite the line
      {std::string("a\0b", 3), "a^@b"},
      {"x\x7Fy", "x^?y"},
      {"tab\tand\nline", "tab\tand\nline"},                 // layout stays
      {"\x9B", "\xC2\xA2"},                                  // 9Bh is a cent sign, not CSI
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(ShownStored(stored), shown) << stored;
}

TEST(TerminalTextTest, Utf8TextKeepsItsCharactersButNotItsControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"M\xC3\xBCller", "M\xC3\xBCller"},
      {"\x1B[2J", "^[[2J"},
      {"a\xC2\x9B" "2Jb", "a\\x9b2Jb"},  // U+009B, the one-character CSI
      {"a\x9B" "b", "a\\x9bb"},           // a byte that is no UTF-8
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownUtf8(text), shown) << text;
}

TEST(TerminalTextTest, AMessageIsTakenAsUtf8OnlyWhenItIsWellFormed) {
  EXPECT_EQ(ShownText("/home/j\xC3\xBCrgen/in.txt"), "/home/j\xC3\xBCrgen/in.txt");
  EXPECT_EQ(ShownText("M\x81ller\x1B[2J"), "M\xC3\xBCller^[[2J");
}

}  // namespace
}  // namespace util
