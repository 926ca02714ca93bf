// The install dialog: the target directory and the type of network, with
// the Install, Cancel and Help buttons.
#pragma once

#include <string>

#include "installer/dialog.h"

namespace installer {

inline constexpr int kMaxInstallDir = 50;
inline constexpr std::string_view kDefaultInstallDir = "C:\\VESTRA";

class InstallDialog : public Dialog {
 public:
  // Edits both texts in place; Run gives kCmdDone when the user chose to
  // install, anything else when not.
  InstallDialog(InstallerUi& ui, std::string& installDir, std::string& networkName);

  int installDirField() const { return dirField_; }
  int networkField() const { return networkField_; }

 protected:
  void Build() override;
  void ButtonPressed(int field) override;
  void ExitCommand(int command) override;

 private:
  // Ends with Install unless the target is the root of drive C:, which gets
  // a box and leaves the dialog open.
  void Install();

  std::string& installDir_;
  std::string& networkName_;
  int dirField_ = -1;
  int networkField_ = -1;
};

}  // namespace installer
