// Input shared by the procedural windows: the key table, the help routine,
// the mouse switch and the waiting read.
#include "platform/textui/window_input.h"

#include <algorithm>

namespace platform::textui {

void KeyTable::AddKey(KeyCode key, int command) {
  Remove(key);
  entries_.push_back({key, false, 0, command});
}

void KeyTable::AddChar(uint8_t ch, int command) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [ch](const Entry& e) { return e.byChar && e.key == ch; }),
                 entries_.end());
  entries_.push_back({ch, true, 0, command});
}

void KeyTable::AddSequence(KeyCode first, KeyCode second, int command) {
  entries_.push_back({first, false, second, command});
}

void KeyTable::Remove(KeyCode key) {
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(),
                     [key](const Entry& e) { return !e.byChar && !e.second && e.key == key; }),
      entries_.end());
}

int KeyTable::Lookup(KeyCode key, bool& pending) {
  pending = false;
  if (first_) {
    KeyCode first = first_;
    first_ = 0;
    uint8_t ch = CharOf(key);
    uint8_t up = ch >= 'a' && ch <= 'z' ? ch - 32 : ch;
    for (const auto& e : entries_) {
      if (!e.second || e.key != first) continue;
      uint8_t sc = CharOf(e.second);
      // The second key counts as typed with or without Ctrl, in either case.
      if (key == e.second || (sc && (up == sc || (ch >= 1 && ch <= 26 && ch + '@' == sc))))
        return e.command;
    }
    return cc::kNone;
  }
  for (const auto& e : entries_)
    if (e.second && e.key == key) {
      first_ = key;
      pending = true;
      return cc::kNone;
    }
  for (const auto& e : entries_)
    if (!e.second && !e.byChar && e.key == key) return e.command;
  for (const auto& e : entries_)
    if (e.byChar && CharOf(key) == e.key && CharOf(key) != 0) return e.command;
  if (CharOf(key) >= 0x20 && keys::AltLetter(key) == 0) return cc::kChar;
  return cc::kNone;
}

KeyTable KeyTable::Standard() {
  KeyTable t;
  struct K {
    KeyCode key;
    int cmd;
  };
  const K table[] = {
      {keys::kEnter, cc::kSelect},
      {keys::kEsc, cc::kQuit},
      {keys::kLeft, cc::kLeft},
      {keys::kRight, cc::kRight},
      {keys::kUp, cc::kUp},
      {keys::kDown, cc::kDown},
      {keys::kHome, cc::kHome},
      {keys::kEnd, cc::kEnd},
      {keys::kCtrlLeft, cc::kWordLeft},
      {keys::kCtrlRight, cc::kWordRight},
      {keys::kPgUp, cc::kPageUp},
      {keys::kPgDn, cc::kPageDown},
      {keys::kBack, cc::kBack},
      {keys::kIns, cc::kIns},
      {keys::kDel, cc::kDel},
      {keys::Ctrl('G'), cc::kDel},
      {keys::kCtrlEnd, cc::kDelEol},
      {keys::kCtrlHome, cc::kDelBol},
      {keys::Ctrl('Y'), cc::kDelLine},
      {keys::Ctrl('T'), cc::kDelWord},
      {keys::F(1), cc::kHelp},
      {keys::kTab, cc::kNextField},
      {keys::kShiftTab, cc::kPrevField},
      {keys::kCtrlPgUp, cc::kFirstField},
      {keys::kCtrlPgDn, cc::kLastField},
      {keys::kCtrlEnter, cc::kDone},
  };
  for (const auto& k : table) t.AddKey(k.key, k.cmd);
  t.AddSequence(keys::Ctrl('K'), keys::Char('D'), cc::kDone);
  t.AddSequence(keys::Ctrl('K'), keys::Char('Q'), cc::kDone);
  return t;
}

KeyTable& EntryKeys() {
  static KeyTable table = KeyTable::Standard();
  return table;
}

namespace {
HelpRoutine& HelpSlot() {
  static HelpRoutine routine;
  return routine;
}
}  // namespace

void SetHelpRoutine(HelpRoutine routine) {
  HelpSlot() = std::move(routine);
}
const HelpRoutine& GetHelpRoutine() {
  return HelpSlot();
}

namespace {
bool gMouseInput = true;
}  // namespace

void SetMouseInput(bool on) {
  gMouseInput = on;
}

bool ReadInput(Display& d, Event& ev) {
  for (;;) {
    d.Flush();
    if (!d.Wait(ev, -1)) {
      if (d.InputClosed()) return false;
      continue;
    }
    if (ev.what == evKeyDown || (ev.what == evMouseDown && gMouseInput)) return true;
  }
}

}  // namespace platform::textui
