// Framed windows, text output, the status line window, entry screens, pick
// lists and the help window.
#include "platform/textui/windows.h"

#include <algorithm>
#include <cctype>

namespace platform::textui {

// ---- Text output --------------------------------------------------------------------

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

// ---- Framed window -----------------------------------------------------------------------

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

// ---- Status line window ------------------------------------------------------------------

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

// ---- Key table ------------------------------------------------------------------------------

void KeyTable::AddKey(KeyCode key, int command) {
  Remove(key);
  entries_.push_back({key, false, 0, command});
}

void KeyTable::AddChar(uint8_t ch, int command) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [ch](const Entry& e) { return e.byChar && e.key == ch; }),
                 entries_.end());
  entries_.push_back({ch, true, 0, command});
}

void KeyTable::AddSequence(KeyCode first, KeyCode second, int command) {
  entries_.push_back({first, false, second, command});
}

void KeyTable::Remove(KeyCode key) {
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(),
                     [key](const Entry& e) { return !e.byChar && !e.second && e.key == key; }),
      entries_.end());
}

int KeyTable::Lookup(KeyCode key, bool& pending) {
  pending = false;
  if (first_) {
    KeyCode first = first_;
    first_ = 0;
    uint8_t ch = CharOf(key);
    uint8_t up = ch >= 'a' && ch <= 'z' ? ch - 32 : ch;
    for (const auto& e : entries_) {
      if (!e.second || e.key != first) continue;
      uint8_t sc = CharOf(e.second);
      // The second key counts as typed with or without Ctrl, in either case.
      if (key == e.second || (sc && (up == sc || (ch >= 1 && ch <= 26 && ch + '@' == sc))))
        return e.command;
    }
    return cc::kNone;
  }
  for (const auto& e : entries_)
    if (e.second && e.key == key) {
      first_ = key;
      pending = true;
      return cc::kNone;
    }
  for (const auto& e : entries_)
    if (!e.second && !e.byChar && e.key == key) return e.command;
  for (const auto& e : entries_)
    if (e.byChar && CharOf(key) == e.key && CharOf(key) != 0) return e.command;
  if (CharOf(key) >= 0x20 && keys::AltLetter(key) == 0) return cc::kChar;
  return cc::kNone;
}

KeyTable KeyTable::Standard() {
  KeyTable t;
  struct K {
    KeyCode key;
    int cmd;
  };
  const K table[] = {
      {keys::kEnter, cc::kSelect},
      {keys::kEsc, cc::kQuit},
      {keys::kLeft, cc::kLeft},
      {keys::kRight, cc::kRight},
      {keys::kUp, cc::kUp},
      {keys::kDown, cc::kDown},
      {keys::kHome, cc::kHome},
      {keys::kEnd, cc::kEnd},
      {keys::kCtrlLeft, cc::kWordLeft},
      {keys::kCtrlRight, cc::kWordRight},
      {keys::kPgUp, cc::kPageUp},
      {keys::kPgDn, cc::kPageDown},
      {keys::kBack, cc::kBack},
      {keys::kIns, cc::kIns},
      {keys::kDel, cc::kDel},
      {keys::Ctrl('G'), cc::kDel},
      {keys::kCtrlEnd, cc::kDelEol},
      {keys::kCtrlHome, cc::kDelBol},
      {keys::Ctrl('Y'), cc::kDelLine},
      {keys::Ctrl('T'), cc::kDelWord},
      {keys::F(1), cc::kHelp},
      {keys::kTab, cc::kNextField},
      {keys::kShiftTab, cc::kPrevField},
      {keys::kCtrlPgUp, cc::kFirstField},
      {keys::kCtrlPgDn, cc::kLastField},
      {keys::kCtrlEnter, cc::kDone},
  };
  for (const auto& k : table) t.AddKey(k.key, k.cmd);
  t.AddSequence(keys::Ctrl('K'), keys::Char('D'), cc::kDone);
  t.AddSequence(keys::Ctrl('K'), keys::Char('Q'), cc::kDone);
  return t;
}

KeyTable& EntryKeys() {
  static KeyTable table = KeyTable::Standard();
  return table;
}

