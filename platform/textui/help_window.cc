// The help window: a topic laid out into pages with cross-references, the
// topic index, and the key loop that moves between them.
#include "platform/textui/help_window.h"

#include <algorithm>

namespace platform::textui {

HelpWindow::HelpWindow(Display& d, const Rect& interior, const ColorSet& colors, HelpSource& source)
    : FramedWindow(d, interior, colors, "", FrameStyle::kDouble), source_(source) {}

void HelpWindow::Layout(const std::string& text) {
  pages_.assign(1, {});
  xrefs_.clear();
  int rows = interior_.Height();
  int row = 0, col = 0;
  std::vector<int> attrs;
  int inXref = -1;  // index of the reference being read
  auto role = [&]() {
    if (inXref >= 0) return cs::kXref;
    if (attrs.empty()) return cs::kText;
    return cs::kHelpAttr1 + attrs.back() - 1;
  };
  auto newPage = [&]() -> bool {
    if (pages_.size() >= 20) return false;
    pages_.emplace_back();
    row = 0;
    col = 0;
    return true;
  };
  int pendingTarget = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) break;
    if (c >= 1 && c <= 3) {
      if (!attrs.empty() && attrs.back() == c)
        attrs.pop_back();
      else if (attrs.size() < 4)
        attrs.push_back(c);
      continue;
    }
    if (c == 4) {
      if (i + 2 < text.size()) {
        pendingTarget = static_cast<uint8_t>(text[i + 1]) | static_cast<uint8_t>(text[i + 2]) << 8;
        i += 2;
      }
      continue;
    }
    if (c == 5) {
      if (inXref >= 0) {
        inXref = -1;
      } else if (pendingTarget >= 0) {
        if (xrefs_.size() < 50) {
          xrefs_.push_back({pendingTarget, static_cast<int>(pages_.size()) - 1, row, col, 0});
          inXref = static_cast<int>(xrefs_.size()) - 1;
        } else {
          inXref = -2;  // beyond the limit: shown as plain text
        }
        pendingTarget = -1;
      }
      continue;
    }
    if (c == 12) {
      if (!newPage()) break;
      continue;
    }
    if (c == 13) {
      col = 0;
      if (++row >= rows && !newPage()) break;
      continue;
    }
    if (row >= rows && !newPage()) break;
    auto& page = pages_.back();
    int xr = inXref >= 0 ? inXref : -1;
    int r = inXref == -2 ? cs::kText : role();
    if (!page.empty() && page.back().row == row &&
        page.back().col + static_cast<int>(page.back().text.size()) == col &&
        page.back().role == r && page.back().xref == xr) {
      page.back().text += static_cast<char>(c);
    } else {
      page.push_back({row, col, std::string(1, static_cast<char>(c)), r, xr});
    }
    if (xr >= 0) ++xrefs_[xr].length;
    ++col;
  }
}

void HelpWindow::ShowTopic(int topic) {
  std::string text;
  showingIndex_ = false;
  topic_ = topic;
  page_ = 0;
  hscroll_ = 0;
  if (!source_.TopicText(topic, text)) text = "\r No help is available for this topic.";
  Layout(text);
  SelectFirstXrefOnPage();
  SetTitle(" " + source_.TopicName(topic) + " ");
  if (IsOpen()) Draw();
}

void HelpWindow::ShowIndex() {
  showingIndex_ = true;
  index_ = source_.IndexTopics();
  indexSel_ = std::clamp(indexSel_, 0, std::max(0, static_cast<int>(index_.size()) - 1));
  SetTitle(indexTitle);
  if (IsOpen()) Draw();
}

void HelpWindow::Draw() {
  FramedWindow::Draw();
  Screen& s = d_.GetScreen();
  int rows = interior_.Height();
  Rect clip(interior_.a.x + 1, interior_.a.y, interior_.b.x - 1, interior_.b.y);
  if (showingIndex_) {
    if (indexSel_ < indexTop_) indexTop_ = indexSel_;
    if (indexSel_ >= indexTop_ + rows) indexTop_ = indexSel_ - rows + 1;
    for (int r = 0; r < rows; ++r) {
      int i = indexTop_ + r;
      if (i >= static_cast<int>(index_.size())) break;
      std::string t = " " + source_.TopicName(index_[i]) + " ";
      s.SetClip(clip);
      s.Text(clip.a.x, interior_.a.y + r, t, Attr(i == indexSel_ ? cs::kSelItem : cs::kText));
    }
    s.SetClip(s.Bounds());
    if (static_cast<int>(index_.size()) > rows) BottomText(moreMarker);
    return;
  }
  if (page_ < PageCount()) {
    s.SetClip(clip);
    for (const auto& run : pages_[page_]) {
      int role = run.role;
      if (run.xref >= 0) role = run.xref == xref_ ? cs::kSelXref : cs::kXref;
      s.Text(clip.a.x + run.col - hscroll_, interior_.a.y + run.row, run.text, Attr(role));
    }
    s.SetClip(s.Bounds());
  }
  if (PageCount() > 1) BottomText(pageMarker);
}

