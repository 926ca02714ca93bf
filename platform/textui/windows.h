// The procedural part of the kit, used by the installer: framed windows with
// colour sets, text output that scrolls, a one-row status line window, entry
// screens with fields, prompts, pictures and a key table that yields command
// numbers, pick lists, and the help window. Each runs its own key loop on the
// display and returns a command.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/textui/display.h"

namespace platform::textui {

// 31 attribute pairs; the kit uses them by the roles below.
struct ColorSet {
  std::array<AttrPair, 31> pairs{};
  uint8_t Attr(int i, ScreenMode m) const { return Resolve(pairs[i], m); }
};
namespace cs {
inline constexpr int kText = 0;   // window interior and text output
inline constexpr int kTitle = 1;  // title in the frame
inline constexpr int kFrame = 2;
inline constexpr int kShadow = 4;
inline constexpr int kAlert = 5;
inline constexpr int kPrompt = 6;
inline constexpr int kSelPrompt = 7;  // prompt of the current field
inline constexpr int kProPrompt = 8;  // prompt of a protected field
inline constexpr int kField = 9;
inline constexpr int kSelField = 10;  // the field being edited
inline constexpr int kProField = 11;
inline constexpr int kScrollBar = 12;
inline constexpr int kSlider = 13;
inline constexpr int kSelItem = 14;    // highlighted pick list item
inline constexpr int kMarker = 15;     // "more" markers in the frame
inline constexpr int kHelpAttr1 = 25;  // help text attributes 1..3
inline constexpr int kHelpAttr2 = 26;
inline constexpr int kHelpAttr3 = 27;
inline constexpr int kXref = 28;     // cross-reference
inline constexpr int kSelXref = 29;  // the selected cross-reference
inline constexpr int kMouse = 30;
}  // namespace cs

// Text written with line breaks into a rectangle of the screen, scrolling up
// when it reaches the bottom: the whole screen or a window's interior.
class TextArea {
 public:
  TextArea(Display& d, const Rect& area, uint8_t attr) : d_(d), area_(area), attr_(attr) {}
  void Write(std::string_view text);  // CR LF, LF or CR break lines
  void WriteLine(std::string_view text) {
    Write(text);
    NewLine();
  }
  void NewLine();
  void Clear();
  void SetAttr(uint8_t a) { attr_ = a; }
  uint8_t Attr() const { return attr_; }
  Point CursorPos() const { return pos_; }
  void GotoXY(int x, int y) { pos_ = {x, y}; }
  const Rect& Area() const { return area_; }
  void SetArea(const Rect& r) { area_ = r; }

 private:
  void Scroll();
  Display& d_;
  Rect area_;
  uint8_t attr_;
  Point pos_;
};

// A window drawn around an interior (screen coordinates, 0-based, b
// exclusive); the frame lies one cell outside it. Open saves what lies under
// it, Close puts it back.
class FramedWindow {
 public:
  FramedWindow(Display& d, const Rect& interior, const ColorSet& colors, std::string title = "",
               FrameStyle style = FrameStyle::kDouble);
  virtual ~FramedWindow();
  FramedWindow(const FramedWindow&) = delete;
  FramedWindow& operator=(const FramedWindow&) = delete;

  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  virtual void Draw();  // frame, title and cleared interior
  const Rect& Interior() const { return interior_; }
  Rect Outer() const { return interior_.Grown(1, 1); }
  uint8_t Attr(int role) const { return colors_.Attr(role, d_.Mode()); }
  const ColorSet& Colors() const { return colors_; }
  Display& GetDisplay() { return d_; }
  void SetTitle(std::string t) { title_ = std::move(t); }
  // Text into the frame's bottom line, right-aligned (scroll and page markers).
  void BottomText(std::string_view text);
  bool shadow = false;
  // The window's text output.
  TextArea& Output() { return output_; }

 protected:
  Display& d_;
  Rect interior_;
  const ColorSet& colors_;
  std::string title_;
  FrameStyle style_;
  TextArea output_;

 private:
  bool open_ = false;
  std::vector<Cell> saved_;
  Rect savedRect_;
};

// A one-row window whose text can be read and replaced (field help).
class StatusLineWindow {
 public:
  StatusLineWindow(Display& d, int row, int fromCol, int toCol, const ColorSet& colors);
  void SetText(std::string text);  // padded with blanks to the width
  const std::string& Text() const { return text_; }
  int Width() const { return width_; }
  void Draw();
  void Close();  // blanks the row in the screen's normal attribute

