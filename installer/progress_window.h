// The window the install step writes its progress into: the extractor's
// " Installing ..." lines and dots, then the batch file step. While it is
// open its prompt stands on the status line.
#pragma once

#include <string>
#include <string_view>

#include "installer/extract.h"
#include "installer/installer_ui.h"
#include "platform/textui/windows.h"

namespace installer {

class ProgressWindow : public ProgressSink {
 public:
  // Opens the window (interior columns 14 to 66, rows 8 to 17) over what is
  // on the screen.
  ProgressWindow(InstallerUi& ui, std::string title, std::string_view prompt);
  // Closes it: the screen under it and the status line come back.
  ~ProgressWindow() override;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  void Write(std::string_view text) override;
  void EndLine() override;
  void WriteLine(std::string_view text) {
    Write(text);
    EndLine();
  }
  void Close();

 private:
  InstallerUi& ui_;
  SavedStatusLine savedStatus_;
  platform::textui::FramedWindow window_;
};

}  // namespace installer
