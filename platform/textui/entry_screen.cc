// Entry screens: fields with prompts and pictures, editing, pick fields, and
// the key loop that returns the commands it does not handle.
#include "platform/textui/entry_screen.h"

#include <algorithm>
#include <cctype>

#include "platform/textui/pick_list.h"

namespace platform::textui {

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
  // A value as long as the field shows whole with the cursor at its end,
  // which stands in the cell after the field.
  const bool endOfFit = pos_ == static_cast<int>(v.size()) && pos_ <= f.width;
  int first = cur && !endOfFit ? std::max(0, pos_ - f.width + 1) : 0;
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

namespace {
// The picture character for a position: one character applies to every
// position, and positions past the picture take anything.
char PictureAt(const EntryField& f, int pos) {
  return f.picture.size() == 1                      ? f.picture[0]
         : pos < static_cast<int>(f.picture.size()) ? f.picture[pos]
                                                    : 'X';
}
}  // namespace

bool EntryScreen::Fits(const EntryField& f, int pos, uint8_t ch) const {
  switch (PictureAt(f, pos)) {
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
  bool changed = false;
  switch (command) {
    case cc::kChar:
      changed = TypeChar(f);
      break;
    case cc::kIns:
      insert_ = !insert_;
      break;
    case cc::kBack:
    case cc::kDel:
    case cc::kDelEol:
    case cc::kDelBol:
    case cc::kDelLine:
    case cc::kDelWord:
      changed = !f.isProtected && Delete(*f.value, command);
      break;
    default:
      MoveCursor(*f.value, command);
      break;
  }
  if (changed) {
    modified = true;
    if (onEdit) onEdit(*this, current_);
  }
  DrawField(current_);
  if (onDraw) onDraw(*this);
}

void EntryScreen::MoveCursor(const std::string& v, int command) {
  int len = static_cast<int>(v.size());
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
  }
}

bool EntryScreen::Delete(std::string& v, int command) {
  int len = static_cast<int>(v.size());
  switch (command) {
    case cc::kBack:
      if (pos_ == 0) return false;
      v.erase(--pos_, 1);
      return true;
    case cc::kDel:
      if (pos_ >= len) return false;
      v.erase(pos_, 1);
      return true;
    case cc::kDelEol:
      v.resize(pos_);
      return true;
    case cc::kDelBol:
      v.erase(0, pos_);
      pos_ = 0;
      return true;
    case cc::kDelLine:
      v.clear();
      pos_ = 0;
      return true;
    case cc::kDelWord: {
      int e = pos_;
      while (e < len && v[e] != ' ') ++e;
      while (e < len && v[e] == ' ') ++e;
      v.erase(pos_, e - pos_);
      return true;
    }
  }
  return false;
}

bool EntryScreen::TypeChar(EntryField& f) {
  std::string& v = *f.value;
  int len = static_cast<int>(v.size());
  uint8_t ch = LastChar();
  if (f.isProtected || f.isPick || !Fits(f, pos_, ch)) return false;
  if (PictureAt(f, pos_) == '!') ch = static_cast<uint8_t>(std::toupper(ch));
  if (insert_ || pos_ >= len) {
    if (len >= f.maxLength) return false;
    v.insert(v.begin() + pos_, static_cast<char>(ch));
  } else {
    v[pos_] = static_cast<char>(ch);
  }
  ++pos_;
  return true;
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
    int cmd = CommandOf(ev);
    if (cmd == cc::kNone) continue;
    if (fields_.empty() && cmd != cc::kHelp) return cmd;
    if (!HandleCommand(cmd, ev)) return cmd;
  }
}

int EntryScreen::CommandOf(const Event& ev) {
  int cmd;
  if (ev.what == evMouseDown) {
    lastClick_ = ev.mouse.where;
    cmd = cc::kMouse;
  } else {
    lastKey_ = ev.key;
    bool pending;
    cmd = keys_.Lookup(ev.key, pending);
    if (pending) return cc::kNone;
  }
  if (commandFilter) cmd = commandFilter(*this, cmd);
  return cmd;
}

bool EntryScreen::HandleCommand(int cmd, const Event& ev) {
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
      return true;
    case cc::kSelect:
      if (fields_[current_].isPick)
        RunPick();
      else
        SetCurrentField((current_ + 1) % FieldCount());
      return true;
    case cc::kNextField:
    case cc::kDown:
      SetCurrentField((current_ + 1) % FieldCount());
      return true;
    case cc::kPrevField:
    case cc::kUp:
      SetCurrentField((current_ + FieldCount() - 1) % FieldCount());
      return true;
    case cc::kFirstField:
    case cc::kPageUp:
      SetCurrentField(0);
      return true;
    case cc::kLastField:
    case cc::kPageDown:
      SetCurrentField(FieldCount() - 1);
      return true;
    case cc::kHelp:
      return ShowHelp();
    case cc::kMouse:
      return HandleClick(ev.mouse.doubleClick);
    default:
      return false;
  }
}

bool EntryScreen::ShowHelp() {
  const HelpRoutine& h = help ? help : GetHelpRoutine();
  if (!h) return false;
  h(fields_.empty() ? 0 : fields_[current_].helpTopic);
  Draw();
  return true;
}

bool EntryScreen::HandleClick(bool doubleClick) {
  int f = FieldAt(lastClick_);
  if (f < 0) return false;
  SetCurrentField(f);
  Point a = At(fields_[f].row, fields_[f].col);
  if (fields_[f].value && !fields_[f].isPick)
    pos_ = std::min<int>(lastClick_.x - a.x, static_cast<int>(fields_[f].value->size()));
  if (fields_[f].isPick && doubleClick) RunPick();
  return true;
}

}  // namespace platform::textui