int HelpWindow::Process() {
  if (!IsOpen()) Open();
  Draw();
  for (;;) {
    Event ev;
    if (!ReadInput(d_, ev)) return cc::kQuit;
    d_.SetCursor({0, 0}, false);
    if (ev.what == evMouseDown) {
      if (!interior_.Contains(ev.mouse.where)) continue;
      if (showingIndex_) {
        if (HandleIndexClick(ev)) return cc::kSelect;
      } else {
        HandleTopicClick(ev.mouse.where);
      }
      continue;
    }
    KeyCode k = ev.key;
    if (keyHook) {
      int r = keyHook(*this, k);
      if (r == -2) continue;
      if (r != cc::kNone) return r;
    }
    if (k == keys::kEsc) return cc::kQuit;
    if (showingIndex_) {
      if (HandleIndexKey(k)) return cc::kSelect;
    } else {
      HandleTopicKey(k);
    }
  }
}

bool HelpWindow::HandleIndexClick(const Event& ev) {
  int i = indexTop_ + ev.mouse.where.y - interior_.a.y;
  if (i >= static_cast<int>(index_.size())) return false;
  bool again = i == indexSel_;
  indexSel_ = i;
  Draw();
  if (!again && !ev.mouse.doubleClick) return false;
  chosen_ = index_[i];
  return true;
}

void HelpWindow::HandleTopicClick(Point p) {
  int col = p.x - interior_.a.x - 1 + hscroll_, row = p.y - interior_.a.y;
  for (const Xref& x : xrefs_) {
    if (x.page == page_ && x.row == row && col >= x.col && col < x.col + x.length) {
      FollowXref(x.topic);
      return;
    }
  }
}

bool HelpWindow::HandleIndexKey(KeyCode k) {
  int n = static_cast<int>(index_.size());
  int rows = interior_.Height();
  if (k == keys::kEnter && n > 0) {
    chosen_ = index_[indexSel_];
    return true;
  }
  if (k == keys::kUp)
    indexSel_--;
  else if (k == keys::kDown)
    indexSel_++;
  else if (k == keys::kPgUp)
    indexSel_ -= rows;
  else if (k == keys::kPgDn)
    indexSel_ += rows;
  else if (k == keys::kHome)
    indexSel_ = 0;
  else if (k == keys::kEnd)
    indexSel_ = n - 1;
  else if (k == keys::AltF(1) && !history_.empty()) {
    ShowPreviousTopic();
    return false;
  }
  indexSel_ = std::clamp(indexSel_, 0, std::max(0, n - 1));
  Draw();
  return false;
}

void HelpWindow::HandleTopicKey(KeyCode k) {
  if (k == keys::kTab || k == keys::kDown)
    SelectXref(1);
  else if (k == keys::kShiftTab || k == keys::kUp)
    SelectXref(-1);
  else if (k == keys::kEnter && xref_ >= 0) {
    FollowXref(xrefs_[xref_].topic);
    return;
  } else if (k == keys::F(1)) {
    history_.push_back(topic_);
    ShowIndex();
    return;
  } else if (k == keys::AltF(1) && !history_.empty()) {
    ShowPreviousTopic();
    return;
  } else if (k == keys::kPgDn && page_ + 1 < PageCount()) {
    ++page_;
    SelectFirstXrefOnPage();
  } else if (k == keys::kPgUp && page_ > 0) {
    --page_;
    SelectFirstXrefOnPage();
  } else if (k == keys::kRight) {
    hscroll_ += 1;
  } else if (k == keys::kLeft && hscroll_ > 0) {
    hscroll_ -= 1;
  } else if (k == keys::kHome) {
    page_ = 0;
    hscroll_ = 0;
  }
  Draw();
}

void HelpWindow::FollowXref(int topic) {
  history_.push_back(topic_);
  ShowTopic(topic);
}

void HelpWindow::ShowPreviousTopic() {
  int t = history_.back();
  history_.pop_back();
  ShowTopic(t);
}

// Tab and Shift-Tab go round all references, turning the page with them.
void HelpWindow::SelectXref(int step) {
  int n = static_cast<int>(xrefs_.size());
  if (n == 0) return;
  int i = (xref_ + step + n) % n;
  if (i < 0) i = 0;
  xref_ = i;
  page_ = xrefs_[i].page;
}

void HelpWindow::SelectFirstXrefOnPage() {
  xref_ = -1;
  for (size_t i = 0; i < xrefs_.size(); ++i)
    if (xrefs_[i].page == page_) {
      xref_ = static_cast<int>(i);
      return;
    }
}

}  // namespace platform::textui
