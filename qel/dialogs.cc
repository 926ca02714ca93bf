// The exchanger's dialogs on the windowing kit.
#include "qel/dialogs.h"

#include <algorithm>
#include <utility>

#include "qel/commands.h"
#include "qel/format_editor.h"

namespace qel {

namespace tu = platform::textui;

namespace {

constexpr int kButtonWidth = 12;
constexpr int kButtonHeight = 2;
constexpr int kButtonStep = 14;

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == kLineBreak)
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

int ShownLength(const std::string& line) {
  const bool centred = !line.empty() && line.front() == kCentre;
  return static_cast<int>(line.size()) - (centred ? 1 : 0);
}

// Breaks a line into pieces of at most `room` characters, at the last blank
// of a piece where there is one; each piece keeps the centring mark.
void BreakLine(const std::string& line, int room, std::vector<std::string>& out) {
  const bool centred = !line.empty() && line.front() == kCentre;
  std::string rest = centred ? line.substr(1) : line;
  const std::string mark = centred ? std::string(1, kCentre) : std::string();
  while (static_cast<int>(rest.size()) > room) {
    size_t cut = rest.rfind(' ', static_cast<size_t>(room));
    if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(room);
    out.push_back(mark + rest.substr(0, cut));
    rest.erase(0, cut);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  }
  out.push_back(mark + rest);
}

struct ButtonKind {
  unsigned flag;
  const char* title;
  uint16_t command;
};
constexpr ButtonKind kButtonKinds[] = {
    {kButtonYes, "~Y~es", tu::cmYes},
    {kButtonNo, "~N~o", tu::cmNo},
    {kButtonOk, "O~k~", tu::cmOK},
    {kButtonCancel, "Cancel", tu::cmCancel},
};

// Positions shared by the two list dialogs.
const tu::Rect kListOk(6, 16, 18, 18);
const tu::Rect kListCancel(21, 16, 33, 18);
const tu::Rect kListScroll(36, 2, 37, 15);
const tu::Rect kListBox(3, 2, 36, 15);

}  // namespace

MessageBoxLayout LayOutMessageBox(std::string_view text, int buttonCount, tu::Point desktopSize) {
  MessageBoxLayout box;
  std::vector<std::string> lines = SplitLines(text);
  int longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, ShownLength(line));
  box.width = longest + 6;
  if (box.width > desktopSize.x && desktopSize.x > 6 + kButtonStep) {
    box.width = desktopSize.x;
    std::vector<std::string> broken;
    for (const std::string& line : lines) BreakLine(line, box.width - 6, broken);
    lines = std::move(broken);
  }
  box.height = static_cast<int>(lines.size()) + 7;
  box.left = (desktopSize.x - box.width) / 2;
  box.top = (desktopSize.y - box.height) / 2;
  box.text = tu::Rect(3, 2, box.width - 2, box.height - 3);
  int x = (box.width - (kButtonStep * buttonCount - 2)) / 2;
  for (int i = 0; i < buttonCount; ++i, x += kButtonStep) {
    box.buttons.emplace_back(x, box.height - 3, x + kButtonWidth, box.height - 3 + kButtonHeight);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) box.shownText += kLineBreak;
    box.shownText += lines[i];
  }
  return box;
}

uint16_t RunMessageBox(tu::Application& app, std::string_view title, std::string_view text,
                       unsigned buttons) {
  int count = 0;
  for (const ButtonKind& kind : kButtonKinds) count += (buttons & kind.flag) ? 1 : 0;
  const tu::Point desktop = app.desktop ? app.desktop->Size() : app.Size();
  const MessageBoxLayout box = LayOutMessageBox(text, count, desktop);
  auto dialog =
      std::make_unique<tu::Dialog>(tu::Rect(0, 0, box.width, box.height), std::string(title));
  dialog->Add(std::make_unique<tu::StaticText>(box.text, box.shownText));
  int i = 0;
  for (const ButtonKind& kind : kButtonKinds) {
    if (!(buttons & kind.flag)) continue;
    tu::Button* button = dialog->Add(std::make_unique<tu::Button>(
        box.buttons[static_cast<size_t>(i)], kind.title, kind.command, i == 0));
    if (i == 0) button->Select();
    ++i;
  }
  return app.ExecDialog(std::move(dialog));
}

// ---- List dialogs ---------------------------------------------------------------

std::string ConversionTypeSource::Text(int index, int width) const {
  const ConversionType* type = list_.At(index);
  const std::string name = type ? type->Name() : std::string("NIL Pointer Assignment!");
  return name.substr(0, static_cast<size_t>(std::max(0, width)));
}

std::string FieldNameSource::Text(int index, int width) const {
  if (!names_ || !names_->Contains(index)) return {};
  return std::string(names_->At(index).substr(0, static_cast<size_t>(std::max(0, width))));
}

