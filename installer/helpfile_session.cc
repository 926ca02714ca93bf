// One visit to the installer's help.
#include "installer/helpfile_session.h"

namespace installer {

void RunHelpSession(int topic, HelpScreens& screens, const SearchPlaces& places) {
  HelpFile file;
  if (file.OpenInstallHelp(places) != HelpOpenStatus::kOpen) {
    screens.ShowAlert(kHelpAlertLines[0], kHelpAlertLines[1], kHelpAlertLines[2]);
    return;
  }
  screens.OpenHelpWindow(file);
  int show = topic;
  for (;;) {
    HelpWindowResult result = screens.RunHelpWindow(file, show);
    if (result.command != kHelpCommandEnter) break;  // Esc on the first view of a pass
    // A topic chosen in the index; the window goes on until Esc.
    while (result.command == kHelpCommandEnter) {
      result = screens.RunHelpWindow(file, result.topic);
    }
    if (result.showingIndex) break;
    show = 0;
  }
  screens.CloseHelpWindow();
}

}  // namespace installer
