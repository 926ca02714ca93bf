// The installer's dialog layer: buttons on an entry screen, their key
// filter and layout, and the loop that runs a dialog to its result.
#include "installer/dialog.h"

#include "installer/screen_settings.h"

namespace installer {

namespace tui = platform::textui;
namespace cc = platform::textui::cc;

// A button's shadow: upper half blocks on the row below, a lower half block
// to its right.
constexpr uint8_t kShadowBelow = 223;
constexpr uint8_t kShadowRight = 220;

int ButtonKeyFilter(int command, uint8_t typed) {
  switch (command) {
    case cc::kChar:
      if (typed == 'Y' || typed == 'y') return kCmdDone;
      if (typed == 'N' || typed == 'n') return kCmdQuit;
      return kCmdPress;
    case kCmdEnter:
      return kCmdPress;
    case cc::kLeft:
    case cc::kWordLeft:
      return cc::kPrevField;
    case cc::kRight:
    case cc::kWordRight:
      return cc::kNextField;
    case cc::kDel:
    case cc::kDelEol:
    case cc::kDelBol:
    case cc::kDelLine:
    case cc::kDelWord:
      return kCmdClear;
    case kCmdQuit:
    case kCmdMouse:
    case cc::kUp:
    case cc::kDown:
    case cc::kPageUp:
    case cc::kPageDown:
    case cc::kNextField:
    case cc::kPrevField:
    case cc::kIndex:
    case cc::kPrevTopic:
    case kCmdPassedOn1:
    case kCmdPassedOn2:
      return command;
    default:
      if (command >= cc::kFirstField && command <= kCmdDone) return command;
      if (command >= cc::kUser) return command;
      return cc::kNone;
  }
}

int TopRowClickCommand(int column) {
  if (column < 1) return cc::kNone;
  if (column <= 19) return kCmdTopRow1;
  if (column <= 36) return kCmdTopRow2;
  if (column <= 49) return kCmdTopRow3;
  if (column <= 57) return kCmdTopRow4;
  if (column <= 67) return kCmdTopRow5;
  return cc::kNone;
}

std::array<ButtonPlace, 3> ButtonRowLayout(int width, int height,
                                           const std::array<std::string_view, 3>& labels) {
  std::array<int, 3> w{};
  for (size_t i = 0; i < labels.size(); ++i) w[i] = static_cast<int>(labels[i].size()) + 3;
  std::array<ButtonPlace, 3> places;
  if (width >= w[0] + w[1] + w[2]) {
    const int a = width - w[0] - w[1] - w[2];
    places[0] = {height - 1, a / 4 + 1};
    places[1] = {height - 1, w[0] + a / 2 + 1};
    places[2] = {height - 1, w[0] + w[1] + (3 * a) / 4 + 1};
  } else {
    for (int i = 0; i < 3; ++i) places[i] = {height - 5 + 2 * i, (width - w[i]) / 2 + 1};
  }
  return places;
}

Dialog::Dialog(InstallerUi& ui, DialogArea area, std::string title, int helpTopic)
    : ui_(ui),
      area_(area),
      title_(std::move(title)),
      helpTopic_(helpTopic),
      savedStatus_(ui.status().Text()) {}

Dialog::~Dialog() {
  if (screen_) screen_->Close();
  ui_.status().SetText(savedStatus_);
}

bool Dialog::IsButton(int field) const {
  for (const Button& b : buttons_) {
    if (b.field == field) return true;
  }
  return false;
}

void Dialog::NewScreen() {
  const int current = screen_ ? screen_->CurrentField() : 0;
  if (screen_) screen_->Close();
  const tui::Rect interior(area_.x1 - 1, area_.y1 - 1, area_.x2, area_.y2);
  screen_ = std::make_unique<tui::EntryScreen>(ui_.display(), interior, ui_.setB(), title_,
                                               tui::FrameStyle::kDouble);
  statusHelps_.clear();
  buttons_.clear();
  okButton_ = cancelButton_ = helpButton_ = -1;

  tui::EntryScreen& s = *screen_;
  s.commandFilter = [this](tui::EntryScreen& es, int command) {
    return IsButton(es.CurrentField()) ? ButtonKeyFilter(command, es.LastChar()) : command;
  };
  s.onFocus = [this](tui::EntryScreen&, int field) {
    if (field >= 0 && field < static_cast<int>(statusHelps_.size())) {
      ui_.status().SetText(statusHelps_[field]);
    }
  };
  s.onEdit = [this](tui::EntryScreen&, int) {
    changed_ = true;
    FieldHook();
  };
  s.onDraw = [this](tui::EntryScreen&) { DrawShadows(); };
  // F1 with no help routine in force must not end the dialog.
  s.help = [](int topic) {
    if (const tui::HelpRoutine& routine = tui::GetHelpRoutine()) routine(topic);
  };
  Build();
  s.Open();
  if (s.FieldCount() > 0) s.SetCurrentField(current);
}

int Dialog::AddTextField(std::string prompt, int row, int col, std::string* value, int fieldCol,
                         int width, int maxLength, std::string statusHelp, int helpTopic) {
  const int field = screen_->AddField(std::move(prompt), row, col, value, row, fieldCol, width,
                                      maxLength, "X", helpTopic);
  statusHelps_.resize(field + 1);
  statusHelps_[field] = std::move(statusHelp);
  return field;
}

int Dialog::AddPickField(std::string prompt, int row, int col, std::string* value, int fieldCol,
                         int width, const tui::Rect& pickInterior, std::vector<std::string> items,
                         int itemWidth, std::string statusHelp, int helpTopic) {
  const int field = screen_->AddPickField(std::move(prompt), row, col, value, row, fieldCol, width,
                                          pickInterior, std::move(items), itemWidth, helpTopic);
  statusHelps_.resize(field + 1);
  statusHelps_[field] = std::move(statusHelp);
  return field;
}

int Dialog::AddButton(std::string_view label, int row, int col, std::string statusHelp) {
  const int length = static_cast<int>(label.size());
  // No room to type into: the cursor then rests on the ">" instead of after
  // it, where a one-column field would scroll its mark out of sight.
  const int field = screen_->AddField(std::string(label), row, col, &buttonMark_, row, col + length,
                                      1, 0, "X", helpTopic_);
  buttonMark_ = ">";
  tui::EntryField& f = screen_->Field(field);
  f.colorPair = kButtonPair;
  f.currentColorPair = kButtonFocusPair;
  statusHelps_.resize(field + 1);
  statusHelps_[field] = std::move(statusHelp);
  buttons_.push_back({field, row, col, length});
  return field;
}

void Dialog::AddButtonRow(const std::array<std::string_view, 3>& labels,
                          const std::array<std::string, 3>& statusHelps) {
  const auto places = ButtonRowLayout(area_.Width(), area_.Height(), labels);
  std::array<int, 3> fields{};
  for (size_t i = 0; i < labels.size(); ++i) {
    fields[i] = AddButton(labels[i], places[i].row, places[i].col, statusHelps[i]);
  }
  SetButtons(fields[0], fields[1], fields[2]);
}

void Dialog::SetButtons(int ok, int cancel, int help) {
  okButton_ = ok;
  cancelButton_ = cancel;
  helpButton_ = help;
}

void Dialog::DrawShadows() {
  tui::Screen& s = ui_.display().GetScreen();
  s.SetClip(s.Bounds());
  const uint8_t attr = ui_.AttrB(kButtonShadowPair);
  for (const Button& b : buttons_) {
    const tui::Point at = screen_->At(b.row, b.col);
    s.Repeat(at.x + 1, at.y + 1, kShadowBelow, b.length + 1, attr);
    s.Put(at.x + b.length + 1, at.y, kShadowRight, attr);
  }
}

void Dialog::EndDialog(int command) {
  result_ = command;
  done_ = true;
}

void Dialog::ExitCommand(int command) {
  if ((command >= kCmdFirstUserKey && command <= kCmdLastUserKey) || command == kCmdSpare1 ||
      command == kCmdSpare2) {
    return;
  }
  EndDialog(command);
}

void Dialog::MouseClick() {
  const tui::Point click = screen_->LastClick();
  if (click.y != 0) return;
  const int command = TopRowClickCommand(click.x + 1);
  if (command != cc::kNone) EndDialog(command);
}

int Dialog::Run() {
  rebuild_ = true;
  done_ = false;
  while (!done_) {
    if (rebuild_) {
      NewScreen();
      rebuild_ = false;
    }
    FieldHook();
    const int command = screen_->Process();
    switch (command) {
      case kCmdClear:
        Clear(screen_->CurrentField());
        break;
      case kCmdPress:
        ButtonPressed(screen_->CurrentField());
        break;
      case kCmdMouse:
        MouseClick();
        break;
      default:
        ExitCommand(command);
        break;
    }
    // Input that has ended (a closed terminal) leaves the dialog as Esc would.
    if (!done_ && ui_.display().InputClosed()) EndDialog(kCmdQuit);
  }
  screen_->Close();
  return result_;
}

}  // namespace installer
