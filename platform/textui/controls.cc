// Dialog controls.
#include "platform/textui/controls.h"

#include <algorithm>
#include <cstdio>

#include "platform/textui/application.h"

namespace platform::textui {

namespace {

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// True when the key is the control's hot letter: Alt+letter always, the
// plain letter only in the post-process phase (no focused control took it).
bool IsHotKey(const View& v, KeyCode key, uint8_t hot) {
  if (!hot) return false;
  if (char a = keys::AltLetter(key); a && static_cast<uint8_t>(a) == hot) return true;
  // A focused control that is itself the target takes its letter too.
  const Group* owner = v.Owner();
  if (!owner || CharOf(key) == 0 || Upper(CharOf(key)) != hot) return false;
  return owner->phase == Group::Phase::kPostProcess ||
         (owner->phase == Group::Phase::kFocused && owner->Current() == &v);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r' || c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

}  // namespace

// ---- Button -----------------------------------------------------------------------

Button::Button(const Rect& bounds, std::string title, uint16_t command, bool isDefault)
    : View(bounds), title_(std::move(title)), command_(command), default_(isDefault) {
  options |= ofSelectable | ofFirstClick | ofPostProcess;
  eventMask |= evBroadcast;
}

void Button::Draw(Canvas& c) {
  bool focused = IsFocused();
  bool showDefault = default_;
  if (Owner() && Owner()->Current() && Owner()->Current() != this &&
      dynamic_cast<Button*>(Owner()->Current()))
    showDefault = false;
  uint8_t a = Color(focused       ? role::kButtonSelected
                    : showDefault ? role::kButtonDefault
                                  : role::kButtonNormal);
  if (state & sfDisabled) a = Color(role::kButtonDisabled);
  uint8_t s = Color(role::kButtonShortcut);
  uint8_t shadow = Color(role::kButtonShadow);
  int w = Size().x - 1;
  c.Repeat(0, 0, ' ', w, a);
  int len = MarkedLength(title_);
  int x = std::max(0, (w - len) / 2);
  c.Marked(x, 0, title_, a, focused ? a : s);
  if (showDefault && !focused) {
    c.Put(0, 0, 0x10, a);
    c.Put(w - 1, 0, 0x11, a);
  }
  c.Put(w, 0, 0xDC, shadow);
  if (Size().y > 1) c.Repeat(1, 1, 0xDF, w, shadow);
}

void Button::Press() {
  if (Application* app = App())
    app->PutEvent(Event::Command(command_, reinterpret_cast<intptr_t>(this)));
}

void Button::HandleEvent(Event& ev) {
  if (ev.what == evMouseDown) {
    if (state & sfDisabled) return;
    View::HandleEvent(ev);
    Press();
    ev.Clear();
    return;
  }
  View::HandleEvent(ev);
  if (ev.what == evKeyDown) {
    bool focusedPhase = !Owner() || Owner()->phase == Group::Phase::kFocused;
    if ((focusedPhase && IsFocused() && (ev.key == keys::kSpace || ev.key == keys::kEnter)) ||
        IsHotKey(*this, ev.key, HotKeyOf(title_))) {
      Press();
      ev.Clear();
    }
  } else if (ev.what == evBroadcast && ev.command == cmDefault && default_ &&
             !(state & sfDisabled)) {
    Press();
    ev.Clear();
  }
}

// ---- Static texts --------------------------------------------------------------------

StaticText::StaticText(const Rect& bounds, std::string text)
    : View(bounds), text_(std::move(text)) {
  eventMask = 0;
}

void StaticText::Draw(Canvas& c) {
  uint8_t a = Color(role::kStaticText);
  int w = Size().x, h = Size().y;
  c.Fill(Extent(), ' ', a);
  int y = 0;
  for (std::string line : SplitLines(GetText())) {
    bool center = !line.empty() && line[0] == '\x03';
    if (center) line = line.substr(1);
    do {
      std::string part = line;
      if (static_cast<int>(part.size()) > w) {
        size_t cut = part.rfind(' ', w);
        if (cut == std::string::npos || cut == 0) cut = w;
        part = line.substr(0, cut);
        line = line.substr(std::min(line.size(), cut + (line[cut] == ' ' ? 1 : 0)));
      } else {
        line.clear();
      }
      if (y >= h) return;
      int x = center ? std::max(0, (w - static_cast<int>(part.size())) / 2) : 0;
      c.Text(x, y++, part, a);
    } while (!line.empty());
  }
}

std::string FormatParams(std::string_view f, const std::vector<ParamText::Param>& params) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    size_t j = i + 1;
    if (j < f.size() && f[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    bool left = false;
    int width = 0;
    if (j < f.size() && f[j] == '-') left = true, ++j;
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') width = width * 10 + (f[j++] - '0');
    while (j < f.size() && f[j] == 'l') ++j;
    if (j >= f.size()) break;
    char conv = f[j];
    std::string value;
    if (next < params.size()) {
      const auto& p = params[next++];
      int64_t n = 0;
      bool isNumber = true;
      if (auto* a = std::get_if<const int32_t*>(&p))
        n = *a ? **a : 0;
      else if (auto* b = std::get_if<const int64_t*>(&p))
        n = *b ? **b : 0;
      else if (auto* d = std::get_if<int64_t>(&p))
        n = *d;
      else {
        isNumber = false;
        if (auto* s = std::get_if<const std::string*>(&p))
          value = *s ? **s : "";
        else
          value = std::get<std::string>(p);
      }
      if (conv == 'c' && isNumber)
        value = std::string(1, static_cast<char>(n));
      else if (isNumber)
        value = std::to_string(n);
    }
    if (static_cast<int>(value.size()) < width)
      value = left ? value + std::string(width - value.size(), ' ')
                   : std::string(width - value.size(), ' ') + value;
    out += value;
    i = j;
  }
  return out;
}

ParamText::ParamText(const Rect& bounds, std::string format, std::vector<Param> params)
    : StaticText(bounds, ""), format_(std::move(format)), params_(std::move(params)) {}

std::string ParamText::GetText() const {
  return FormatParams(format_, params_);
}

Label::Label(const Rect& bounds, std::string text, View* link)
    : StaticText(bounds, text), text_(std::move(text)), link_(link) {
  options |= ofPostProcess;
  eventMask = evMouseDown | evKeyDown | evBroadcast;
}

void Label::Draw(Canvas& c) {
  bool sel = link_ && link_->IsFocused();
  uint8_t a = Color(sel ? role::kLabelSelected : role::kLabelNormal);
  c.Fill(Extent(), ' ', a);
  c.Marked(1, 0, text_, a, Color(role::kLabelShortcut));
}

void Label::HandleEvent(Event& ev) {
  if (!link_) return;
  if ((ev.what == evMouseDown) ||
      (ev.what == evKeyDown && IsHotKey(*this, ev.key, HotKeyOf(text_)))) {
    link_->Select();
    ev.Clear();
  }
}

// ---- Input line ------------------------------------------------------------------------

InputLine::InputLine(const Rect& bounds, int maxLength)
    : View(bounds), maxLength_(std::max(0, maxLength)) {
  options |= ofSelectable | ofFirstClick;
  state |= sfCursorVis;
}

void InputLine::SetValue(const DataValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) SetText(*s);
}

void InputLine::SetText(std::string t) {
  if (static_cast<int>(t.size()) > maxLength_) t.resize(maxLength_);
  text_ = std::move(t);
  pos_ = static_cast<int>(text_.size());
  first_ = 0;
  selectAll_ = IsFocused() && !text_.empty();
  Clamp();
  DrawView();
}

void InputLine::FocusChanged(bool focused) {
  selectAll_ = focused && !text_.empty();
  if (focused) {
    pos_ = static_cast<int>(text_.size());
    Clamp();
  }
  DrawView();
}

void InputLine::Clamp() {
  int w = Size().x - 2;
  if (w < 1) w = 1;
  const int length = static_cast<int>(text_.size());
  pos_ = std::clamp(pos_, 0, length);
  if (pos_ < first_) first_ = pos_;
  // At the end of the text the cursor may stand in the right arrow's cell,
  // since nothing lies beyond it to point at: a text as long as the line is
  // wide shows whole, its first character too.
  const int room = pos_ == length ? w : w - 1;
  if (pos_ - first_ > room) first_ = pos_ - room;
  first_ = std::max(0, first_);
  cursor = {pos_ - first_ + 1, 0};
}

void InputLine::Draw(Canvas& c) {
  bool focused = IsFocused();
  uint8_t a = Color(focused ? role::kInputSelected : role::kInputNormal);
  uint8_t arrows = Color(role::kInputArrows);
  int w = Size().x;
  c.Repeat(0, 0, ' ', w, a);
  std::string shown = text_.substr(std::min<size_t>(first_, text_.size()), w - 2);
  c.Text(1, 0, shown, selectAll_ && focused ? Color(role::kListFocused) : a);
  if (first_ > 0) c.Put(0, 0, 0x11, arrows);
  if (static_cast<int>(text_.size()) - first_ > w - 2) c.Put(w - 1, 0, 0x10, arrows);
}

void InputLine::HandleEvent(Event& ev) {
  View::HandleEvent(ev);
  if (ev.what == evMouseDown) {
    Point p = ToLocal(ev.mouse.where);
    selectAll_ = false;
    pos_ = first_ + p.x - 1;
    Clamp();
    DrawView();
    ev.Clear();
    return;
  }
  if (ev.what != evKeyDown || !IsFocused()) return;
  if (Owner() && Owner()->phase != Group::Phase::kFocused) return;
  KeyCode k = ev.key;
  uint8_t ch = CharOf(k);
  bool handled = true;
  if (k == keys::kLeft)
    pos_--, selectAll_ = false;
  else if (k == keys::kRight)
    pos_++, selectAll_ = false;
  else if (k == keys::kHome)
    pos_ = 0, selectAll_ = false;
  else if (k == keys::kEnd)
    pos_ = static_cast<int>(text_.size()), selectAll_ = false;
  else if (k == keys::kIns)
    insert_ = !insert_;
  else if (k == keys::kBack) {
    if (selectAll_) {
      text_.clear();
      pos_ = 0;
    } else if (pos_ > 0) {
      text_.erase(pos_ - 1, 1);
      --pos_;
    }
    selectAll_ = false;
  } else if (k == keys::kDel || k == keys::Ctrl('G')) {
    if (selectAll_) {
      text_.clear();
      pos_ = 0;
    } else if (pos_ < static_cast<int>(text_.size())) {
      text_.erase(pos_, 1);
    }
    selectAll_ = false;
  } else if (k == keys::Ctrl('Y')) {
    text_.clear();
    pos_ = 0;
    selectAll_ = false;
  } else if (ch >= 0x20 && keys::AltLetter(k) == 0) {
    if (selectAll_) {
      text_.clear();
      pos_ = 0;
      selectAll_ = false;
    }
    if (insert_ || pos_ >= static_cast<int>(text_.size())) {
      if (static_cast<int>(text_.size()) < maxLength_) {
        text_.insert(text_.begin() + pos_, static_cast<char>(ch));
        ++pos_;
      }
    } else {
      text_[pos_++] = static_cast<char>(ch);
    }
  } else {
    handled = false;
  }
  if (handled) {
    Clamp();
    DrawView();
    ev.Clear();
  }
}

// ---- Scroll bar --------------------------------------------------------------------------

ScrollBar::ScrollBar(const Rect& bounds) : View(bounds) {}

void ScrollBar::SetParams(int value, int min, int max, int pageStep, int arrowStep) {
  min_ = min;
  max_ = std::max(min, max);
  page_ = std::max(1, pageStep);
  arrow_ = std::max(1, arrowStep);
  value_ = std::clamp(value, min_, max_);
  DrawView();
}

void ScrollBar::SetValue(int v) {
  int nv = std::clamp(v, min_, max_);
  if (nv == value_) return;
  value_ = nv;
  DrawView();
  if (Owner()) {
    Event e = Event::Command(cmScrollBarChanged, reinterpret_cast<intptr_t>(this), evBroadcast);
    Owner()->HandleEvent(e);
  }
}

void ScrollBar::Draw(Canvas& c) {
  uint8_t page = Color(role::kScrollPage), ctl = Color(role::kScrollControls);
  int len = Length();
  bool v = Vertical();
  auto put = [&](int i, uint8_t ch, uint8_t a) { v ? c.Put(0, i, ch, a) : c.Put(i, 0, ch, a); };
  for (int i = 1; i < len - 1; ++i) put(i, 0xB1, page);
  put(0, v ? 0x1E : 0x11, ctl);
  put(len - 1, v ? 0x1F : 0x10, ctl);
  if (len > 2) {
    int span = len - 3;
    int thumb = max_ > min_ ? 1 + (value_ - min_) * span / (max_ - min_) : 1;
    put(thumb, 0xFE, ctl);
  }
}

void ScrollBar::HandleEvent(Event& ev) {
  if (ev.what != evMouseDown) return;
  Point p = ToLocal(ev.mouse.where);
  int i = Vertical() ? p.y : p.x;
  int len = Length();
  int span = std::max(1, len - 3);
  int thumb = max_ > min_ ? 1 + (value_ - min_) * span / (max_ - min_) : 1;
  if (i == 0)
    SetValue(value_ - arrow_);
  else if (i == len - 1)
    SetValue(value_ + arrow_);
  else if (i < thumb)
    SetValue(value_ - page_);
  else if (i > thumb)
    SetValue(value_ + page_);
  ev.Clear();
}

// ---- List box ------------------------------------------------------------------------------

ListBox::ListBox(const Rect& bounds, ScrollBar* vScroll) : View(bounds), vScroll_(vScroll) {
  options |= ofSelectable | ofFirstClick;
  eventMask |= evBroadcast;
}

void ListBox::SetValue(const DataValue& v) {
  if (auto* d = std::get_if<ListBoxData>(&v)) {
    NewList(d->list);
    FocusItem(d->selection);
  }
}

void ListBox::NewList(ListSource* list) {
  list_ = list;
  range_ = list ? list->Count() : 0;
  focused_ = 0;
  top_ = 0;
  UpdateScroll();
  DrawView();
}

void ListBox::SetRange(int range) {
  range_ = std::max(0, range);
  if (focused_ >= range_) focused_ = std::max(0, range_ - 1);
  if (top_ > focused_) top_ = focused_;
  UpdateScroll();
  DrawView();
}

void ListBox::FocusItem(int index) {
  if (range_ <= 0) {
    focused_ = 0;
    top_ = 0;
  } else {
    focused_ = std::clamp(index, 0, range_ - 1);
    int h = std::max(1, Size().y);
    if (focused_ < top_) top_ = focused_;
    if (focused_ >= top_ + h) top_ = focused_ - h + 1;
  }
  UpdateScroll();
  DrawView();
  if (Owner()) {
    Event e = Event::Command(cmFileFocused, reinterpret_cast<intptr_t>(this), evBroadcast);
    Owner()->HandleEvent(e);
  }
}

void ListBox::UpdateScroll() {
  if (vScroll_)
    vScroll_->SetParams(focused_, 0, std::max(0, range_ - 1), std::max(1, Size().y - 1), 1);
}

void ListBox::Draw(Canvas& c) {
  bool active = IsFocused();
  uint8_t normal = Color(role::kListNormal);
  uint8_t hi = Color(active ? role::kListFocused : role::kListSelected);
  int w = Size().x, h = Size().y;
  for (int y = 0; y < h; ++y) {
    int i = top_ + y;
    bool isFocus = i == focused_ && range_ > 0;
    uint8_t a = isFocus ? hi : normal;
    c.Repeat(0, y, ' ', w, a);
    if (i < range_ && list_) c.Text(1, y, list_->Text(i, w - 1), a);
  }
  if (active && range_ > 0) {
    cursor = {0, focused_ - top_};
  }
}

void ListBox::HandleEvent(Event& ev) {
  View::HandleEvent(ev);
  if (ev.what == evMouseDown) {
    Point p = ToLocal(ev.mouse.where);
    int i = top_ + p.y;
    if (i < range_) {
      FocusItem(i);
      if (ev.mouse.doubleClick) {
        if (Owner()) {
          Event b =
              Event::Command(cmListItemSelected, reinterpret_cast<intptr_t>(this), evBroadcast);
          Owner()->HandleEvent(b);
        }
        if (doubleClickCommand && App()) App()->PutEvent(Event::Command(doubleClickCommand));
      }
    }
    ev.Clear();
    return;
  }
  if (ev.what == evBroadcast && ev.command == cmScrollBarChanged && vScroll_ &&
      ev.infoPtr() == vScroll_) {
    FocusItem(vScroll_->Value());
    return;
  }
  if (ev.what != evKeyDown || !IsFocused()) return;
  if (Owner() && Owner()->phase != Group::Phase::kFocused) return;
  int h = std::max(1, Size().y);
  KeyCode k = ev.key;
  int f = focused_;
  if (k == keys::kUp)
    f--;
  else if (k == keys::kDown)
    f++;
  else if (k == keys::kPgUp)
    f -= h - 1;
  else if (k == keys::kPgDn)
    f += h - 1;
  else if (k == keys::kHome)
    f = top_;
  else if (k == keys::kEnd)
    f = top_ + h - 1;
  else if (k == keys::kCtrlPgUp)
    f = 0;
  else if (k == keys::kCtrlPgDn)
    f = range_ - 1;
  else if (k == keys::kSpace && range_ > 0) {
    if (Owner()) {
      Event b = Event::Command(cmListItemSelected, reinterpret_cast<intptr_t>(this), evBroadcast);
      Owner()->HandleEvent(b);
    }
    ev.Clear();
    return;
  } else {
    return;
  }
  FocusItem(f);
  ev.Clear();
}

// ---- History --------------------------------------------------------------------------------

namespace {
std::map<int, std::vector<std::string>>& Histories() {
  static std::map<int, std::vector<std::string>> h;
  return h;
}

// The drop-down list of a history: a small framed list run modally.
class HistoryWindow : public Window {
 public:
  HistoryWindow(const Rect& r, std::vector<std::string> items)
      : Window(r, "", WindowKind::kCyan), list_(std::move(items)) {
    closeIcon = false;
    frameStyle = FrameStyle::kSingle;
    auto sb = std::make_unique<ScrollBar>(Rect(r.Width() - 1, 1, r.Width(), r.Height() - 1));
    ScrollBar* s = Add(std::move(sb));
    box_ = Add(std::make_unique<ListBox>(Rect(1, 1, r.Width() - 1, r.Height() - 1), s));
    box_->NewList(&list_);
    box_->Select();
  }
  void HandleEvent(Event& ev) override {
    if (ev.what == evMouseDown && ev.mouse.doubleClick && box_->ContainsScreen(ev.mouse.where)) {
      box_->HandleEvent(ev);
      EndModal(cmOK);
      return;
    }
    Window::HandleEvent(ev);
    if (ev.what == evKeyDown) {
      if (ev.key == keys::kEnter)
        EndModal(cmOK), ev.Clear();
      else if (ev.key == keys::kEsc)
        EndModal(cmCancel), ev.Clear();
    } else if (ev.what == evBroadcast && ev.command == cmListItemSelected) {
      EndModal(cmOK);
      ev.Clear();
    }
  }
  std::string Chosen() const {
    int i = box_->Focused();
    return i >= 0 ? list_.items[i] : std::string();
  }

