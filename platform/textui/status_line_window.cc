// The one-row status line window.
#include "platform/textui/status_line_window.h"

#include <algorithm>

namespace platform::textui {

StatusLineWindow::StatusLineWindow(Display& d, int row, int fromCol, int toCol,
                                   const ColorSet& colors)
    : d_(d), row_(row), col_(fromCol), width_(toCol - fromCol), colors_(colors) {
  text_.assign(width_, ' ');
}

void StatusLineWindow::SetText(std::string text) {
  text.resize(std::max(0, width_), ' ');
  text_ = std::move(text);
  Draw();
}

void StatusLineWindow::Draw() {
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  s.Text(col_, row_, text_, colors_.Attr(cs::kText, d_.Mode()));
  d_.dirty = true;
}

void StatusLineWindow::Close() {
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  s.Repeat(col_, row_, ' ', width_, 0x07);
  d_.dirty = true;
}

}  // namespace platform::textui