 private:
  Display& d_;
  int row_, col_, width_;
  const ColorSet& colors_;
  std::string text_;
};

// Command numbers of entry screens, pick lists and the help window.
namespace cc {
inline constexpr int kNone = -1;   // a filter's answer: ignore, read the next key
inline constexpr int kChar = 0;    // a typed character (LastChar)
inline constexpr int kSelect = 3;  // Enter
inline constexpr int kQuit = 4;    // Esc
inline constexpr int kMouse = 6;   // a click not taken by the screen (LastClick)
inline constexpr int kLeft = 10, kRight = 11, kUp = 12, kDown = 13, kHome = 14, kEnd = 15;
inline constexpr int kWordLeft = 16, kWordRight = 17, kPageUp = 18, kPageDown = 19;
inline constexpr int kBack = 21, kIns = 22;
inline constexpr int kDel = 25, kDelEol = 26, kDelBol = 27, kDelLine = 28, kDelWord = 29;
inline constexpr int kHelp = 31;
inline constexpr int kNextField = 32, kPrevField = 33;
inline constexpr int kFirstField = 40, kLastField = 41;
inline constexpr int kDone = 47;
inline constexpr int kIndex = 49;      // help window: show the topic index (F1)
inline constexpr int kPrevTopic = 54;  // help window: previous topic (Alt+F1)
inline constexpr int kUser = 200;      // commands from 200 up are the programs'
}  // namespace cc

// Maps keys to commands: single keys, characters (any scan code) and
// two-key sequences (Ctrl-K D). Printable characters not in the table give
// cc::kChar.
class KeyTable {
 public:
  void AddKey(KeyCode key, int command);
  void AddChar(uint8_t ch, int command);
  void AddSequence(KeyCode first, KeyCode second, int command);
  void Remove(KeyCode key);
  // The command for a key; pending is set when the key starts a sequence.
  int Lookup(KeyCode key, bool& pending);
  // The standard entry table: editing keys, Tab/Shift-Tab, F1, Esc, Enter,
  // Ctrl-Enter, Ctrl-K D and Ctrl-K Q (done).
  static KeyTable Standard();

 private:
  struct Entry {
    KeyCode key;
    bool byChar;
    KeyCode second;
    int command;
  };
  std::vector<Entry> entries_;
  KeyCode first_ = 0;
};

// The key table new entry screens and pick lists start from; callers add
// their bindings here (or to one screen's own table).
KeyTable& EntryKeys();
// The help routine for entry screens and pick lists: F1 calls it with the
// current field's help topic. Replaceable; empty leaves F1 to the caller.
using HelpRoutine = std::function<void(int topic)>;
void SetHelpRoutine(HelpRoutine routine);
const HelpRoutine& GetHelpRoutine();

// Mouse input for entry screens, pick lists and the help window; on by default.
void SetMouseInput(bool on);
bool MouseInput();

// Reads the next key or mouse click, waiting; false when input has ended.
bool ReadInput(Display& d, Event& ev);

class PickList;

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
  void Edit(int command);
  void RunPick();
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

// A framed list of items to choose from; items are shown with a blank before
// and after. Run returns the chosen index, or -1 when left with Esc.
class PickList : public FramedWindow {
 public:
  PickList(Display& d, const Rect& interior, const ColorSet& colors, std::vector<std::string> items,
           int itemWidth, std::string title = "", FrameStyle style = FrameStyle::kDouble);
  int Run(int initial = 0);
  int LastCommand() const { return lastCommand_; }
  void Draw() override;
  int Selected() const { return sel_; }
  // Shown in the bottom frame when not every item fits.
  std::string moreMarker = " \x18\x19 for more ";
  int helpTopic = 0;
  HelpRoutine help;
  // Sees each key first; return true when it took the key.
  std::function<bool(PickList&, KeyCode)> keyHook;

 private:
  void Move(int to);
  std::vector<std::string> items_;
  int itemWidth_;
  int sel_ = 0, top_ = 0;
  int lastCommand_ = 0;
};

// The help window's view of a help file: topic names, the topic index, and a
// topic's text decoded into display codes (0 end, 1..3 attributes, 4 hi lo
// cross-reference target, 5 reference text start/end, 12 new page, 13 new line).
class HelpSource {
 public:
  virtual ~HelpSource() = default;
  virtual std::vector<int> IndexTopics() const = 0;
  virtual std::string TopicName(int topic) const = 0;
  // False for a topic that does not exist.
  virtual bool TopicText(int topic, std::string& text) const = 0;
};

class HelpWindow : public FramedWindow {
 public:
  HelpWindow(Display& d, const Rect& interior, const ColorSet& colors, HelpSource& source);

  // What is shown: a topic or the topic index.
  void ShowTopic(int topic);
  void ShowIndex();
  bool ShowingIndex() const { return showingIndex_; }
  int Topic() const { return topic_; }
  int Page() const { return page_; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  int SelectedXref() const { return xref_; }
  int XrefCount() const { return static_cast<int>(xrefs_.size()); }
  // Takes keys: inside a topic Tab/Shift-Tab move between cross-references,
  // Enter follows one, F1 shows the index, Alt+F1 the previous topic, PgUp/PgDn
  // turn pages, Left/Right scroll sideways, Up/Down move between references.
  // Returns 4 on Esc, 3 when a topic was chosen in the index (ChosenTopic).
  int Process();
  int ChosenTopic() const { return chosen_; }
  // Sees each key first: return cc::kNone to let the window handle it, -2 when
  // the hook took it, or a command to return from Process.
  std::function<int(HelpWindow&, KeyCode)> keyHook;
  std::string indexTitle = " Topic Index ";
  std::string moreMarker = " \x18\x19 for more ";
  std::string pageMarker = std::string(" ") + "PgUp" + "/" + "PgDn" + " for more ";
  void Draw() override;

 private:
  struct Xref {
    int topic, page, row, col, length;
  };
  struct Run {
    int row, col;
    std::string text;
    int role;
    int xref;  // -1 for plain text
  };
  void Layout(const std::string& text);
  HelpSource& source_;
  bool showingIndex_ = true;
  int topic_ = 0, page_ = 0, xref_ = -1, chosen_ = 0, hscroll_ = 0;
  std::vector<std::vector<Run>> pages_;
  std::vector<Xref> xrefs_;
  std::vector<int> history_;
  std::vector<int> index_;
  int indexSel_ = 0, indexTop_ = 0;
};

}  // namespace platform::textui
