// Application palettes: 127 attribute bytes that every view takes its colours
// from, one palette each for colour, black-and-white and monochrome screens.
// The index layout is documented for users in docs/palette.md; a palette file
// holds the same bytes behind a length byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/textui/screen.h"

namespace platform::textui {

namespace pal {
// Entries of the application palette (1-based, as in a palette file).
inline constexpr int kDesktop = 1;
inline constexpr int kMenuNormal = 2;
inline constexpr int kMenuDisabled = 3;
inline constexpr int kMenuShortcut = 4;
inline constexpr int kMenuSelected = 5;
inline constexpr int kMenuSelectedDisabled = 6;
inline constexpr int kMenuSelectedShortcut = 7;
inline constexpr int kStatusNormal = 8;
inline constexpr int kStatusDisabled = 9;
inline constexpr int kStatusShortcut = 10;
inline constexpr int kStatusSelected = 11;
inline constexpr int kStatusSelectedShortcut = 12;
inline constexpr int kStatusHint = 13;
// Windows take one block of 32 entries each: a window of a kind adds the role
// below to its block's first entry.
inline constexpr int kGrayBlock = 16;  // dialogs
inline constexpr int kBlueBlock = 48;  // blue windows
inline constexpr int kCyanBlock = 80;  // cyan windows
inline constexpr int kBlockSize = 32;
// 112..127 are reserved and kept as in the built-in palettes.
}  // namespace pal

// The role of a part of a window; its colour is entry block + role.
namespace role {
inline constexpr int kFramePassive = 0;
inline constexpr int kFrameActive = 1;
inline constexpr int kFrameIcon = 2;
inline constexpr int kScrollPage = 3;
inline constexpr int kScrollControls = 4;
inline constexpr int kStaticText = 5;
inline constexpr int kLabelNormal = 6;
inline constexpr int kLabelSelected = 7;
inline constexpr int kLabelShortcut = 8;
inline constexpr int kButtonNormal = 9;
inline constexpr int kButtonDefault = 10;
inline constexpr int kButtonSelected = 11;
inline constexpr int kButtonDisabled = 12;
inline constexpr int kButtonShortcut = 13;
inline constexpr int kButtonShadow = 14;
inline constexpr int kClusterNormal = 15;
inline constexpr int kClusterSelected = 16;
inline constexpr int kClusterShortcut = 17;
inline constexpr int kInputNormal = 18;
inline constexpr int kInputSelected = 19;
inline constexpr int kInputArrows = 20;
inline constexpr int kHistoryArrow = 21;
inline constexpr int kHistorySides = 22;
inline constexpr int kListNormal = 23;
inline constexpr int kListFocused = 24;   // the focused entry while the list has the focus
inline constexpr int kListSelected = 25;  // the focused entry while it has not
inline constexpr int kListDivider = 26;
inline constexpr int kInfoPane = 27;
inline constexpr int kInterior = 28;
inline constexpr int kClusterDisabled = 29;
}  // namespace role

class Palette {
 public:
  static constexpr int kSize = 127;
  // Shown for an entry beyond the palette's length: a bright white on red that
  // makes a short palette file visible.
  static constexpr uint8_t kErrorAttr = 0x4F;

  Palette() = default;
  Palette(std::span<const uint8_t> entries);  // entries 1.. in order, at most 127
  // Entry 1..127; kErrorAttr past the length.
  uint8_t operator[](int index) const {
    return index >= 1 && index <= length_ ? entries_[index] : kErrorAttr;
  }
  int Length() const { return length_; }
  void Set(int index, uint8_t attr);

  // A palette file: at least 128 bytes, byte 0 the number of entries (at most
  // 127 are used), then the entries. Shorter input gives nothing.
  static std::optional<Palette> FromPaletteFile(std::span<const uint8_t> bytes);
  // The 128 bytes of a palette file for this palette.
  std::array<uint8_t, 128> FileBytes() const;

 private:
  std::array<uint8_t, 128> entries_{};  // [0] unused
  int length_ = 0;
};

const Palette& StandardPalette(ScreenMode mode);

}  // namespace platform::textui
