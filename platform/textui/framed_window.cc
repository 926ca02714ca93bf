// Text output into a rectangle, and the framed window that saves and restores
// what lies under it.
#include "platform/textui/framed_window.h"

#include <algorithm>

namespace platform::textui {

void TextArea::Write(std::string_view text) {
  if (area_.Empty()) return;
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      pos_.x = 0;
      continue;
    }
    if (c == '\n') {
      NewLine();
      continue;
    }
    if (pos_.x >= area_.Width()) NewLine();
    s.Put(area_.a.x + pos_.x, area_.a.y + pos_.y, static_cast<uint8_t>(c), attr_);
    ++pos_.x;
  }
  d_.dirty = true;
}

void TextArea::NewLine() {
  pos_.x = 0;
  if (++pos_.y >= area_.Height()) {
    Scroll();
    pos_.y = area_.Height() - 1;
  }
}

void TextArea::Scroll() {
  Screen& s = d_.GetScreen();
  for (int y = area_.a.y; y < area_.b.y - 1; ++y)
    for (int x = area_.a.x; x < area_.b.x; ++x)
      if (s.Inside(x, y) && s.Inside(x, y + 1)) s.At(x, y) = s.At(x, y + 1);
  s.SetClip(s.Bounds());
  s.Fill(Rect(area_.a.x, area_.b.y - 1, area_.b.x, area_.b.y), ' ', attr_);
  d_.dirty = true;
}

void TextArea::Clear() {
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  s.Fill(area_, ' ', attr_);
  pos_ = {0, 0};
  d_.dirty = true;
}

FramedWindow::FramedWindow(Display& d, const Rect& interior, const ColorSet& colors,
                           std::string title, FrameStyle style)
    : d_(d),
      interior_(interior),
      colors_(colors),
      title_(std::move(title)),
      style_(style),
      output_(d, interior, colors.Attr(cs::kText, d.Mode())) {}

FramedWindow::~FramedWindow() {
  if (open_) Close();
}

void FramedWindow::Open() {
  if (open_) return;
  Screen& s = d_.GetScreen();
  savedRect_ = (shadow ? Rect(Outer().a.x, Outer().a.y, Outer().b.x + 2, Outer().b.y + 1) : Outer())
                   .Intersect(s.Bounds());
  saved_.clear();
  for (int y = savedRect_.a.y; y < savedRect_.b.y; ++y)
    for (int x = savedRect_.a.x; x < savedRect_.b.x; ++x) saved_.push_back(s.At(x, y));
  open_ = true;
  output_.SetArea(interior_);
  output_.SetAttr(Attr(cs::kText));
  output_.GotoXY(0, 0);
  Draw();
}

void FramedWindow::Close() {
  if (!open_) return;
  Screen& s = d_.GetScreen();
  size_t i = 0;
  for (int y = savedRect_.a.y; y < savedRect_.b.y; ++y)
    for (int x = savedRect_.a.x; x < savedRect_.b.x; ++x, ++i)
      if (s.Inside(x, y)) s.At(x, y) = saved_[i];  // the screen may have shrunk meanwhile
  open_ = false;
  d_.dirty = true;
}

void FramedWindow::Draw() {
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  s.Fill(interior_, ' ', Attr(cs::kText));
  s.Frame(Outer(), style_, Attr(cs::kFrame));
  if (!title_.empty()) {
    Rect o = Outer();
    int x = o.a.x + (o.Width() - static_cast<int>(title_.size())) / 2;
    s.Text(std::max(o.a.x + 1, x), o.a.y, title_.substr(0, std::max(0, o.Width() - 2)),
           Attr(cs::kTitle));
  }
  if (shadow) s.Shadow(Outer(), Attr(cs::kShadow));
  d_.dirty = true;
}

void FramedWindow::BottomText(std::string_view text) {
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  Rect o = Outer();
  int x = o.b.x - 2 - static_cast<int>(text.size());
  s.Text(std::max(o.a.x + 1, x), o.b.y - 1, text, Attr(cs::kMarker));
}

}  // namespace platform::textui
