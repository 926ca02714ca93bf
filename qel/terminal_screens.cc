// The exchanger's screens on a terminal.
#include "qel/terminal_screens.h"

#include "platform/dos/dos.h"
#include "platform/textui/file_dialog.h"
#include "platform/textui/terminal_backend.h"
#include "qel/commands.h"
#include "qel/dialogs.h"
#include "qel/format_file.h"
#include "qel/shell.h"

namespace qel {

namespace tu = platform::textui;

namespace {

std::string DialogName(const std::string& name) {
  return platform::dos::IsDosPath(name) ? platform::dos::HostPath(name) : name;
}

tu::FileDialog::Options FileDialogOptions(std::string title, std::string label) {
  tu::FileDialog::Options options;
  options.wildcard = "*.*";
  options.title = std::move(title);
  options.inputLabel = std::move(label);
  options.historyId = 1;
  options.maxName = static_cast<int>(kMaxFileName);
  options.toHostPath = [](const std::string& typed) {
    return platform::dos::IsDosPath(typed) ? platform::dos::HostPath(typed) : typed;
  };
  return options;
}

// The file dialog works on host paths and gives a full one back, which is
// kept as chosen: the screens name every file by its host path.
bool SelectFile(tu::Application& app, tu::FileDialog::Options options, std::string& fileName) {
  std::string chosen = DialogName(fileName);
  if (tu::RunFileDialog(app, std::move(options), chosen) != tu::cmOK) return false;
  fileName = chosen;
  return true;
}

}  // namespace

void TerminalScreens::InfoBox(std::string_view title, std::string_view text) {
  RunMessageBox(app_, title, text, kButtonOk);
}

uint16_t TerminalScreens::ConfirmBox(std::string_view title, std::string_view text) {
  return RunMessageBox(app_, title, text, kButtonYes | kButtonNo);
}

void TerminalScreens::OpenMenu(std::string_view menuTitle) {
  app_.OpenMenu(menuTitle);
}

void TerminalScreens::QueueCommand(uint16_t command) {
  app_.PutEvent(tu::Event::Command(command == kCmQuit ? tu::cmQuit : command));
}

bool TerminalScreens::SelectTextFile(std::string& fileName) {
  return SelectFile(app_, FileDialogOptions("Select Text File", "Text File~n~ame"), fileName);
}

bool TerminalScreens::SelectTextKind(TextKind& kind) {
  return RunTextKindDialog(app_, kind);
}

bool TerminalScreens::SelectCsvEncoding(CsvEncoding& encoding) {
  return RunCsvEncodingDialog(app_, encoding);
}

bool TerminalScreens::SelectFormatFile(std::string& fileName, uint16_t filter) {
  tu::FileDialog::Options options = FileDialogOptions("Select Format File", "Format File~n~ame");
  const ConversionType* type = shell_ ? shell_->State().SelectedConversionType() : nullptr;
  const uint16_t identifier = type ? type->Identifier() : 0;
  options.fileTest = [filter, identifier](const std::string& path) {
    return IsFormatFile(path, filter, identifier);
  };
  return SelectFile(app_, std::move(options), fileName);
}

bool TerminalScreens::SelectConversionType(const ConversionTypeList& list, uint16_t& index) {
  return RunConversionTypeDialog(app_, list, index);
}

void TerminalScreens::EditFormat(ExchangerState& state) {
  RunEditFormatDialog(app_, state);
}

bool TerminalScreens::RunConversion(ConversionRun& run, std::string_view title) {
  auto dialog = std::make_unique<ConversionDialog>(
      run, std::string(title), [this] { return ConfirmBox(kAbortTitle, kAbortText); });
  return app_.ExecDialog(std::move(dialog)) == tu::cmOK;
}

void TerminalScreens::RunEventLoop(ExchangerShell& shell) {
  shell_ = &shell;
  app_.SetCommandHandler([&shell](uint16_t command) { return shell.HandleCommand(command); });
  app_.SetHintSource([&shell](uint16_t helpContext) { return shell.StatusHint(helpContext); });
  app_.Run();
  app_.SetCommandHandler(nullptr);
  app_.SetHintSource(nullptr);
  shell_ = nullptr;
}

util::ConsoleHook ScreenConsoleHook(tu::Display& display, util::ConsoleHook inner) {
  return [&display, inner = std::move(inner)](std::string_view text, bool waitForLine) {
    tu::SuspendedScreen suspended(display);
    inner(text, waitForLine);
  };
}

std::unique_ptr<tu::Backend> OpenTerminal() {
  std::unique_ptr<tu::Backend> backend = tu::OpenBackend();
  if (!dynamic_cast<tu::TerminalBackend*>(backend.get())) return nullptr;
  return backend;
}

int RunInteractive(std::string_view tail, DatabaseFactory databaseFactory,
                   std::unique_ptr<tu::Backend> backend, PaletteOverride palette) {
  if (!backend) return 1;
  tu::Display display(std::move(backend));
  ExchangerApp app(display, std::move(palette));
  app.Init();
  TerminalScreens screens(app);
  util::ScopedConsoleHook console(ScreenConsoleHook(display, util::StandardConsole()));
  return RunExchanger(tail, screens, std::move(databaseFactory), RunOptions{});
}

}  // namespace qel
