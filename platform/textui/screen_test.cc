// Cells, code page 437, key codes, palettes and the terminal's mode choice.
#include <gtest/gtest.h>

#include "platform/textui/events.h"
#include "platform/textui/palette.h"
#include "platform/textui/screen.h"
#include "platform/textui/terminal_backend.h"

namespace platform::textui {
namespace {

TEST(ScreenTest, FramesTitlesAndShadowsUseTheLineCharacters) {
  Screen s(20, 6);
  s.Fill(s.Bounds(), 0xB0, 0x17);
  Rect r(2, 1, 12, 4);
  s.Frame(r, FrameStyle::kDouble, 0x1F);
  s.FrameTitle(r, "Hi", 0x1E);
  s.Shadow(r);
  EXPECT_EQ(s.RowText(1).substr(2, 10), "\xC9\xCD\xCD Hi \xCD\xCD\xBB");
  EXPECT_EQ(s.RowText(3).substr(2, 10), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
  EXPECT_EQ(s.At(12, 2).attr, 0x08);  // right of the box, one row down
  EXPECT_EQ(s.At(12, 1).attr, 0x17);  // not beside the top row
  EXPECT_EQ(s.At(4, 4).attr, 0x08);   // below, from two columns in
  EXPECT_EQ(s.At(3, 4).attr, 0x17);
  EXPECT_EQ(s.At(12, 2).ch, 0xB0);  // a shadow keeps the characters
  s.Frame(r, FrameStyle::kSingle, 0x1F);
  EXPECT_EQ(s.At(2, 1).ch, 0xDA);
}

TEST(ScreenTest, ClipLimitsDrawingAndMarkersColourTheHotLetter) {
  Screen s(10, 2);
  s.SetClip(Rect(2, 0, 6, 1));
  s.Text(0, 0, "abcdefgh", 0x70);
  EXPECT_EQ(s.RowText(0), "  cdef    ");
  s.SetClip(s.Bounds());
  int end = s.MarkedText(0, 1, "E~x~it", 0x70, 0x74);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(s.RowText(1).substr(0, 4), "Exit");
  EXPECT_EQ(s.At(1, 1).attr, 0x74);
  EXPECT_EQ(s.At(2, 1).attr, 0x70);
  EXPECT_EQ(HotKeyOf("E~x~it"), 'X');
  EXPECT_EQ(MarkedLength("~F1~ About"), 8);
}

TEST(ScreenTest, WrappedRunFillsRowsAndLeavesTheRest) {
  Screen s(80, 25);
  s.RepeatWrapped(0, 1, 176, 1919, 0x18);
  EXPECT_EQ(s.At(0, 1).ch, 176);
  EXPECT_EQ(s.At(0, 24).ch, 176);
  EXPECT_EQ(s.At(78, 24).ch, 176);
  EXPECT_EQ(s.At(79, 24).ch, ' ');  // the last cell stays unwritten
  EXPECT_EQ(s.At(79, 0).ch, ' ');
}

TEST(ScreenTest, CodePage437MapsBothWays) {
  struct Case {
    uint8_t ch;
    char32_t cp;
  };
  const Case cases[] = {{0xC9, 0x2554}, {0xB0, 0x2591}, {0x18, 0x2191}, {0x81, 0x00FC},
                        {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}, {'A', 'A'}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.ch), c.cp) << int(c.ch);
    EXPECT_EQ(UnicodeToCp437(c.cp), c.ch) << int(c.ch);
  }
  EXPECT_EQ(UnicodeToCp437(0x4E00), '?');
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD"), "\u2554\u2550");
}

TEST(KeysTest, CodesAreTheDosKeyboardCodes) {
  struct Case {
    const char* name;
    KeyCode code;
  };
  const Case cases[] = {
      {"Alt+X", 0x2D00},      {"Alt+I", 0x1700},     {"F1", 0x3B00},     {"F10", 0x4400},
      {"Alt+F1", 0x6800},     {"Alt+F2", 0x6900},    {"Alt+F3", 0x6A00}, {"Shift+F6", 0x5900},
      {"Ctrl+F5", 0x6200},    {"Shift+Tab", 0x0F00}, {"Ctrl+S", 0x1F13}, {"Ctrl+K", 0x250B},
      {"Ctrl+Enter", 0x1C0A}, {"Enter", 0x1C0D},     {"Esc", 0x011B},    {"Down", 0x5000},
      {"a", 0x1E61},          {"Ctrl+Left", 0x7300}, {"Del", 0x5300},    {"Nonsense", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyByName(c.name), c.code) << c.name;
  EXPECT_EQ(keys::AltLetter(0x2D00), 'X');
  EXPECT_EQ(keys::AltLetter(0x2D78), 0);  // a typed 'x' is no Alt key
}

TEST(PaletteTest, PaletteFileRules) {
  std::vector<uint8_t> file(128, 0x1E);
  file[0] = 127;
  file[1] = 0x4A;
  auto p = Palette::FromPaletteFile(file);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Length(), 127);
  EXPECT_EQ((*p)[1], 0x4A);
  EXPECT_EQ((*p)[127], 0x1E);
  // Shorter than 128 bytes: ignored.
  EXPECT_FALSE(Palette::FromPaletteFile(std::span(file).first(127)));
  // A length byte above 127 uses 127 entries.
  file[0] = 0xFF;
  EXPECT_EQ(Palette::FromPaletteFile(file)->Length(), 127);
  // A short palette shows the error attribute past its end.
  file[0] = 10;
  auto shortPal = Palette::FromPaletteFile(file);
  EXPECT_EQ((*shortPal)[10], 0x1E);
  EXPECT_EQ((*shortPal)[11], Palette::kErrorAttr);
  // Built-in palettes are complete and round-trip through the file form.
  for (ScreenMode m : {ScreenMode::kColor, ScreenMode::kBlackWhite, ScreenMode::kMono}) {
    const Palette& sp = StandardPalette(m);
    EXPECT_EQ(sp.Length(), 127);
    auto bytes = sp.FileBytes();
    auto back = Palette::FromPaletteFile(bytes);
    for (int i = 1; i <= 127; ++i) EXPECT_EQ((*back)[i], sp[i]);
  }
}

TEST(TerminalModeTest, SettingNoColorAndTheTerminalsColours) {
  struct Case {
    const char* setting;
    bool noColor, hasColors;
    int colors;
    ScreenMode mode;
  };
  const Case cases[] = {
      {"", false, true, 256, ScreenMode::kColor},
      {"", false, true, 8, ScreenMode::kColor},
      {"", false, true, 4, ScreenMode::kBlackWhite},
      {"", false, false, 0, ScreenMode::kMono},
      {"", true, true, 256, ScreenMode::kMono},
      {"color", true, false, 0, ScreenMode::kColor},
      {"bw", false, true, 256, ScreenMode::kBlackWhite},
      {"mono", false, true, 256, ScreenMode::kMono},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseScreenMode(c.setting, c.noColor, c.hasColors, c.colors), c.mode)
        << c.setting << " " << c.noColor << " " << c.colors;
}

}  // namespace
}  // namespace platform::textui
