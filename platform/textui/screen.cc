// Cells, drawing primitives and the code page 437 to Unicode map.
#include "platform/textui/screen.h"

#include <algorithm>
#include <unordered_map>

namespace platform::textui {

namespace {

constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, '!',    '"',    '#',
    '$',    '%',    '&',    '\'',   '(',    ')',    '*',    '+',    ',',    '-',    '.',    '/',
    '0',    '1',    '2',    '3',    '4',    '5',    '6',    '7',    '8',    '9',    ':',    ';',
    '<',    '=',    '>',    '?',    '@',    'A',    'B',    'C',    'D',    'E',    'F',    'G',
    'H',    'I',    'J',    'K',    'L',    'M',    'N',    'O',    'P',    'Q',    'R',    'S',
    'T',    'U',    'V',    'W',    'X',    'Y',    'Z',    '[',    '\\',   ']',    '^',    '_',
    '`',    'a',    'b',    'c',    'd',    'e',    'f',    'g',    'h',    'i',    'j',    'k',
    'l',    'm',    'n',    'o',    'p',    'q',    'r',    's',    't',    'u',    'v',    'w',
    'x',    'y',    'z',    '{',    '|',    '}',    '~',    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Rect Rect::Intersect(const Rect& r) const {
  Rect out(std::max(a.x, r.a.x), std::max(a.y, r.a.y), std::min(b.x, r.b.x), std::min(b.y, r.b.y));
  if (out.Empty()) return Rect();
  return out;
}

FrameChars FrameCharsOf(FrameStyle style) {
  if (style == FrameStyle::kDouble) return {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
  return {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
}

Screen::Screen(int width, int height) {
  Resize(width, height);
}

void Screen::Resize(int width, int height) {
  width_ = std::max(1, width);
  height_ = std::max(1, height);
  cells_.assign(static_cast<size_t>(width_) * height_, Cell{});
  clip_ = Bounds();
}

void Screen::Put(int x, int y, uint8_t ch, uint8_t attr) {
  if (!clip_.Contains({x, y})) return;
  At(x, y) = Cell{ch, attr};
}

void Screen::PutAttr(int x, int y, uint8_t attr) {
  if (!clip_.Contains({x, y})) return;
  At(x, y).attr = attr;
}

int Screen::Text(int x, int y, std::string_view text, uint8_t attr) {
  for (char c : text) Put(x++, y, static_cast<uint8_t>(c), attr);
  return x;
}

int Screen::MarkedText(int x, int y, std::string_view text, uint8_t normal, uint8_t marked) {
  bool on = false;
  for (char c : text) {
    if (c == '~') {
      on = !on;
      continue;
    }
    Put(x++, y, static_cast<uint8_t>(c), on ? marked : normal);
  }
  return x;
}

void Screen::Fill(const Rect& r, uint8_t ch, uint8_t attr) {
  Rect f = r.Intersect(clip_);
  for (int y = f.a.y; y < f.b.y; ++y)
    for (int x = f.a.x; x < f.b.x; ++x) At(x, y) = Cell{ch, attr};
}

void Screen::Repeat(int x, int y, uint8_t ch, int count, uint8_t attr) {
  for (int i = 0; i < count; ++i) Put(x + i, y, ch, attr);
}

void Screen::RepeatWrapped(int x, int y, uint8_t ch, int count, uint8_t attr) {
  long pos = static_cast<long>(y) * width_ + x;
  for (int i = 0; i < count; ++i, ++pos) {
    if (pos < 0 || pos >= static_cast<long>(cells_.size())) break;
    Put(static_cast<int>(pos % width_), static_cast<int>(pos / width_), ch, attr);
  }
}

void Screen::Frame(const Rect& r, FrameStyle style, uint8_t attr) {
  if (r.Width() < 2 || r.Height() < 2) return;
  FrameChars f = FrameCharsOf(style);
  int x2 = r.b.x - 1, y2 = r.b.y - 1;
  Put(r.a.x, r.a.y, f.tl, attr);
  Put(x2, r.a.y, f.tr, attr);
  Put(r.a.x, y2, f.bl, attr);
  Put(x2, y2, f.br, attr);
  Repeat(r.a.x + 1, r.a.y, f.h, r.Width() - 2, attr);
  Repeat(r.a.x + 1, y2, f.h, r.Width() - 2, attr);
  for (int y = r.a.y + 1; y < y2; ++y) {
    Put(r.a.x, y, f.v, attr);
    Put(x2, y, f.v, attr);
  }
}

void Screen::FrameTitle(const Rect& r, std::string_view title, uint8_t attr) {
  if (title.empty()) return;
  int room = r.Width() - 4;
  if (room <= 0) return;
  std::string t = " " + std::string(title.substr(0, std::max(0, room - 2))) + " ";
  int x = r.a.x + (r.Width() - static_cast<int>(t.size())) / 2;
  Text(x, r.a.y, t, attr);
}

void Screen::Shadow(const Rect& r, uint8_t attr) {
  for (int y = r.a.y + 1; y <= r.b.y; ++y)
    for (int x = r.b.x; x < r.b.x + 2; ++x) PutAttr(x, y, attr);
  for (int x = r.a.x + 2; x < r.b.x; ++x) PutAttr(x, r.b.y, attr);
}

std::string Screen::RowText(int y) const {
  std::string s;
  if (y < 0 || y >= height_) return s;
  s.reserve(width_);
  for (int x = 0; x < width_; ++x) s += static_cast<char>(At(x, y).ch);
  return s;
}

char32_t Cp437ToUnicode(uint8_t ch) {
  return kCp437[ch];
}

uint8_t UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  static const std::unordered_map<char32_t, uint8_t> reverse = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (int i = 255; i >= 1; --i) m[kCp437[i]] = static_cast<uint8_t>(i);
    return m;
  }();
  auto it = reverse.find(cp);
  return it == reverse.end() ? '?' : it->second;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) AppendUtf8(out, kCp437[static_cast<uint8_t>(c)]);
  return out;
}

int MarkedLength(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c != '~'; }));
}

uint8_t HotKeyOf(std::string_view text) {
  auto p = text.find('~');
  if (p == std::string_view::npos || p + 1 >= text.size()) return 0;
  uint8_t c = static_cast<uint8_t>(text[p + 1]);
  if (c >= 'a' && c <= 'z') c -= 32;
  return c;
}

}  // namespace platform::textui
