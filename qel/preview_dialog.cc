// The preview's list on the screen: every line of the report in a list the
// user scrolls through, and the buttons that go on (the import, the undo) or
// leave it.
#include <memory>

#include "platform/textui/controls.h"
#include "qel/commands.h"
#include "qel/terminal_screens.h"

namespace qel {

namespace tu = platform::textui;

uint16_t TerminalScreens::ListBox(std::string_view title, const std::vector<std::string>& lines,
                                  std::string_view question, std::string_view yesButton) {
  tu::StringList source(lines);
  auto dialog = std::make_unique<tu::Dialog>(tu::Rect(0, 0, 78, 22), std::string(title));
  if (question.empty()) {
    dialog->Add(std::make_unique<tu::Button>(tu::Rect(33, 19, 45, 21), "O~k~", tu::cmOK, true));
  } else {
    dialog->Add(std::make_unique<tu::StaticText>(tu::Rect(3, 17, 75, 18), std::string(question)));
    dialog->Add(std::make_unique<tu::Button>(tu::Rect(22, 19, 36, 21), std::string(yesButton),
                                                 tu::cmOK, true));
    dialog->Add(std::make_unique<tu::Button>(tu::Rect(40, 19, 54, 21), "~C~ancel", tu::cmCancel));
  }
  tu::ScrollBar* scroll = dialog->Add(std::make_unique<tu::ScrollBar>(tu::Rect(75, 2, 76, 16)));
  tu::ListBox* list = dialog->Add(std::make_unique<tu::ListBox>(tu::Rect(2, 2, 75, 16), scroll));
  list->Select();
  tu::DataRecord record{tu::ListBoxData{&source, 0}};
  const uint16_t end = app_.ExecDialog(std::move(dialog), &record);
  if (question.empty()) return kCmOk;
  return end == tu::cmOK ? kCmYes : kCmCancel;
}

}  // namespace qel