namespace {
HelpRoutine& HelpSlot() {
  static HelpRoutine routine;
  return routine;
}
}  // namespace

void SetHelpRoutine(HelpRoutine routine) {
  HelpSlot() = std::move(routine);
}
const HelpRoutine& GetHelpRoutine() {
  return HelpSlot();
}

namespace {
bool gMouseInput = true;
}  // namespace

void SetMouseInput(bool on) {
  gMouseInput = on;
}
bool MouseInput() {
  return gMouseInput;
}

bool ReadInput(Display& d, Event& ev) {
  for (;;) {
    d.Flush();
    if (!d.Wait(ev, -1)) {
      if (d.InputClosed()) return false;
      continue;
    }
    if (ev.what == evKeyDown || (ev.what == evMouseDown && gMouseInput)) return true;
  }
}

// ---- Entry screen --------------------------------------------------------------------------

EntryScreen::EntryScreen(Display& d, const Rect& interior, const ColorSet& colors,
                         std::string title, FrameStyle style)
    : FramedWindow(d, interior, colors, std::move(title), style), keys_(EntryKeys()) {}

int EntryScreen::AddField(std::string prompt, int promptRow, int promptCol, std::string* value,
                          int row, int col, int width, int maxLength, std::string picture,
                          int helpTopic) {
  EntryField f;
  f.prompt = std::move(prompt);
  f.promptRow = promptRow;
  f.promptCol = promptCol;
  f.value = value;
  f.row = row;
  f.col = col;
  f.width = width;
  f.maxLength = maxLength;
  f.picture = picture.empty() ? "X" : std::move(picture);
  f.helpTopic = helpTopic;
  if (value && static_cast<int>(value->size()) > maxLength) value->resize(maxLength);
  fields_.push_back(std::move(f));
  return static_cast<int>(fields_.size()) - 1;
}

int EntryScreen::AddPickField(std::string prompt, int promptRow, int promptCol, std::string* value,
                              int row, int col, int width, const Rect& pickInterior,
                              std::vector<std::string> items, int itemWidth, int helpTopic) {
  int i = AddField(std::move(prompt), promptRow, promptCol, value, row, col, width, width, "X",
                   helpTopic);
  EntryField& f = fields_[i];
  f.isPick = true;
  f.pickInterior = pickInterior;
  f.pickItems = std::move(items);
  f.pickItemWidth = itemWidth;
  return i;
}

void EntryScreen::AddText(int row, int col, std::string text, int role) {
  texts_.push_back({row, col, std::move(text), role});
}

void EntryScreen::Draw() {
  FramedWindow::Draw();
  Screen& s = d_.GetScreen();
  for (const auto& t : texts_) {
    Point p = At(t.row, t.col);
    s.Text(p.x, p.y, t.text, Attr(t.role));
  }
  for (int i = 0; i < FieldCount(); ++i) DrawField(i);
  if (onDraw) onDraw(*this);
}

void EntryScreen::DrawField(int i) {
  const EntryField& f = fields_[i];
  Screen& s = d_.GetScreen();
  s.SetClip(s.Bounds());
  bool cur = i == current_;
  int promptRole = f.isProtected ? cs::kProPrompt : cur ? cs::kSelPrompt : cs::kPrompt;
  int fieldRole = f.isProtected ? cs::kProField : cur ? cs::kSelField : cs::kField;
  int own = cur ? f.currentColorPair : f.colorPair;
  if (own >= 0 && own < 31) promptRole = fieldRole = own;
  if (!f.prompt.empty()) {
    Point p = At(f.promptRow, f.promptCol);
    s.Text(p.x, p.y, f.prompt, Attr(promptRole));
  }
  std::string v = f.value ? *f.value : std::string();
  int first = cur ? std::max(0, pos_ - f.width + 1) : 0;
  std::string shown = v.substr(std::min<size_t>(first, v.size()), f.width);
  shown.resize(f.width, ' ');
  Point p = At(f.row, f.col);
  s.Text(p.x, p.y, shown, Attr(fieldRole));
  if (cur) d_.SetCursor({p.x + pos_ - first, p.y}, !f.isPick && !f.isProtected);
  d_.dirty = true;
}