 private:
  StringList list_;
  ListBox* box_;
};
}  // namespace

void AddHistory(int id, const std::string& text) {
  if (text.empty()) return;
  auto& v = Histories()[id];
  v.erase(std::remove(v.begin(), v.end(), text), v.end());
  v.insert(v.begin(), text);
  if (v.size() > 20) v.resize(20);
}

std::vector<std::string> HistoryOf(int id) {
  auto it = Histories().find(id);
  return it == Histories().end() ? std::vector<std::string>{} : it->second;
}

void ClearHistory() {
  Histories().clear();
}

History::History(const Rect& bounds, InputLine* link, int historyId)
    : View(bounds), link_(link), id_(historyId) {
  options |= ofPostProcess;
  eventMask |= evBroadcast;
}

void History::Draw(Canvas& c) {
  c.Put(0, 0, 0xDE, Color(role::kHistorySides));
  c.Put(1, 0, 0x19, Color(role::kHistoryArrow));
  c.Put(2, 0, 0xDD, Color(role::kHistorySides));
}

void History::Open() {
  Application* app = App();
  if (!app || !app->desktop || !link_) return;
  link_->Select();
  std::vector<std::string> items = HistoryOf(id_);
  if (items.empty()) return;
  Point at = link_->ToScreen({0, 1});
  Point d = app->desktop->ToLocal(at);
  int w = link_->Size().x + 2;
  int h = std::min<int>(static_cast<int>(items.size()) + 2, 9);
  auto win = std::make_unique<HistoryWindow>(Rect(d.x - 1, d.y, d.x - 1 + w, d.y + h), items);
  HistoryWindow* raw = win.get();
  std::string chosen;
  // Run here rather than through ExecView, which would destroy the window
  // before its choice is read.
  uint16_t r = cmCancel;
  {
    View* previous = app->desktop->Current();
    Group* g = app->desktop->Add(std::move(win));
    g->Select();
    r = g->Execute();
    chosen = raw->Chosen();
    app->desktop->Remove(g);
    if (previous) app->desktop->SetCurrent(previous);
  }
  link_->Select();
  if (r == cmOK) link_->SetText(chosen);
}

void History::HandleEvent(Event& ev) {
  if (ev.what == evMouseDown) {
    Open();
    ev.Clear();
  } else if (ev.what == evKeyDown && ev.key == keys::kDown && link_ && link_->IsFocused()) {
    Open();
    ev.Clear();
  } else if (ev.what == evBroadcast && ev.command == cmRecordHistory && link_) {
    AddHistory(id_, link_->Text());
  }
}

}  // namespace platform::textui
