#include "qel/palette_file.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "qel/test_support.h"

namespace qel {
namespace {

using qel::testing::TempDir;
using qel::testing::WriteHostFile;
namespace dos = platform::dos;

TEST(PaletteFileTest, LengthByteAndSize) {
  TempDir dir;
  const std::string path = dir / "QEL.PAL";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"127 bytes short", std::string(127, '\x7F'), std::nullopt},
      {"length 3", "\x03\x1E\x2F\x30" + std::string(124, 'z'), std::string("\x1E\x2F\x30")},
      {"length over 127", "\xFF" + std::string(127, 'a'), std::string(127, 'a')},
      {"longer file", "\x02" + std::string(200, 'b'), std::string("bb")},
  };
  for (const Case& c : cases) {
    WriteHostFile(path, c.bytes);
    EXPECT_EQ(ReadPaletteFile(path), c.expected) << c.what;
  }
  EXPECT_EQ(ReadPaletteFile(dir / "NONE.PAL"), std::nullopt);
}

TEST(PaletteFileTest, ReadOnceAndOnlyForTheColourPalette) {
  TempDir dir;
  const std::string path = dir / "QEL.PAL";
  WriteHostFile(path, "\x01\x4E" + std::string(126, '\0'));
  dos::FaultInjector calls;
  PaletteOverride palette(path);
  EXPECT_FALSE(palette.ForColourScreen(false).has_value());  // monochrome: not read at all
  EXPECT_EQ(calls.Count(dos::kFnOpen), 0);
  EXPECT_EQ(palette.ForColourScreen(true), std::string("\x4E"));
  WriteHostFile(path, "\x01\x1F" + std::string(126, '\0'));
  EXPECT_EQ(palette.ForColourScreen(true), std::string("\x4E"));  // not tried again
  EXPECT_EQ(calls.Count(dos::kFnOpen), 1);
  EXPECT_FALSE(palette.ForColourScreen(false).has_value());
}

}  // namespace
}  // namespace qel
