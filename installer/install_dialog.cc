// The install dialog.
#include "installer/install_dialog.h"

#include "installer/batchfiles.h"
#include "installer/help_window.h"
#include "installer/message_boxes.h"

namespace installer {

namespace tui = platform::textui;

InstallDialog::InstallDialog(InstallerUi& ui, std::string& installDir, std::string& networkName)
    : Dialog(ui, DialogArea{4, 5, 77, 20}, "VESTRA 1.0", 1),
      installDir_(installDir),
      networkName_(networkName) {}

void InstallDialog::Build() {
  dirField_ = AddTextField("Install to     ", 2, 2, &installDir_, 18, 50, kMaxInstallDir,
                           "Enter drive and name of directory to install VESTRA 1.0 to.", 1);
  // The pick list spans columns 20 to 70 and rows 6 to 18 of the screen.
  networkField_ =
      AddPickField("Type of Network", 4, 2, &networkName_, 18, 50, tui::Rect(19, 5, 70, 18),
                   std::vector<std::string>(kNetworkNames.begin(), kNetworkNames.end()), 50,
                   "Highlight the type of Local Area Network in use and press <ENTER>.", 0);
  AddButtonRow({"Install <Ctrl-S", "Cancel  <ESC", "Help <F1"},
               {"Install VESTRA 1.0", "Press <ESC> or <ENTER> to QUIT and cancel changes.",
                "Press <F1> or <ENTER> for HELP on using this screen."});
}

void InstallDialog::Install() {
  if (TargetIsRootOfC(installDir_)) {
    MessageBox(ui(), kRootTargetLines[0], kRootTargetLines[1], kRootTargetLines[2],
               kRootTargetTitle);
    return;
  }
  EndDialog(kCmdDone);
}

void InstallDialog::ButtonPressed(int field) {
  if (field == cancelButton()) {
    EndDialog(kCmdQuit);
  } else if (field == okButton()) {
    Install();
  } else if (field == helpButton()) {
    ShowHelp(ui(), 1);
  }
}

void InstallDialog::ExitCommand(int command) {
  if (command == kCmdDone) {
    Install();
    return;
  }
  Dialog::ExitCommand(command);
}

}  // namespace installer