std::string FormatEntrySource::Text(int index, int width) const {
  if (index < 0 || index >= Count()) return {};
  return FieldDisplayName(names_, fields_[static_cast<size_t>(index)])
      .substr(0, static_cast<size_t>(std::max(0, width)));
}

std::unique_ptr<tu::Dialog> MakeListDialog(std::string title, bool focusList) {
  auto dialog = std::make_unique<tu::Dialog>(tu::Rect(0, 0, 40, 19), std::move(title));
  dialog->Add(std::make_unique<tu::Button>(kListOk, "O~k~", tu::cmOK, true));
  dialog->Add(std::make_unique<tu::Button>(kListCancel, "~C~ancel", tu::cmCancel));
  tu::ScrollBar* scroll = dialog->Add(std::make_unique<tu::ScrollBar>(kListScroll));
  tu::ListBox* list = dialog->Add(std::make_unique<tu::ListBox>(kListBox, scroll));
  list->doubleClickCommand = tu::cmOK;
  if (focusList) list->Select();
  return dialog;
}

namespace {

class TextKindSource : public tu::ListSource {
 public:
  int Count() const override { return 2; }
  std::string Text(int index, int width) const override {
    const std::string_view name = TextKindName(index == 1 ? TextKind::kCsv : TextKind::kDos);
    return std::string(name.substr(0, static_cast<size_t>(std::max(0, width))));
  }
};

// The encodings a CSV file is read in; the first tells UTF-8 from
// Windows-1252 by the file's bytes.
class EncodingSource : public tu::ListSource {
 public:
  int Count() const override { return static_cast<int>(CsvEncodings().size()); }
  std::string Text(int index, int width) const override {
    const CsvEncoding encoding = CsvEncodings()[static_cast<size_t>(index)];
    const std::string name = encoding == CsvEncoding::kDetect
                                 ? "Detect: UTF-8 or Windows-1252"
                                 : std::string(CsvEncodingName(encoding));
    return name.substr(0, static_cast<size_t>(std::max(0, width)));
  }
};

}  // namespace

bool RunCsvEncodingDialog(tu::Application& app, CsvEncoding& encoding) {
  EncodingSource source;
  const auto all = CsvEncodings();
  const int current = static_cast<int>(std::find(all.begin(), all.end(), encoding) - all.begin());
  tu::DataRecord record{tu::ListBoxData{&source, current}};
  if (app.ExecDialog(MakeListDialog("Select CSV Encoding", true), &record) != tu::cmOK)
    return false;
  const int chosen = record.Get<tu::ListBoxData>(0).selection;
  if (chosen >= 0 && chosen < source.Count()) encoding = all[static_cast<size_t>(chosen)];
  return true;
}

bool RunTextKindDialog(tu::Application& app, TextKind& kind) {
  TextKindSource source;
  tu::DataRecord record{tu::ListBoxData{&source, kind == TextKind::kCsv ? 1 : 0}};
  if (app.ExecDialog(MakeListDialog("Select Text Kind", true), &record) != tu::cmOK) return false;
  kind = record.Get<tu::ListBoxData>(0).selection == 1 ? TextKind::kCsv : TextKind::kDos;
  return true;
}

bool RunConversionTypeDialog(tu::Application& app, const ConversionTypeList& list,
                             uint16_t& index) {
  ConversionTypeSource source(list);
  tu::DataRecord record{tu::ListBoxData{&source, index}};
  if (app.ExecDialog(MakeListDialog("Select Conversion Type"), &record) != tu::cmOK) return false;
  index = static_cast<uint16_t>(std::max(0, record.Get<tu::ListBoxData>(0).selection));
  return true;
}

std::optional<uint16_t> RunSelectFieldDialog(tu::Application& app, ExchangerState& state) {
  FieldNameSource source(state.fieldNames);
  tu::DataRecord record{tu::ListBoxData{&source, state.fieldSelection}};
  if (app.ExecDialog(MakeListDialog("Select Field", true), &record) != tu::cmOK)
    return std::nullopt;
  // With no field to choose from, OK chooses nothing.
  if (source.Count() == 0) return std::nullopt;
  state.fieldSelection =
      static_cast<uint16_t>(std::max(0, record.Get<tu::ListBoxData>(0).selection));
  return state.fieldSelection;
}

// ---- Edit Format ----------------------------------------------------------------

