// Entry screens: a framed window of fields with prompts and pictures, edited
// until a command the screen does not handle itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/textui/framed_window.h"
#include "platform/textui/window_input.h"

namespace platform::textui {

struct EntryField {
  std::string prompt;
  int promptRow = 0, promptCol = 0;  // 1-based, inside the window's interior
  int row = 0, col = 0, width = 0;
  int maxLength = 0;
  std::string picture;  // X any, ! upper case, 9 digit, # digit or sign, A letter
  std::string* value = nullptr;
  int helpTopic = 0;
  bool isProtected = false;
  // Colour set pairs for prompt and field together (buttons), normal and
  // current; -1 keeps the prompt and field roles.
  int colorPair = -1, currentColorPair = -1;
  // Pick fields open a pick list on Enter or a click; the choice is stored
  // into the value.
  bool isPick = false;
  Rect pickInterior;
  std::vector<std::string> pickItems;
  int pickItemWidth = 0;
};

class EntryScreen : public FramedWindow {
 public:
  EntryScreen(Display& d, const Rect& interior, const ColorSet& colors, std::string title,
              FrameStyle style = FrameStyle::kDouble);

  // Fields and prompts; positions are 1-based inside the interior. Returns the field number.
  int AddField(std::string prompt, int promptRow, int promptCol, std::string* value, int row,
               int col, int width, int maxLength, std::string picture = "X", int helpTopic = 0);
  int AddPickField(std::string prompt, int promptRow, int promptCol, std::string* value, int row,
                   int col, int width, const Rect& pickInterior, std::vector<std::string> items,
                   int itemWidth, int helpTopic = 0);
  // A text drawn in the interior, not a field.
  void AddText(int row, int col, std::string text, int role = cs::kPrompt);
  EntryField& Field(int i) { return fields_[i]; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }

  // Edits until a command the screen does not handle itself; returns it.
  int Process();
  int CurrentField() const { return current_; }
  void SetCurrentField(int i);
  KeyTable& Keys() { return keys_; }
  KeyCode LastKey() const { return lastKey_; }
  uint8_t LastChar() const { return CharOf(lastKey_); }
  Point LastClick() const { return lastClick_; }
  bool modified = false;

  // Sees every command before the screen handles it; returns the command to
  // handle, or cc::kNone to drop it and read the next one.
  std::function<int(EntryScreen&, int command)> commandFilter;
  // Called when a field receives the focus, and after each edit of a field.
  std::function<void(EntryScreen&, int field)> onFocus;
  std::function<void(EntryScreen&, int field)> onEdit;
  // Extra drawing after the screen is drawn (button shadows and the like).
  std::function<void(EntryScreen&)> onDraw;
  // Help routine for this screen; defaults to the global one.
  HelpRoutine help;

  void Draw() override;
  void DrawField(int i);
  // Screen position of a 1-based interior position.
  Point At(int row, int col) const { return {interior_.a.x + col - 1, interior_.a.y + row - 1}; }

 private:
  bool Fits(const EntryField& f, int pos, uint8_t ch) const;
  // Edit's steps; the bool ones are true when they changed the value.
  void Edit(int command);
  void MoveCursor(const std::string& v, int command);
  bool Delete(std::string& v, int command);
  bool TypeChar(EntryField& f);
  void RunPick();
  // The steps of Process: the command an input stands for (cc::kNone to read
  // on), then handling it; false hands the command back to the caller.
  int CommandOf(const Event& ev);
  bool HandleCommand(int cmd, const Event& ev);
  bool ShowHelp();
  bool HandleClick(bool doubleClick);
  int FieldAt(Point p) const;
  struct Text {
    int row, col;
    std::string text;
    int role;
  };
  std::vector<EntryField> fields_;
  std::vector<Text> texts_;
  int current_ = 0;
  int pos_ = 0;
  bool insert_ = true;
  KeyTable keys_;
  KeyCode lastKey_ = 0;
  Point lastClick_;
};

}  // namespace platform::textui
