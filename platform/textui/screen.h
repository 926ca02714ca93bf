// The screen of cells the whole kit draws into: a grid of code page 437
// characters with a text attribute byte each, laid out as text-mode video
// memory. Drawing primitives, frames from the line characters and shadows work
// on it; a backend shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::textui {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle from a (inclusive) to b (exclusive).
struct Rect {
  Point a, b;
  Rect() = default;
  Rect(int ax, int ay, int bx, int by) : a{ax, ay}, b{bx, by} {}
  int Width() const { return b.x - a.x; }
  int Height() const { return b.y - a.y; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  bool Contains(Point p) const { return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y; }
  Rect Moved(int dx, int dy) const { return Rect(a.x + dx, a.y + dy, b.x + dx, b.y + dy); }
  Rect Grown(int dx, int dy) const { return Rect(a.x - dx, a.y - dy, b.x + dx, b.y + dy); }
  Rect Intersect(const Rect& r) const;
  bool operator==(const Rect&) const = default;
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A colour attribute and its monochrome counterpart; which one is used
// depends on the screen mode.
struct AttrPair {
  uint8_t color = 0x07;
  uint8_t mono = 0x07;
};

enum class ScreenMode { kColor, kBlackWhite, kMono };

// Picks the attribute of a pair for a mode: the monochrome one on monochrome
// and black-and-white screens, the colour one otherwise.
inline uint8_t Resolve(AttrPair pair, ScreenMode mode) {
  return mode == ScreenMode::kColor ? pair.color : pair.mono;
}

// Frame styles drawn from the code page 437 line characters.
enum class FrameStyle { kSingle, kDouble };

// Box characters: top-left, top-right, bottom-left, bottom-right, horizontal, vertical.
struct FrameChars {
  uint8_t tl, tr, bl, br, h, v;
};
FrameChars FrameCharsOf(FrameStyle style);

class Screen {
 public:
  Screen(int width = 80, int height = 25);
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rect Bounds() const { return Rect(0, 0, width_, height_); }
  void Resize(int width, int height);

  Cell& At(int x, int y) { return cells_[static_cast<size_t>(y) * width_ + x]; }
  const Cell& At(int x, int y) const { return cells_[static_cast<size_t>(y) * width_ + x]; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  const std::vector<Cell>& Cells() const { return cells_; }

  // The clip rectangle limits every drawing call below.
  void SetClip(const Rect& r) { clip_ = r.Intersect(Bounds()); }
  const Rect& Clip() const { return clip_; }

  void Put(int x, int y, uint8_t ch, uint8_t attr);
  void PutAttr(int x, int y, uint8_t attr);
  // Writes text from (x, y) on one row; returns the column after the last character.
  int Text(int x, int y, std::string_view text, uint8_t attr);
  // Text with ~ markers: characters between two ~ take the second attribute.
  int MarkedText(int x, int y, std::string_view text, uint8_t normal, uint8_t marked);
  void Fill(const Rect& r, uint8_t ch, uint8_t attr);
  void Repeat(int x, int y, uint8_t ch, int count, uint8_t attr);
  // Writes count characters from (x, y) as into video memory: a row that is
  // full goes on at the start of the next row; nothing scrolls.
  void RepeatWrapped(int x, int y, uint8_t ch, int count, uint8_t attr);
  void Frame(const Rect& r, FrameStyle style, uint8_t attr);
  // A title centred in the top line of a frame, with a blank on each side.
  void FrameTitle(const Rect& r, std::string_view title, uint8_t attr);
  // Darkens the cells one row below and two columns right of r, keeping characters.
  void Shadow(const Rect& r, uint8_t attr = 0x08);

  // Row text as code page 437 bytes, for tests and the headless backend.
  std::string RowText(int y) const;

 private:
  int width_, height_;
  Rect clip_;
  std::vector<Cell> cells_;
};

// Unicode code point for a code page 437 byte (control range as the
// graphic characters of the text-mode font).
char32_t Cp437ToUnicode(uint8_t ch);
// Code page 437 byte for a code point; '?' when there is none.
uint8_t UnicodeToCp437(char32_t cp);
// UTF-8 text for code page 437 bytes.
std::string Cp437ToUtf8(std::string_view text);

// Length of a text with ~ markers, markers not counted.
int MarkedLength(std::string_view text);
// The upper-cased character after the first ~, 0 when there is none.
uint8_t HotKeyOf(std::string_view text);

}  // namespace platform::textui