EditFormatDialog::EditFormatDialog(tu::Application& app, ExchangerState& state)
    : Dialog(tu::Rect(0, 0, 60, 17), "Edit Format"),
      app_(app),
      state_(state),
      entries_(*state.formatFields, state.fieldNames) {
  Add(std::make_unique<tu::Button>(tu::Rect(45, 2, 57, 4), "O~k~", tu::cmOK, true));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 4, 57, 6), "~C~ancel", tu::cmCancel));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 6, 57, 8), "~A~ppend", kCmAppend));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 8, 57, 10), "~I~nsert", kCmInsert));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 10, 57, 12), "~R~emove", kCmRemove));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 12, 57, 14), "\x18  ~U~p  \x18", kCmUp));
  Add(std::make_unique<tu::Button>(tu::Rect(45, 14, 57, 16), "\x19 ~D~own \x19", kCmDown));
  name_ =
      Add(std::make_unique<tu::InputLine>(tu::Rect(3, 2, 44, 3), static_cast<int>(kMaxFormatName)));
  tu::ScrollBar* scroll = Add(std::make_unique<tu::ScrollBar>(tu::Rect(43, 4, 44, 15)));
  list_ = Add(std::make_unique<tu::ListBox>(tu::Rect(3, 4, 43, 15), scroll));
  // A name typed at once goes into the name line, not to the buttons whose
  // shortcuts its letters are.
  name_->Select();
}

tu::DataRecord EditFormatDialog::Record() {
  return tu::DataRecord{state_.formatName, tu::ListBoxData{&entries_, state_.formatSelection}};
}

void EditFormatDialog::HandleEvent(tu::Event& ev) {
  Dialog::HandleEvent(ev);
  if (ev.what != tu::evCommand || ev.command < kCmAppend || ev.command > kCmDown) return;
  int focused = list_->Focused();
  FormatListEditor editor(*state_.formatFields, focused, state_.changed);
  if (!editor.HandleCommand(ev.command, [this] { return RunSelectFieldDialog(app_, state_); })) {
    return;
  }
  ev.Clear();
  list_->SetRange(editor.Count());
  list_->FocusItem(focused);
  list_->DrawView();
}

void RunEditFormatDialog(tu::Application& app, ExchangerState& state) {
  if (!state.formatFields) state.formatFields.emplace();
  auto dialog = std::make_unique<EditFormatDialog>(app, state);
  tu::DataRecord record = dialog->Record();
  if (app.ExecDialog(std::move(dialog), &record) != tu::cmOK) return;
  std::string name = record.Get<std::string>(0).substr(0, kMaxFormatName);
  if (name != state.formatName) state.changed = true;
  state.formatName = std::move(name);
  state.formatSelection =
      static_cast<uint16_t>(std::max(0, record.Get<tu::ListBoxData>(1).selection));
}

// ---- Conversion -------------------------------------------------------------------

ConversionDialog::ConversionDialog(ConversionRun& run, std::string title,
                                   std::function<uint16_t()> askAbort)
    : Dialog(tu::Rect(0, 0, 30, 9), std::move(title)),
      run_(run),
      logic_(run),
      askAbort_(std::move(askAbort)) {
  eventMask = 0xFFFF;
  shownRecord_ = run_.RecordNumber();
  Add(std::make_unique<tu::Button>(tu::Rect(8, 6, 22, 8), "~C~ancel", tu::cmCancel, true));
  counter_ = Add(std::make_unique<tu::ParamText>(tu::Rect(3, 2, 27, 5),
                                                 "\x03"
                                                 "Converting\r\x03"
                                                 "Record #%d",
                                                 std::vector<tu::ParamText::Param>{&shownRecord_}));
  // The two lines under "Record #": the counter view's last line and the
  // free line below it.
  progress_ = Add(std::make_unique<tu::StaticText>(tu::Rect(3, 4, 27, 6), ""));
  ShowCounter();
}

void ConversionDialog::ShowCounter() {
  shownRecord_ = run_.RecordNumber();
  const std::vector<std::string> lines = run_.ProgressLines();
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += kLineBreak;
    if (!lines[i].empty()) text += kCentre + lines[i];
  }
  progress_->SetText(std::move(text));
  counter_->DrawView();
}

void ConversionDialog::HandleEvent(tu::Event& ev) {
  // The idle event comes first and alone: it is the hot path of the run, and
  // no control of the dialog has anything to do with it.
  if (ev.what == kIdleEventClass) {
    if (run_.GetState() != ConversionRun::State::kRunning) return;
    ev.Clear();
    const ConversionRun::StepResult result = logic_.OnIdle();
    if (result.redrawCounter) ShowCounter();
    if (logic_.GetEnd() == ConversionDialogLogic::End::kOk) {
      // The final count reaches the screen before the dialog goes.
      if (tu::Application* app = App()) app->Redraw();
      EndModal(tu::cmOK);
    }
    return;
  }
  // Closing the window is a Cancel too, and asks first.
  if (ev.what == tu::evCommand && ev.command == tu::cmClose) ev = tu::Event::Command(tu::cmCancel);
  if (ev.what == tu::evCommand && ev.command == tu::cmCancel) {
    logic_.OnCancel(askAbort_);
    if (logic_.GetEnd() != ConversionDialogLogic::End::kCancel) {
      ev.Clear();
      return;
    }
  }
  Dialog::HandleEvent(ev);
}

}  // namespace qel