void EntryScreen::SetCurrentField(int i) {
  if (fields_.empty()) return;
  i = std::clamp(i, 0, FieldCount() - 1);
  int old = current_;
  current_ = i;
  pos_ = fields_[i].value && !fields_[i].isPick ? static_cast<int>(fields_[i].value->size()) : 0;
  pos_ = std::min(pos_, std::max(0, fields_[i].maxLength - 1 + 1));
  if (old >= 0 && old < FieldCount()) DrawField(old);
  DrawField(current_);
  if (onDraw) onDraw(*this);
  if (onFocus) onFocus(*this, current_);
}

int EntryScreen::FieldAt(Point p) const {
  for (int i = 0; i < FieldCount(); ++i) {
    const EntryField& f = fields_[i];
    Point a = At(f.row, f.col);
    if (p.y == a.y && p.x >= a.x && p.x < a.x + f.width) return i;
  }
  return -1;
}

bool EntryScreen::Fits(const EntryField& f, int pos, uint8_t ch) const {
  char pic = f.picture.size() == 1                      ? f.picture[0]
             : pos < static_cast<int>(f.picture.size()) ? f.picture[pos]
                                                        : 'X';
  switch (pic) {
    case '9':
      return std::isdigit(ch);
    case '#':
      return std::isdigit(ch) || ch == '-' || ch == '+' || ch == '.' || ch == ' ';
    case 'A':
      return std::isalpha(ch) || ch == ' ';
    default:
      return true;
  }
}

void EntryScreen::Edit(int command) {
  EntryField& f = fields_[current_];
  if (!f.value) return;
  std::string& v = *f.value;
  int len = static_cast<int>(v.size());
  bool changed = false;
  switch (command) {
    case cc::kLeft:
      pos_ = std::max(0, pos_ - 1);
      break;
    case cc::kRight:
      pos_ = std::min(len, pos_ + 1);
      break;
    case cc::kHome:
      pos_ = 0;
      break;
    case cc::kEnd:
      pos_ = len;
      break;
    case cc::kWordLeft:
      while (pos_ > 0 && v[pos_ - 1] == ' ') --pos_;
      while (pos_ > 0 && v[pos_ - 1] != ' ') --pos_;
      break;
    case cc::kWordRight:
      while (pos_ < len && v[pos_] != ' ') ++pos_;
      while (pos_ < len && v[pos_] == ' ') ++pos_;
      break;
    case cc::kIns:
      insert_ = !insert_;
      break;
    case cc::kBack:
      if (f.isProtected || pos_ == 0) break;
      v.erase(--pos_, 1);
      changed = true;
      break;
    case cc::kDel:
      if (f.isProtected || pos_ >= len) break;
      v.erase(pos_, 1);
      changed = true;
      break;
    case cc::kDelEol:
      if (f.isProtected) break;
      v.resize(pos_);
      changed = true;
      break;
    case cc::kDelBol:
      if (f.isProtected) break;
      v.erase(0, pos_);
      pos_ = 0;
      changed = true;
      break;
    case cc::kDelLine:
      if (f.isProtected) break;
      v.clear();
      pos_ = 0;
      changed = true;
      break;
    case cc::kDelWord: {
      if (f.isProtected) break;
      int e = pos_;
      while (e < len && v[e] != ' ') ++e;
      while (e < len && v[e] == ' ') ++e;
      v.erase(pos_, e - pos_);
      changed = true;
      break;
    }
    case cc::kChar: {
      uint8_t ch = LastChar();
      if (f.isProtected || f.isPick || !Fits(f, pos_, ch)) break;
      char pic = f.picture.size() == 1                       ? f.picture[0]
                 : pos_ < static_cast<int>(f.picture.size()) ? f.picture[pos_]
                                                             : 'X';
      if (pic == '!') ch = static_cast<uint8_t>(std::toupper(ch));
      if (insert_ || pos_ >= len) {
        if (len >= f.maxLength) break;
        v.insert(v.begin() + pos_, static_cast<char>(ch));
      } else {
        v[pos_] = static_cast<char>(ch);
      }
      ++pos_;
      changed = true;
      break;
    }
  }
  if (changed) {
    modified = true;
    if (onEdit) onEdit(*this, current_);
  }
  DrawField(current_);
  if (onDraw) onDraw(*this);
}

