// The installer's message boxes: three centred lines under a title, with an
// OK button or Yes and No buttons, in the middle of the screen.
#pragma once

#include <string_view>

#include "installer/dialog.h"
#include "installer/installer_ui.h"

namespace installer {

inline constexpr std::string_view kAlertTitle = "Caution!";

// Width of a box: m is the greatest of 30 and the lines' lengths, the lines
// are centred in w = m + 4 characters, and the interior spans the 1-based
// columns x1 to 80 - x1 on rows 6 to 13.
struct MessageBoxGeometry {
  int m = 0;
  int w = 0;
  int x1 = 0;
};
MessageBoxGeometry MessageBoxLayout(std::string_view line1, std::string_view line2,
                                    std::string_view line3);

enum class MessageBoxKind { kOk, kYesNo };

// A box as a dialog, for screens that want to look at it while it runs.
class MessageBoxDialog : public Dialog {
 public:
  MessageBoxDialog(InstallerUi& ui, MessageBoxKind kind, std::string_view line1,
                   std::string_view line2, std::string_view line3, std::string_view title);

 protected:
  void Build() override;
  void ButtonPressed(int field) override;

 private:
  static DialogArea AreaFor(const MessageBoxGeometry& g);
  MessageBoxKind kind_;
  MessageBoxGeometry geometry_;
  std::string lines_[3];
};

// An OK box.
void MessageBox(InstallerUi& ui, std::string_view line1, std::string_view line2,
                std::string_view line3, std::string_view title);
// A Yes/No box without a title; true for Yes. Enter answers Yes, Esc No.
bool AskYesNo(InstallerUi& ui, std::string_view line1, std::string_view line2,
              std::string_view line3);
// An OK box titled "Caution!".
void ShowAlert(InstallerUi& ui, std::string_view line1, std::string_view line2,
               std::string_view line3);

}  // namespace installer
