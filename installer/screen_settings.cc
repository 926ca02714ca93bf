// The installer's two colour sets.
#include "installer/screen_settings.h"

#include <array>
#include <cstdint>

namespace installer {
namespace {

using platform::textui::AttrPair;
using platform::textui::ColorSet;

ColorSet MakeSet(const std::array<uint16_t, 31>& pairs) {
  ColorSet set;
  for (size_t i = 0; i < pairs.size(); ++i) {
    set.pairs[i] = AttrPair{static_cast<uint8_t>(pairs[i] >> 8), static_cast<uint8_t>(pairs[i])};
  }
  return set;
}

// Each entry is colour << 8 | monochrome.
constexpr std::array<uint16_t, 31> kSetA = {
    0x7070, 0x1E0F, 0x7070, 0x3F70, 0x080F, 0x4F70, 0x3007, 0x3007, 0x3007, 0x1E07, 0x310F,
    0x1707, 0x1307, 0x130F, 0x3070, 0x3E0F, 0x5F70, 0x180F, 0x310F, 0x310F, 0x0F0F, 0x1707,
    0x717F, 0x1F0F, 0x3F70, 0x140F, 0x710F, 0x1B70, 0x1E09, 0x5F70, 0x4F70,
};
constexpr std::array<uint16_t, 31> kSetB = {
    0x1F0F, 0x1E0F, 0x1707, 0x0F70, 0x080F, 0x4F70, 0x1F0F, 0x1F0F, 0x1707, 0x1E07, 0x0F70,
    0x1F70, 0x1307, 0x130F, 0x3070, 0x3E0F, 0x3F70, 0x7070, 0x317F, 0x100F, 0x3E70, 0x1707,
    0x1F0F, 0x1F0F, 0x3F70, 0x710F, 0x0F0F, 0x1B70, 0x1E09, 0x3F70, 0x4F70,
};

}  // namespace

const ScreenSettings& InstallerScreenSettings() {
  static const ScreenSettings settings{MakeSet(kSetA), MakeSet(kSetB)};
  return settings;
}

}  // namespace installer
