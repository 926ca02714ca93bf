// What the exchanger's commands need from the screen: message boxes, the
// menus, the file and selection dialogs, the format editor, the conversion
// dialog and the event loop.
//
// The interactive program implements it on the windowing kit; unattended
// runs without a terminal use HeadlessScreens; tests script their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/conversion_run.h"
#include "qel/conversion_types.h"
#include "qel/exchanger_state.h"

namespace qel {

class ExchangerShell;

class ShellScreens {
 public:
  virtual ~ShellScreens() = default;

  // Message boxes (see kLineBreak, kCentre). ConfirmBox answers kCmYes,
  // kCmNo or kCmCancel.
  virtual void InfoBox(std::string_view title, std::string_view text) = 0;
  // How many notes of a run's account the box at its end lists; a box on a
  // screen has room for a few only.
  virtual size_t RunNotesShown() const { return 5; }
  virtual uint16_t ConfirmBox(std::string_view title, std::string_view text) = 0;
  // A list longer than a box, then `question` (none when empty) and the
  // button that answers it (`yesButton`, beside Cancel): the answer, kCmYes
  // to go on. By default a box of its first lines.
  virtual uint16_t ListBox(std::string_view title, const std::vector<std::string>& lines,
                           std::string_view question, std::string_view yesButton);
  // The same for a list too long to hold: `head`, the lines `middle` gives
  // (false when it could not give them all), then `tail`. By default they
  // are gathered for ListBox.
  using LineVisitor = std::function<void(std::string_view)>;
  using LineSource = std::function<bool(const LineVisitor&)>;
  virtual uint16_t LongListBox(std::string_view title, const std::vector<std::string>& head,
                               const LineSource& middle, const std::vector<std::string>& tail,
                               std::string_view question, std::string_view yesButton);

  // Opens a menu of the menu bar as if its Alt key had been pressed.
  virtual void OpenMenu(std::string_view menuTitle) = 0;
  // Puts a command on the event queue; it runs after the current one.
  virtual void QueueCommand(uint16_t command) = 0;

  // The file dialogs, with the name as their data. False = Cancel. The
  // format file dialog lists the files that pass IsFormatFile with `filter`.
  virtual bool SelectTextFile(std::string& fileName) = 0;
  virtual bool SelectFormatFile(std::string& fileName, uint16_t filter) = 0;
  // The Select Conversion Type dialog on a freshly built list. False = Cancel.
  virtual bool SelectConversionType(const ConversionTypeList& list, uint16_t& index) = 0;
  // The Select Text Kind dialog. False = Cancel.
  virtual bool SelectTextKind(TextKind& kind) { return false; }
  // The Select CSV Encoding dialog. False = Cancel.
  virtual bool SelectCsvEncoding(CsvEncoding& encoding) { return false; }
  // The Edit Format dialog on the state's format (FormatFields is present).
  virtual void EditFormat(ExchangerState& state) = 0;

  // Runs the conversion dialog, titled `title`, over a started run: one
  // run.Step() per idle event, the abort question on Cancel (see
  // ConversionDialogLogic). True when the run ended by itself (OK).
  virtual bool RunConversion(ConversionRun& run, std::string_view title) = 0;

  // The interactive event loop, until the user quits. Commands it receives
  // go to shell.HandleCommand.
  virtual void RunEventLoop(ExchangerShell& shell) = 0;
};

}  // namespace qel
