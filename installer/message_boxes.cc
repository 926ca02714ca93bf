// The installer's OK and Yes/No boxes.
#include "installer/message_boxes.h"

#include <algorithm>

#include "util/text.h"

namespace installer {

MessageBoxGeometry MessageBoxLayout(std::string_view line1, std::string_view line2,
                                    std::string_view line3) {
  MessageBoxGeometry g;
  g.m = static_cast<int>(std::max({size_t{30}, line1.size(), line2.size(), line3.size()}));
  g.w = g.m + 4;
  g.x1 = (kScreenColumns - g.w) / 2;
  return g;
}

DialogArea MessageBoxDialog::AreaFor(const MessageBoxGeometry& g) {
  return DialogArea{g.x1, 6, kScreenColumns - g.x1, 13};
}

MessageBoxDialog::MessageBoxDialog(InstallerUi& ui, MessageBoxKind kind, std::string_view line1,
                                   std::string_view line2, std::string_view line3,
                                   std::string_view title)
    : Dialog(ui, AreaFor(MessageBoxLayout(line1, line2, line3)), std::string(title), 1),
      kind_(kind),
      geometry_(MessageBoxLayout(line1, line2, line3)),
      lines_{std::string(line1), std::string(line2), std::string(line3)} {}

void MessageBoxDialog::Build() {
  for (int i = 0; i < 3; ++i) {
    screen()->AddText(2 + i, 1, util::CenterText(lines_[i], geometry_.w),
                      platform::textui::cs::kText);
  }
  const int middle = 40 - geometry_.x1;
  if (kind_ == MessageBoxKind::kOk) {
    const int ok = AddButton("OK <ENTER", 7, middle - 5, "Press <ENTER> to continue.");
    SetButtons(ok, -1, -1);
  } else {
    const int yes = AddButton("Yes <Y", 7, middle - 12, "Type Y or Press <ENTER> for YES.");
    const int no = AddButton("No  <N", 7, middle + 5, "Type N or Press <ENTER> for NO.");
    SetButtons(yes, no, -1);
  }
}

void MessageBoxDialog::ButtonPressed(int field) {
  if (field == okButton()) {
    EndDialog(kCmdDone);
  } else if (field == cancelButton()) {
    EndDialog(kCmdQuit);
  }
}

void MessageBox(InstallerUi& ui, std::string_view line1, std::string_view line2,
                std::string_view line3, std::string_view title) {
  MessageBoxDialog box(ui, MessageBoxKind::kOk, line1, line2, line3, title);
  box.Run();
}

bool AskYesNo(InstallerUi& ui, std::string_view line1, std::string_view line2,
              std::string_view line3) {
  MessageBoxDialog box(ui, MessageBoxKind::kYesNo, line1, line2, line3, "");
  return box.Run() == kCmdDone;
}

void ShowAlert(InstallerUi& ui, std::string_view line1, std::string_view line2,
               std::string_view line3) {
  MessageBox(ui, line1, line2, line3, kAlertTitle);
}

}  // namespace installer
