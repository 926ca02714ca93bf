// The installer's dialog layer: an entry screen of the windowing kit with
// push buttons in it, run until it has a result command. The install dialog
// and the message boxes derive from `Dialog`.
//
// A button is an entry field whose prompt is its label; right after the
// label sits a one-character field showing ">" where the cursor rests, and a
// half-block shadow lies below and right of it. While a button has the
// focus, `ButtonKeyFilter` turns the keys into button commands, so typed
// characters never reach the field.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer_ui.h"
#include "platform/textui/windows.h"

namespace installer {

// Commands of the installer's dialogs, as the kit's entry screens give them
// (the kit's own names where it has them).
inline constexpr int kCmdEnter = platform::textui::cc::kSelect;
// Esc; also the No / Cancel result.
inline constexpr int kCmdQuit = platform::textui::cc::kQuit;
inline constexpr int kCmdMouse = platform::textui::cc::kMouse;
// Press the button that has the focus.
inline constexpr int kCmdPress = 46;
// Install / Yes / OK; Ctrl-S.
inline constexpr int kCmdDone = platform::textui::cc::kDone;
// F2..F8, which no dialog acts on.
inline constexpr int kCmdFirstUserKey = 210;
inline constexpr int kCmdLastUserKey = 216;
inline constexpr int kCmdClear = 217;
// The two spare commands, which no dialog acts on either.
inline constexpr int kCmdSpare1 = 218;
inline constexpr int kCmdSpare2 = 219;
// Two further commands of the kit that a button passes on unchanged.
inline constexpr int kCmdPassedOn1 = 134;
inline constexpr int kCmdPassedOn2 = 135;
// The results of a click on the screen's first row, one for each band of
// columns: 1-19, 20-36, 37-49, 50-57 and 58-67.
inline constexpr int kCmdTopRow1 = 245;
inline constexpr int kCmdTopRow2 = 246;
inline constexpr int kCmdTopRow3 = 247;
inline constexpr int kCmdTopRow4 = 248;
inline constexpr int kCmdTopRow5 = 249;

// The button key filter: the command a button makes of `command` (with
// `typed`, the character of a typed key), or platform::textui::cc::kNone
// when the key is dropped and the next one read.
int ButtonKeyFilter(int command, uint8_t typed);

// The result of a click on the screen's first row at 1-based `column`, or
// platform::textui::cc::kNone when such a click does nothing.
int TopRowClickCommand(int column);

// 1-based position of a button inside a dialog's interior.
struct ButtonPlace {
  int row = 0;
  int col = 0;
  bool operator==(const ButtonPlace&) const = default;
};
// Where a row of three buttons stands in an interior of width x height:
// side by side on the last row but one when they fit, else one below the
// other, centred.
std::array<ButtonPlace, 3> ButtonRowLayout(int width, int height,
                                           const std::array<std::string_view, 3>& labels);

// Interior corners in 1-based screen columns and rows, both inclusive.
struct DialogArea {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int Width() const { return x2 - x1 + 1; }
  int Height() const { return y2 - y1 + 1; }
};

class Dialog {
 public:
  // The status line text now in force is put back when the dialog goes.
  Dialog(InstallerUi& ui, DialogArea area, std::string title, int helpTopic);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Shows the dialog and runs it to its result command; erases it after.
  int Run();

  // The entry screen, once Run has built it.
  platform::textui::EntryScreen* screen() { return screen_.get(); }
  int helpTopic() const { return helpTopic_; }
  bool changed() const { return changed_; }
  int okButton() const { return okButton_; }
  int cancelButton() const { return cancelButton_; }
  int helpButton() const { return helpButton_; }
  bool IsButton(int field) const;

 protected:
  // Lays out the fields and buttons; called when the screen is (re)built.
  virtual void Build() = 0;
  virtual void ButtonPressed(int field) = 0;
  virtual void Clear(int field) {}
  // Ends the dialog with the command, except F2..F8 and the two spare commands.
  virtual void ExitCommand(int command);
  // A click the entry screen did not take: on the first row it ends the
  // dialog with the command of its column.
  virtual void MouseClick();
  // Before the screen takes keys, and after each field edit.
  virtual void FieldHook() {}

  int AddTextField(std::string prompt, int row, int col, std::string* value, int fieldCol,
                   int width, int maxLength, std::string statusHelp, int helpTopic);
  int AddPickField(std::string prompt, int row, int col, std::string* value, int fieldCol,
                   int width, const platform::textui::Rect& pickInterior,
                   std::vector<std::string> items, int itemWidth, std::string statusHelp,
                   int helpTopic);
  int AddButton(std::string_view label, int row, int col, std::string statusHelp);
  // The Install/OK, Cancel/No and Help buttons, placed by ButtonRowLayout.
  void AddButtonRow(const std::array<std::string_view, 3>& labels,
                    const std::array<std::string, 3>& statusHelps);
  void SetButtons(int ok, int cancel, int help);

  void EndDialog(int command);
  InstallerUi& ui() { return ui_; }
  const DialogArea& area() const { return area_; }

 private:
  struct Button {
    int field;
    int row, col;  // of the label, 1-based inside the interior
    int length;
  };
  void NewScreen();
  void DrawShadows();

  InstallerUi& ui_;
  DialogArea area_;
  std::string title_;
  int helpTopic_;
  std::string savedStatus_;
  std::unique_ptr<platform::textui::EntryScreen> screen_;
  std::vector<std::string> statusHelps_;  // per field
  std::vector<Button> buttons_;
  std::string buttonMark_ = ">";
  int okButton_ = -1, cancelButton_ = -1, helpButton_ = -1;
  bool changed_ = false;
  int result_ = kCmdQuit;
  bool done_ = false;
  bool rebuild_ = false;
};

}  // namespace installer
