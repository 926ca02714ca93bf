// Events, key codes and command numbers of the kit.
//
// Keys are DOS keyboard codes: scan code in the high byte, character in the
// low byte, so program key tables read as on DOS (Enter 1C0Dh, F1 3B00h,
// Alt+X 2D00h). Event classes are bit masks; classes from 0400h up belong to
// the programs (the exchanger's idle event is 0400h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/textui/screen.h"

namespace platform::textui {

using KeyCode = uint16_t;

// ---- Event classes -------------------------------------------------------------
inline constexpr uint16_t evNothing = 0x0000;
inline constexpr uint16_t evMouseDown = 0x0001;
inline constexpr uint16_t evMouseUp = 0x0002;
inline constexpr uint16_t evMouseMove = 0x0004;
inline constexpr uint16_t evKeyDown = 0x0010;
inline constexpr uint16_t evCommand = 0x0100;
inline constexpr uint16_t evBroadcast = 0x0200;
inline constexpr uint16_t evIdle = 0x0400;  // the first user class
inline constexpr uint16_t evMouse = evMouseDown | evMouseUp | evMouseMove;
inline constexpr uint16_t evMessage = 0xFF00;  // command, broadcast and user classes

// ---- Commands --------------------------------------------------------------------
inline constexpr uint16_t cmValid = 0;
inline constexpr uint16_t cmQuit = 1;
inline constexpr uint16_t cmMenu = 3;  // open the menu bar (F10)
inline constexpr uint16_t cmClose = 4;
inline constexpr uint16_t cmZoom = 5;
inline constexpr uint16_t cmResize = 6;
inline constexpr uint16_t cmNext = 7;
inline constexpr uint16_t cmPrev = 8;
inline constexpr uint16_t cmHelp = 9;
inline constexpr uint16_t cmOK = 10;
inline constexpr uint16_t cmCancel = 11;
inline constexpr uint16_t cmYes = 12;
inline constexpr uint16_t cmNo = 13;
inline constexpr uint16_t cmDefault = 14;
// Kit-internal commands and broadcasts (below the programs' range of 100 up).
inline constexpr uint16_t cmOpenMenu = 50;       // info = menu index
inline constexpr uint16_t cmReceivedFocus = 51;  // broadcast, info = view
inline constexpr uint16_t cmReleasedFocus = 52;
inline constexpr uint16_t cmListItemSelected = 53;  // broadcast, info = list box
inline constexpr uint16_t cmScrollBarChanged = 54;
inline constexpr uint16_t cmGrabDefault = 55;
inline constexpr uint16_t cmReleaseDefault = 56;
inline constexpr uint16_t cmFileFocused = 57;
inline constexpr uint16_t cmRecordHistory = 58;
inline constexpr uint16_t cmScreenResized = 59;
inline constexpr uint16_t cmCommandSetChanged = 60;

// ---- Keys --------------------------------------------------------------------------
namespace keys {
inline constexpr KeyCode kNone = 0;
inline constexpr KeyCode kEsc = 0x011B;
inline constexpr KeyCode kEnter = 0x1C0D;
inline constexpr KeyCode kCtrlEnter = 0x1C0A;
inline constexpr KeyCode kBack = 0x0E08;
inline constexpr KeyCode kTab = 0x0F09;
inline constexpr KeyCode kShiftTab = 0x0F00;
inline constexpr KeyCode kSpace = 0x3920;
inline constexpr KeyCode kUp = 0x4800;
inline constexpr KeyCode kDown = 0x5000;
inline constexpr KeyCode kLeft = 0x4B00;
inline constexpr KeyCode kRight = 0x4D00;
inline constexpr KeyCode kHome = 0x4700;
inline constexpr KeyCode kEnd = 0x4F00;
inline constexpr KeyCode kPgUp = 0x4900;
inline constexpr KeyCode kPgDn = 0x5100;
inline constexpr KeyCode kIns = 0x5200;
inline constexpr KeyCode kDel = 0x5300;
inline constexpr KeyCode kCtrlLeft = 0x7300;
inline constexpr KeyCode kCtrlRight = 0x7400;
inline constexpr KeyCode kCtrlEnd = 0x7500;
inline constexpr KeyCode kCtrlPgDn = 0x7600;
inline constexpr KeyCode kCtrlHome = 0x7700;
inline constexpr KeyCode kCtrlPgUp = 0x8400;
inline constexpr KeyCode kCtrlUp = 0x8D00;
inline constexpr KeyCode kCtrlDown = 0x9100;
inline constexpr KeyCode kShiftDel = 0x0700;
inline constexpr KeyCode kShiftIns = 0x0500;
// F1..F10 and their Shift, Ctrl and Alt forms: n = 1..10.
constexpr KeyCode F(int n) {
  return static_cast<KeyCode>((0x3A + n) << 8);
}
constexpr KeyCode ShiftF(int n) {
  return static_cast<KeyCode>((0x53 + n) << 8);
}
constexpr KeyCode CtrlF(int n) {
  return static_cast<KeyCode>((0x5D + n) << 8);
}
constexpr KeyCode AltF(int n) {
  return static_cast<KeyCode>((0x67 + n) << 8);
}
inline constexpr KeyCode kF11 = 0x8500, kF12 = 0x8600;
// Scan code of a letter (A..Z) or digit on the keyboard.
uint8_t ScanOf(char c);
// Alt+letter or Alt+digit: scan code, no character.
KeyCode Alt(char c);
// Ctrl+letter: scan code and the control character 1..26.
KeyCode Ctrl(char c);
// A plain typed character with its scan code (where there is one).
KeyCode Char(uint8_t c);
// The letter of an Alt+letter code, 0 when the code is none.
char AltLetter(KeyCode code);
}  // namespace keys

inline uint8_t CharOf(KeyCode k) {
  return static_cast<uint8_t>(k & 0xFF);
}
inline uint8_t ScanOf(KeyCode k) {
  return static_cast<uint8_t>(k >> 8);
}

// Mouse button bits.
inline constexpr uint8_t mbLeft = 1, mbRight = 2;

class View;

struct MouseEvent {
  Point where;  // screen coordinates
  uint8_t buttons = 0;
  bool doubleClick = false;
};

struct Event {
  uint16_t what = evNothing;
  KeyCode key = 0;       // evKeyDown
  MouseEvent mouse;      // mouse classes
  uint16_t command = 0;  // command, broadcast and user classes
  intptr_t info = 0;     // a number, or a view / object pointer
  void* infoPtr() const { return reinterpret_cast<void*>(info); }
  void Clear() { what = evNothing; }

  static Event Key(KeyCode k) {
    Event e;
    e.what = evKeyDown;
    e.key = k;
    return e;
  }
  static Event Command(uint16_t cmd, intptr_t info = 0, uint16_t what = evCommand) {
    Event e;
    e.what = what;
    e.command = cmd;
    e.info = info;
    return e;
  }
  static Event Mouse(uint16_t what, Point where, uint8_t buttons = mbLeft, bool dbl = false) {
    Event e;
    e.what = what;
    e.mouse = {where, buttons, dbl};
    return e;
  }
};

// Keys for tests and scripts: "Alt+X", "F10", "Enter", "Shift+Tab", "Ctrl+K",
// "Alt+F2", "Down"; a single character is that character. 0 when unknown.
KeyCode KeyByName(std::string_view name);

}  // namespace platform::textui
