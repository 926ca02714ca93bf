// The installer's screen colours: two colour sets of 31 (colour, monochrome)
// attribute pairs, set A for the title screen and the status line, set B
// for the disclaimer, the dialogs, the message boxes, the progress window
// and the help window, and the pairs of set B that buttons are drawn in.
#pragma once

#include "platform/textui/windows.h"

namespace installer {

struct ScreenSettings {
  platform::textui::ColorSet setA;
  platform::textui::ColorSet setB;
};

// Pairs the installer picks itself.
inline constexpr int kTitlePair = 0;          // set A: the title row
inline constexpr int kBackgroundPair = 17;    // set A: the shaded background
inline constexpr int kDisclaimerPair = 0;     // set B: the disclaimer screen
inline constexpr int kButtonPair = 17;        // set B: a button's label and field
inline constexpr int kButtonFocusPair = 18;   // set B: the button that has the focus
inline constexpr int kButtonShadowPair = 19;  // set B: the shadow under a button

// The installer's two colour sets, filled once.
const ScreenSettings& InstallerScreenSettings();

}  // namespace installer
