// Input for the procedural windows: their command numbers, the key table that
// yields them, the replaceable help routine, the mouse switch, and the read
// that waits for the next key or click.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/textui/display.h"

namespace platform::textui {

// Command numbers of entry screens, pick lists and the help window.
namespace cc {
inline constexpr int kNone = -1;   // a filter's answer: ignore, read the next key
inline constexpr int kChar = 0;    // a typed character (LastChar)
inline constexpr int kSelect = 3;  // Enter
inline constexpr int kQuit = 4;    // Esc
inline constexpr int kMouse = 6;   // a click not taken by the screen (LastClick)
inline constexpr int kLeft = 10, kRight = 11, kUp = 12, kDown = 13, kHome = 14, kEnd = 15;
inline constexpr int kWordLeft = 16, kWordRight = 17, kPageUp = 18, kPageDown = 19;
inline constexpr int kBack = 21, kIns = 22;
inline constexpr int kDel = 25, kDelEol = 26, kDelBol = 27, kDelLine = 28, kDelWord = 29;
inline constexpr int kHelp = 31;
inline constexpr int kNextField = 32, kPrevField = 33;
inline constexpr int kFirstField = 40, kLastField = 41;
inline constexpr int kDone = 47;
inline constexpr int kIndex = 49;      // help window: show the topic index (F1)
inline constexpr int kPrevTopic = 54;  // help window: previous topic (Alt+F1)
inline constexpr int kUser = 200;      // commands from 200 up are the programs'
}  // namespace cc

// Maps keys to commands: single keys, characters (any scan code) and
// two-key sequences (Ctrl-K D). Printable characters not in the table give
// cc::kChar.
class KeyTable {
 public:
  void AddKey(KeyCode key, int command);
  void AddChar(uint8_t ch, int command);
  void AddSequence(KeyCode first, KeyCode second, int command);
  void Remove(KeyCode key);
  // The command for a key; pending is set when the key starts a sequence.
  int Lookup(KeyCode key, bool& pending);
  // The standard entry table: editing keys, Tab/Shift-Tab, F1, Esc, Enter,
  // Ctrl-Enter, Ctrl-K D and Ctrl-K Q (done).
  static KeyTable Standard();

 private:
  struct Entry {
    KeyCode key;
    bool byChar;
    KeyCode second;
    int command;
  };
  std::vector<Entry> entries_;
  KeyCode first_ = 0;
};

// The key table new entry screens and pick lists start from; callers add
// their bindings here (or to one screen's own table).
KeyTable& EntryKeys();
// The help routine for entry screens and pick lists: F1 calls it with the
// current field's help topic. Replaceable; empty leaves F1 to the caller.
using HelpRoutine = std::function<void(int topic)>;
void SetHelpRoutine(HelpRoutine routine);
const HelpRoutine& GetHelpRoutine();

// Mouse input for entry screens, pick lists and the help window; on by default.
void SetMouseInput(bool on);

// Reads the next key or mouse click, waiting; false when input has ended.
bool ReadInput(Display& d, Event& ev);

}  // namespace platform::textui
