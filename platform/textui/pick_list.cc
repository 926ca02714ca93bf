// Pick lists: a framed list of items to choose from.
#include "platform/textui/pick_list.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace platform::textui {

PickList::PickList(Display& d, const Rect& interior, const ColorSet& colors,
                   std::vector<std::string> items, int itemWidth, std::string title,
                   FrameStyle style)
    : FramedWindow(d, interior, colors, std::move(title), style),
      items_(std::move(items)),
      itemWidth_(itemWidth > 0 ? itemWidth : interior.Width() - 2) {}

void PickList::Draw() {
  FramedWindow::Draw();
  Screen& s = d_.GetScreen();
  int h = interior_.Height();
  for (int r = 0; r < h; ++r) {
    int i = top_ + r;
    if (i >= static_cast<int>(items_.size())) break;
    std::string t = " " + items_[i].substr(0, std::max(0, itemWidth_)) + " ";
    t.resize(std::min<int>(interior_.Width(), itemWidth_ + 2), ' ');
    s.Text(interior_.a.x, interior_.a.y + r, t, Attr(i == sel_ ? cs::kSelItem : cs::kText));
  }
  if (static_cast<int>(items_.size()) > h) BottomText(moreMarker);
  d_.SetCursor({0, 0}, false);
}

void PickList::Move(int to) {
  int n = static_cast<int>(items_.size());
  if (n == 0) return;
  sel_ = std::clamp(to, 0, n - 1);
  int h = std::max(1, interior_.Height());
  if (sel_ < top_) top_ = sel_;
  if (sel_ >= top_ + h) top_ = sel_ - h + 1;
  Draw();
}

int PickList::Run(int initial) {
  Open();
  Move(initial);
  int result = -1;
  for (;;) {
    Event ev;
    if (!ReadInput(d_, ev)) {
      lastCommand_ = cc::kQuit;
      break;
    }
    std::optional<int> answer = ev.what == evMouseDown ? HandleClick(ev) : HandleKey(ev.key);
    if (answer) {
      result = *answer;
      break;
    }
  }
  Close();
  return result;
}

std::optional<int> PickList::HandleClick(const Event& ev) {
  Point p = ev.mouse.where;
  if (interior_.Contains(p)) {
    int i = top_ + p.y - interior_.a.y;
    if (i < static_cast<int>(items_.size())) {
      bool again = i == sel_;
      Move(i);
      if (again || ev.mouse.doubleClick) {
        lastCommand_ = cc::kSelect;
        return sel_;
      }
    }
  } else if (ev.mouse.buttons & mbRight) {
    lastCommand_ = cc::kQuit;
    return -1;
  }
  return std::nullopt;
}

std::optional<int> PickList::HandleKey(KeyCode k) {
  int h = std::max(1, interior_.Height());
  if (keyHook && keyHook(*this, k)) return std::nullopt;
  if (k == keys::kEnter) {
    lastCommand_ = cc::kSelect;
    return items_.empty() ? -1 : sel_;
  }
  if (k == keys::kEsc) {
    lastCommand_ = cc::kQuit;
    return -1;
  }
  if (k == keys::kUp)
    Move(sel_ - 1);
  else if (k == keys::kDown)
    Move(sel_ + 1);
  else if (k == keys::kPgUp)
    Move(sel_ - h);
  else if (k == keys::kPgDn)
    Move(sel_ + h);
  else if (k == keys::kHome || k == keys::kCtrlPgUp)
    Move(0);
  else if (k == keys::kEnd || k == keys::kCtrlPgDn)
    Move(static_cast<int>(items_.size()) - 1);
  else if (k == keys::F(1)) {
    const HelpRoutine& hr = help ? help : GetHelpRoutine();
    if (hr) {
      hr(helpTopic);
      Draw();
    }
  } else if (uint8_t ch = CharOf(k); ch > ' ') {
    MoveToItemStartingWith(ch);
  }
  return std::nullopt;
}

// A letter moves to the next item after the highlighted one that starts with
// it, going round to the top.
void PickList::MoveToItemStartingWith(uint8_t ch) {
  int n = static_cast<int>(items_.size());
  for (int step = 1; step <= n; ++step) {
    int i = (sel_ + step) % n;
    std::string t = items_[i];
    size_t f = t.find_first_not_of(' ');
    if (f != std::string::npos &&
        std::toupper(static_cast<unsigned char>(t[f])) == std::toupper(ch)) {
      Move(i);
      return;
    }
  }
}

}  // namespace platform::textui