void EntryScreen::RunPick() {
  EntryField& f = fields_[current_];
  PickList pl(d_, f.pickInterior, colors_, f.pickItems, f.pickItemWidth);
  pl.helpTopic = f.helpTopic;
  pl.help = help;
  int initial = 0;
  for (size_t i = 0; f.value && i < f.pickItems.size(); ++i)
    if (f.pickItems[i] == *f.value) initial = static_cast<int>(i);
  int r = pl.Run(initial);
  if (r >= 0 && f.value) {
    *f.value = f.pickItems[r].substr(0, f.maxLength);
    modified = true;
    if (onEdit) onEdit(*this, current_);
  }
  DrawField(current_);
  if (onDraw) onDraw(*this);
}

int EntryScreen::Process() {
  if (!IsOpen())
    Open();
  else
    Draw();
  if (!fields_.empty()) SetCurrentField(current_);
  for (;;) {
    if (!fields_.empty()) DrawField(current_);
    Event ev;
    if (!ReadInput(d_, ev)) return cc::kQuit;
    int cmd;
    if (ev.what == evMouseDown) {
      lastClick_ = ev.mouse.where;
      cmd = cc::kMouse;
    } else {
      lastKey_ = ev.key;
      bool pending;
      cmd = keys_.Lookup(ev.key, pending);
      if (pending) continue;
    }
    if (commandFilter) cmd = commandFilter(*this, cmd);
    if (cmd == cc::kNone) continue;
    if (fields_.empty() && cmd != cc::kHelp) return cmd;
    switch (cmd) {
      case cc::kChar:
      case cc::kLeft:
      case cc::kRight:
      case cc::kHome:
      case cc::kEnd:
      case cc::kWordLeft:
      case cc::kWordRight:
      case cc::kBack:
      case cc::kIns:
      case cc::kDel:
      case cc::kDelEol:
      case cc::kDelBol:
      case cc::kDelLine:
      case cc::kDelWord:
        Edit(cmd);
        break;
      case cc::kSelect:
        if (fields_[current_].isPick)
          RunPick();
        else
          SetCurrentField((current_ + 1) % FieldCount());
        break;
      case cc::kNextField:
      case cc::kDown:
        SetCurrentField((current_ + 1) % FieldCount());
        break;
      case cc::kPrevField:
      case cc::kUp:
        SetCurrentField((current_ + FieldCount() - 1) % FieldCount());
        break;
      case cc::kFirstField:
      case cc::kPageUp:
        SetCurrentField(0);
        break;
      case cc::kLastField:
      case cc::kPageDown:
        SetCurrentField(FieldCount() - 1);
        break;
      case cc::kHelp: {
        const HelpRoutine& h = help ? help : GetHelpRoutine();
        if (!h) return cmd;
        h(fields_.empty() ? 0 : fields_[current_].helpTopic);
        Draw();
        break;
      }
      case cc::kMouse: {
        int f = FieldAt(lastClick_);
        if (f < 0) return cmd;
        SetCurrentField(f);
        Point a = At(fields_[f].row, fields_[f].col);
        if (fields_[f].value && !fields_[f].isPick)
          pos_ = std::min<int>(lastClick_.x - a.x, static_cast<int>(fields_[f].value->size()));
        if (fields_[f].isPick && ev.mouse.doubleClick) RunPick();
        break;
      }
      default:
        return cmd;
    }
  }
}

