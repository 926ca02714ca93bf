// A one-row window of text at a fixed place (the installer's field help).
#pragma once

#include <string>

#include "platform/textui/framed_window.h"

namespace platform::textui {

// A one-row window whose text can be read and replaced (field help).
class StatusLineWindow {
 public:
  StatusLineWindow(Display& d, int row, int fromCol, int toCol, const ColorSet& colors);
  void SetText(std::string text);  // padded with blanks to the width
  const std::string& Text() const { return text_; }
  int Width() const { return width_; }
  void Draw();
  void Close();  // blanks the row in the screen's normal attribute

 private:
  Display& d_;
  int row_, col_, width_;
  const ColorSet& colors_;
  std::string text_;
};

}  // namespace platform::textui
