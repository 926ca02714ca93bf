// Colour sets, text output that scrolls inside a rectangle, and the framed
// window the other procedural windows are drawn in.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/textui/display.h"

namespace platform::textui {

// 31 attribute pairs; the kit uses them by the roles below.
struct ColorSet {
  std::array<AttrPair, 31> pairs{};
  uint8_t Attr(int i, ScreenMode m) const { return Resolve(pairs[i], m); }
};
namespace cs {
inline constexpr int kText = 0;   // window interior and text output
inline constexpr int kTitle = 1;  // title in the frame
inline constexpr int kFrame = 2;
inline constexpr int kShadow = 4;
inline constexpr int kAlert = 5;
inline constexpr int kPrompt = 6;
inline constexpr int kSelPrompt = 7;  // prompt of the current field
inline constexpr int kProPrompt = 8;  // prompt of a protected field
inline constexpr int kField = 9;
inline constexpr int kSelField = 10;  // the field being edited
inline constexpr int kProField = 11;
inline constexpr int kScrollBar = 12;
inline constexpr int kSlider = 13;
inline constexpr int kSelItem = 14;    // highlighted pick list item
inline constexpr int kMarker = 15;     // "more" markers in the frame
inline constexpr int kHelpAttr1 = 25;  // help text attributes 1..3
inline constexpr int kHelpAttr2 = 26;
inline constexpr int kHelpAttr3 = 27;
inline constexpr int kXref = 28;     // cross-reference
inline constexpr int kSelXref = 29;  // the selected cross-reference
inline constexpr int kMouse = 30;
}  // namespace cs

// Text written with line breaks into a rectangle of the screen, scrolling up
// when it reaches the bottom: the whole screen or a window's interior.
class TextArea {
 public:
  TextArea(Display& d, const Rect& area, uint8_t attr) : d_(d), area_(area), attr_(attr) {}
  void Write(std::string_view text);  // CR LF, LF or CR break lines
  void WriteLine(std::string_view text) {
    Write(text);
    NewLine();
  }
  void NewLine();
  void Clear();
  void SetAttr(uint8_t a) { attr_ = a; }
  uint8_t Attr() const { return attr_; }
  Point CursorPos() const { return pos_; }
  void GotoXY(int x, int y) { pos_ = {x, y}; }
  const Rect& Area() const { return area_; }
  void SetArea(const Rect& r) { area_ = r; }

 private:
  void Scroll();
  Display& d_;
  Rect area_;
  uint8_t attr_;
  Point pos_;
};

// A window drawn around an interior (screen coordinates, 0-based, b
// exclusive); the frame lies one cell outside it. Open saves what lies under
// it, Close puts it back.
class FramedWindow {
 public:
  FramedWindow(Display& d, const Rect& interior, const ColorSet& colors, std::string title = "",
               FrameStyle style = FrameStyle::kDouble);
  virtual ~FramedWindow();
  FramedWindow(const FramedWindow&) = delete;
  FramedWindow& operator=(const FramedWindow&) = delete;

  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  virtual void Draw();  // frame, title and cleared interior
  const Rect& Interior() const { return interior_; }
  Rect Outer() const { return interior_.Grown(1, 1); }
  uint8_t Attr(int role) const { return colors_.Attr(role, d_.Mode()); }
  const ColorSet& Colors() const { return colors_; }
  Display& GetDisplay() { return d_; }
  void SetTitle(std::string t) { title_ = std::move(t); }
  // Text into the frame's bottom line, right-aligned (scroll and page markers).
  void BottomText(std::string_view text);
  bool shadow = false;
  // The window's text output.
  TextArea& Output() { return output_; }

 protected:
  Display& d_;
  Rect interior_;
  const ColorSet& colors_;
  std::string title_;
  FrameStyle style_;
  TextArea output_;

 private:
  bool open_ = false;
  std::vector<Cell> saved_;
  Rect savedRect_;
};

}  // namespace platform::textui
