// Key code helpers: scan codes of the PC keyboard and key names for scripts.
#include "platform/textui/events.h"

#include <cctype>
#include <string>

namespace platform::textui {

namespace keys {

uint8_t ScanOf(char c) {
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
  if (u >= 'A' && u <= 'Z') return kLetters[u - 'A'];
  if (u >= '1' && u <= '9') return static_cast<uint8_t>(0x02 + (u - '1'));
  if (u == '0') return 0x0B;
  switch (u) {
    case ' ':
      return 0x39;
    case '-':
    case '_':
      return 0x0C;
    case '=':
    case '+':
      return 0x0D;
    case '[':
    case '{':
      return 0x1A;
    case ']':
    case '}':
      return 0x1B;
    case ';':
    case ':':
      return 0x27;
    case '\'':
    case '"':
      return 0x28;
    case '`':
    case '~':
      return 0x29;
    case '\\':
    case '|':
      return 0x2B;
    case ',':
    case '<':
      return 0x33;
    case '.':
    case '>':
      return 0x34;
    case '/':
    case '?':
      return 0x35;
    case '!':
      return 0x02;
    case '@':
      return 0x03;
    case '#':
      return 0x04;
    case '$':
      return 0x05;
    case '%':
      return 0x06;
    case '^':
      return 0x07;
    case '&':
      return 0x08;
    case '*':
      return 0x09;
    case '(':
      return 0x0A;
    case ')':
      return 0x0B;
    default:
      return 0;
  }
}

KeyCode Alt(char c) {
  unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
  if (u >= '1' && u <= '9') return static_cast<KeyCode>((0x78 + (u - '1')) << 8);
  if (u == '0') return 0x8100;
  return static_cast<KeyCode>(ScanOf(c) << 8);
}

KeyCode Ctrl(char c) {
  unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
  if (u < 'A' || u > 'Z') return 0;
  return static_cast<KeyCode>(ScanOf(c) << 8 | (u - '@'));
}

KeyCode Char(uint8_t c) {
  if (c == '\r') return kEnter;
  if (c == 27) return kEsc;
  if (c == 8) return kBack;
  if (c == '\t') return kTab;
  if (c >= 1 && c <= 26) return Ctrl(static_cast<char>('@' + c));
  if (c >= 0x80) return c;  // no scan code for the upper half
  return static_cast<KeyCode>(ScanOf(static_cast<char>(c)) << 8 | c);
}

char AltLetter(KeyCode code) {
  if (CharOf(code) != 0) return 0;
  uint8_t scan = textui::ScanOf(code);
  for (char c = 'A'; c <= 'Z'; ++c)
    if (ScanOf(c) == scan) return c;
  if (scan >= 0x78 && scan <= 0x80) return static_cast<char>('1' + (scan - 0x78));
  if (scan == 0x81) return '0';
  return 0;
}

}  // namespace keys

KeyCode KeyByName(std::string_view name) {
  if (name.size() == 1) return keys::Char(static_cast<uint8_t>(name[0]));
  std::string n(name);
  auto starts = [&](const char* p) { return n.rfind(p, 0) == 0; };
  auto fnum = [](const std::string& s) -> int {
    if (s.size() < 2 || (s[0] != 'F' && s[0] != 'f')) return 0;
    int v = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
      v = v * 10 + (s[i] - '0');
    }
    return v >= 1 && v <= 12 ? v : 0;
  };
  if (starts("Alt+")) {
    std::string rest = n.substr(4);
    if (int f = fnum(rest)) return f <= 10 ? keys::AltF(f) : 0;
    if (rest.size() == 1) return keys::Alt(rest[0]);
    return 0;
  }
  if (starts("Ctrl+")) {
    std::string rest = n.substr(5);
    if (int f = fnum(rest)) return f <= 10 ? keys::CtrlF(f) : 0;
    if (rest == "Enter") return keys::kCtrlEnter;
    if (rest == "Left") return keys::kCtrlLeft;
    if (rest == "Right") return keys::kCtrlRight;
    if (rest == "Home") return keys::kCtrlHome;
    if (rest == "End") return keys::kCtrlEnd;
    if (rest == "PgUp") return keys::kCtrlPgUp;
    if (rest == "PgDn") return keys::kCtrlPgDn;
    if (rest.size() == 1) return keys::Ctrl(rest[0]);
    return 0;
  }
  if (starts("Shift+")) {
    std::string rest = n.substr(6);
    if (int f = fnum(rest)) return f <= 10 ? keys::ShiftF(f) : 0;
    if (rest == "Tab") return keys::kShiftTab;
    return 0;
  }
  if (int f = fnum(n)) return f <= 10 ? keys::F(f) : (f == 11 ? keys::kF11 : keys::kF12);
  struct Named {
    const char* name;
    KeyCode code;
  };
  static constexpr Named kNamed[] = {
      {"Esc", keys::kEsc},   {"Enter", keys::kEnter}, {"Tab", keys::kTab},
      {"Back", keys::kBack}, {"Space", keys::kSpace}, {"Up", keys::kUp},
      {"Down", keys::kDown}, {"Left", keys::kLeft},   {"Right", keys::kRight},
      {"Home", keys::kHome}, {"End", keys::kEnd},     {"PgUp", keys::kPgUp},
      {"PgDn", keys::kPgDn}, {"Ins", keys::kIns},     {"Del", keys::kDel},
  };
  for (const auto& k : kNamed)
    if (n == k.name) return k.code;
  return 0;
}

}  // namespace platform::textui