// ---- Pick list ---------------------------------------------------------------------------------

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
    int h = std::max(1, interior_.Height());
    if (ev.what == evMouseDown) {
      Point p = ev.mouse.where;
      if (interior_.Contains(p)) {
        int i = top_ + p.y - interior_.a.y;
        if (i < static_cast<int>(items_.size())) {
          bool again = i == sel_;
          Move(i);
          if (again || ev.mouse.doubleClick) {
            lastCommand_ = cc::kSelect;
            result = sel_;
            break;
          }
        }
      } else if (ev.mouse.buttons & mbRight) {
        lastCommand_ = cc::kQuit;
        break;
      }
      continue;
    }
    KeyCode k = ev.key;
    if (keyHook && keyHook(*this, k)) continue;
    if (k == keys::kEnter) {
      lastCommand_ = cc::kSelect;
      result = items_.empty() ? -1 : sel_;
      break;
    }
    if (k == keys::kEsc) {
      lastCommand_ = cc::kQuit;
      break;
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
      int n = static_cast<int>(items_.size());
      for (int step = 1; step <= n; ++step) {
        int i = (sel_ + step) % n;
        std::string t = items_[i];
        size_t f = t.find_first_not_of(' ');
        if (f != std::string::npos &&
            std::toupper(static_cast<unsigned char>(t[f])) == std::toupper(ch)) {
          Move(i);
          break;
        }
      }
    }
  }
  Close();
  return result;
}

// ---- Help window -------------------------------------------------------------------------------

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
  xref_ = -1;
  for (size_t i = 0; i < xrefs_.size(); ++i)
    if (xrefs_[i].page == 0) {
      xref_ = static_cast<int>(i);
      break;
    }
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
    int rows = interior_.Height();
    if (ev.what == evMouseDown) {
      Point p = ev.mouse.where;
      if (!interior_.Contains(p)) continue;
      if (showingIndex_) {
        int i = indexTop_ + p.y - interior_.a.y;
        if (i < static_cast<int>(index_.size())) {
          bool again = i == indexSel_;
          indexSel_ = i;
          Draw();
          if (again || ev.mouse.doubleClick) {
            chosen_ = index_[i];
            return cc::kSelect;
          }
        }
      } else {
        int col = p.x - interior_.a.x - 1 + hscroll_, row = p.y - interior_.a.y;
        for (size_t i = 0; i < xrefs_.size(); ++i) {
          const Xref& x = xrefs_[i];
          if (x.page == page_ && x.row == row && col >= x.col && col < x.col + x.length) {
            history_.push_back(topic_);
            ShowTopic(x.topic);
            break;
          }
        }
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
      int n = static_cast<int>(index_.size());
      if (k == keys::kEnter && n > 0) {
        chosen_ = index_[indexSel_];
        return cc::kSelect;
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
        int t = history_.back();
        history_.pop_back();
        ShowTopic(t);
        continue;
      }
      indexSel_ = std::clamp(indexSel_, 0, std::max(0, n - 1));
      Draw();
      continue;
    }
    auto selectOnPage = [&](int dir) {
      int n = static_cast<int>(xrefs_.size());
      if (n == 0) return;
      int i = xref_;
      for (int step = 0; step < n; ++step) {
        i = (i + dir + n) % n;
        if (i < 0) i = 0;
        xref_ = i;
        page_ = xrefs_[i].page;
        return;
      }
    };
    if (k == keys::kTab || k == keys::kDown)
      selectOnPage(1);
    else if (k == keys::kShiftTab || k == keys::kUp)
      selectOnPage(-1);
    else if (k == keys::kEnter && xref_ >= 0) {
      history_.push_back(topic_);
      ShowTopic(xrefs_[xref_].topic);
      continue;
    } else if (k == keys::F(1)) {
      history_.push_back(topic_);
      ShowIndex();
      continue;
    } else if (k == keys::AltF(1) && !history_.empty()) {
      int t = history_.back();
      history_.pop_back();
      ShowTopic(t);
      continue;
    } else if (k == keys::kPgDn && page_ + 1 < PageCount()) {
      ++page_;
      xref_ = -1;
      for (size_t i = 0; i < xrefs_.size(); ++i)
        if (xrefs_[i].page == page_) {
          xref_ = static_cast<int>(i);
          break;
        }
    } else if (k == keys::kPgUp && page_ > 0) {
      --page_;
      xref_ = -1;
      for (size_t i = 0; i < xrefs_.size(); ++i)
        if (xrefs_[i].page == page_) {
          xref_ = static_cast<int>(i);
          break;
        }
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
}

}  // namespace platform::textui
