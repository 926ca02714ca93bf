// The exchanger's dialogs on the windowing kit: the message boxes, the
// Select Conversion Type and Select Field lists, the Edit Format dialog and
// the conversion dialog with its record counter and abort question.
//
// Sizes, positions, texts and commands are the program's own and fixed; the
// kit places children in the window's coordinates (frame at row and column 0),
// so the numbers below are those of the dialogs' layouts as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/field_names.h"
#include "platform/textui/application.h"
#include "platform/textui/controls.h"
#include "qel/conversion_run.h"
#include "qel/conversion_types.h"
#include "qel/exchanger_state.h"

namespace qel {

// ---- Message boxes ----------------------------------------------------------

// Where a message box and its parts go. Lines are split at CR; a line that
// starts with 03h is centred and the mark is not counted.
struct MessageBoxLayout {
  int width = 0, height = 0;
  int left = 0, top = 0;  // on the desktop
  platform::textui::Rect text;
  std::vector<platform::textui::Rect> buttons;
  std::string shownText;  // the text as shown: lines that fit the box
};

// Width = longest line + 6, height = lines + 7, centred on the desktop; the
// text from column 3 of line 2 to column width - 2 of line height - 3;
// buttons of 12 x 2 on line height - 3, two columns apart, the row centred.
// A line too long for the desktop is broken (at a blank where there is one)
// so that the whole text stays readable.
MessageBoxLayout LayOutMessageBox(std::string_view text, int buttonCount,
                                  platform::textui::Point desktopSize);

// The buttons a box may carry, in the order they stand.
enum MessageButtons : unsigned {
  kButtonYes = 1,
  kButtonNo = 2,
  kButtonOk = 4,
  kButtonCancel = 8,
};

// Runs a message box modally; the first button has the focus and is the
// default. Returns the command of the button pressed (cmCancel for Esc).
uint16_t RunMessageBox(platform::textui::Application& app, std::string_view title,
                       std::string_view text, unsigned buttons);

// ---- List dialogs -------------------------------------------------------------

// The names of a conversion type list; a missing entry shows as the platform
// showed a null entry.
class ConversionTypeSource : public platform::textui::ListSource {
 public:
  explicit ConversionTypeSource(const ConversionTypeList& list) : list_(list) {}
  int Count() const override { return list_.Count(); }
  std::string Text(int index, int width) const override;

 private:
  const ConversionTypeList& list_;
};

// The names of a field name list, entry 0 being the blank field.
class FieldNameSource : public platform::textui::ListSource {
 public:
  explicit FieldNameSource(const exchange::FieldNameList* names) : names_(names) {}
  int Count() const override { return names_ ? names_->Count() : 0; }
  std::string Text(int index, int width) const override;

 private:
  const exchange::FieldNameList* names_;
};

// The entries of a format, each shown by the name of the field it selects.
class FormatEntrySource : public platform::textui::ListSource {
 public:
  FormatEntrySource(const FormatFieldList& fields, const exchange::FieldNameList* names)
      : fields_(fields), names_(names) {}
  int Count() const override { return static_cast<int>(fields_.size()); }
  std::string Text(int index, int width) const override;

 private:
  const FormatFieldList& fields_;
  const exchange::FieldNameList* names_;
};

// 40 x 19, centred: a one-column list with its scroll bar, OK (default) and
// Cancel. A double click on an entry is OK. The data record is the list box's
// (list, focused entry). Used for "Select Conversion Type", "Select Field"
// and "Select Text Kind". With focusList the dialog opens on the list, so
// that the arrows move it at once; otherwise on OK.
std::unique_ptr<platform::textui::Dialog> MakeListDialog(std::string title, bool focusList = false);

// The Select Text Kind dialog: DOS text or CSV. OK sets kind.
bool RunTextKindDialog(platform::textui::Application& app, TextKind& kind);
// The Select CSV Encoding dialog (after CSV in Select Text Kind). False = Cancel.
bool RunCsvEncodingDialog(platform::textui::Application& app, CsvEncoding& encoding);

// Runs the Select Conversion Type dialog on the list; OK sets index.
bool RunConversionTypeDialog(platform::textui::Application& app, const ConversionTypeList& list,
                             uint16_t& index);

// Runs the Select Field dialog on FieldNames with FieldSelection as its data;
// on OK the chosen entry is in FieldSelection and returned.
std::optional<uint16_t> RunSelectFieldDialog(platform::textui::Application& app,
                                             ExchangerState& state);

// ---- Edit Format ----------------------------------------------------------------

// 60 x 17, centred, "Edit Format": the format's name and its entries, with
// Append, Insert, Remove, Up and Down working on the very list in memory.
class EditFormatDialog : public platform::textui::Dialog {
 public:
  // The state's FormatFields must be present.
  EditFormatDialog(platform::textui::Application& app, ExchangerState& state);

  void HandleEvent(platform::textui::Event& ev) override;

  // The data record: the name, then the list box's (entries, focused entry).
  platform::textui::DataRecord Record();
  platform::textui::ListSource* Entries() { return &entries_; }
  platform::textui::ListBox* List() const { return list_; }
  platform::textui::InputLine* NameLine() const { return name_; }

 private:
  platform::textui::Application& app_;
  ExchangerState& state_;
  FormatEntrySource entries_;
  platform::textui::InputLine* name_ = nullptr;
  platform::textui::ListBox* list_ = nullptr;
};

// Runs the Edit Format dialog: OK copies the name and the focused entry back
// into the state (a new name counts as a change); Cancel copies nothing, but
// changes to the list stay, as they were made on the list itself.
void RunEditFormatDialog(platform::textui::Application& app, ExchangerState& state);

// ---- Conversion -----------------------------------------------------------------

// 30 x 9, centred, titled "Importer" or "Exporter": the record counter, two
// progress lines under it, and Cancel. One step of the run per idle event;
// the counter follows the run's throttle. Cancel (or Esc, or closing the
// window) asks the abort question while the run goes on.
class ConversionDialog : public platform::textui::Dialog {
 public:
  ConversionDialog(ConversionRun& run, std::string title, std::function<uint16_t()> askAbort);

  void HandleEvent(platform::textui::Event& ev) override;

  // The record number the counter shows: the run's at the last redraw.
  int32_t ShownRecordNumber() const { return shownRecord_; }

 private:
  void ShowCounter();

  ConversionRun& run_;
  ConversionDialogLogic logic_;
  std::function<uint16_t()> askAbort_;
  int32_t shownRecord_ = 0;
  platform::textui::ParamText* counter_ = nullptr;
  platform::textui::StaticText* progress_ = nullptr;
};

}  // namespace qel
