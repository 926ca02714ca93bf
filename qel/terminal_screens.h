// The exchanger's screens on a terminal: the shell's message boxes, menus,
// dialogs, conversion dialog and event loop over the windowing kit, and the
// entry that runs the whole program on a terminal.
#pragma once

#include <memory>
#include <string_view>

#include "platform/textui/display.h"
#include "qel/app.h"
#include "qel/conversion_types.h"
#include "qel/shell_screens.h"
#include "util/console.h"

namespace qel {

class TerminalScreens : public ShellScreens {
 public:
  // The application must have been initialised.
  explicit TerminalScreens(ExchangerApp& app) : app_(app) {}

  void InfoBox(std::string_view title, std::string_view text) override;
  uint16_t ConfirmBox(std::string_view title, std::string_view text) override;
  // A scrollable list with its button and Cancel, or Ok (preview_dialog.cc).
  uint16_t ListBox(std::string_view title, const std::vector<std::string>& lines,
                   std::string_view question, std::string_view yesButton) override;
  void OpenMenu(std::string_view menuTitle) override;
  void QueueCommand(uint16_t command) override;
  bool SelectTextFile(std::string& fileName) override;
  bool SelectTextKind(TextKind& kind) override;
  bool SelectCsvEncoding(CsvEncoding& encoding) override;
  bool SelectFormatFile(std::string& fileName, uint16_t filter) override;
  bool SelectConversionType(const ConversionTypeList& list, uint16_t& index) override;
  void EditFormat(ExchangerState& state) override;
  bool RunConversion(ConversionRun& run, std::string_view title) override;
  // Hands the application's commands to the shell and its status line's
  // hints to the shell's, until the user quits.
  void RunEventLoop(ExchangerShell& shell) override;

 private:
  ExchangerApp& app_;
  ExchangerShell* shell_ = nullptr;
};

// A console hook that gives the terminal back to `inner` for the message
// and takes the screen again afterwards.
util::ConsoleHook ScreenConsoleHook(platform::textui::Display& display, util::ConsoleHook inner);

// The terminal backend when standard input and output are a terminal; none
// otherwise (the program then runs headless).
std::unique_ptr<platform::textui::Backend> OpenTerminal();

// The whole program on a screen: the application, the console hook, then
// the switches, a requested run and the event loop. Returns the exit code.
int RunInteractive(std::string_view tail, DatabaseFactory databaseFactory,
                   std::unique_ptr<platform::textui::Backend> backend,
                   PaletteOverride palette = PaletteOverride());

}  // namespace qel
