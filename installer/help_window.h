// The installer's help window: F1 in a field or pick list and the Help
// button open "Install.HLP" (found in the current directory, the
// installer's own directory or along the PATH) and show a topic or the
// topic index in a large window until the user leaves.
#pragma once

#include <memory>

#include "installer/helpfile_session.h"
#include "installer/installer_ui.h"
#include "platform/textui/windows.h"

namespace installer {

// Shows `topic`, or the topic index for 0. A missing or unusable help file
// gives the "Caution!" box instead.
void ShowHelp(InstallerUi& ui, int topic);

// The kit's help window over an open help file, as a help visit uses it.
class HelpWindowScreens : public HelpScreens {
 public:
  explicit HelpWindowScreens(InstallerUi& ui);
  ~HelpWindowScreens() override;

  void ShowAlert(std::string_view line1, std::string_view line2, std::string_view line3) override;
  void OpenHelpWindow(const HelpFile& file) override;
  void CloseHelpWindow() override;
  HelpWindowResult RunHelpWindow(HelpFile& file, int topic) override;

  // The window while it is open, for tests that look into it.
  platform::textui::HelpWindow* window() { return window_.get(); }

 private:
  class Source;
  InstallerUi& ui_;
  std::unique_ptr<Source> source_;
  std::unique_ptr<platform::textui::HelpWindow> window_;
  std::string savedStatus_;
};

}  // namespace installer
