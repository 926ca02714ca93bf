// The screens of a run without a terminal: message boxes become lines on an
// output stream, nothing can be asked, and the conversion runs to its end
// without a dialog.
#pragma once

#include <cstdio>

#include "qel/shell_screens.h"

namespace qel {

class HeadlessScreens : public ShellScreens {
 public:
  explicit HeadlessScreens(std::FILE* out = stdout) : out_(out) {}

  // Each line of the text (centring marks dropped), then a line end.
  void InfoBox(std::string_view title, std::string_view text) override;
  // Every note the account kept: the output is the run's only record.
  size_t RunNotesShown() const override { return exchange::RunAccount::kMaxNotes; }
  // Prints the question and answers Cancel: nobody is there to say yes.
  uint16_t ConfirmBox(std::string_view title, std::string_view text) override;
  // Every line, then the question, answered Cancel.
  uint16_t ListBox(std::string_view title, const std::vector<std::string>& lines,
                   std::string_view question, std::string_view yesButton) override;
  // The lines as they come, a piece at a time.
  uint16_t LongListBox(std::string_view title, const std::vector<std::string>& head,
                       const LineSource& middle, const std::vector<std::string>& tail,
                       std::string_view question, std::string_view yesButton) override;
  void OpenMenu(std::string_view) override {}
  void QueueCommand(uint16_t) override {}
  bool SelectTextFile(std::string&) override { return false; }
  bool SelectFormatFile(std::string&, uint16_t) override { return false; }
  bool SelectConversionType(const ConversionTypeList&, uint16_t&) override { return false; }
  void EditFormat(ExchangerState&) override {}
  bool RunConversion(ConversionRun& run, std::string_view title) override;
  void RunEventLoop(ExchangerShell&) override {}

 private:
  void WriteLines(std::string_view text);
  std::FILE* out_;
};

}  // namespace qel
