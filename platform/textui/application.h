// The application object: menu bar on the top line, status line on the
// bottom line, desktop between them; the event queue, the idle hook and the
// modal runs of dialogs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/textui/display.h"
#include "platform/textui/views.h"

namespace platform::textui {

class Dialog;

struct MenuItem {
  std::string text;      // with ~ around the hot letter; empty = separator
  std::string shortcut;  // shown right of the text ("Alt+X", "F3")
  KeyCode key = 0;       // the shortcut key, which issues the command from the main screen
  uint16_t command = 0;
  uint16_t helpCtx = 0;
  static MenuItem Separator() { return {}; }
  bool IsSeparator() const { return text.empty(); }
};

struct Menu {
  std::string title;  // with ~ around the hot letter
  std::vector<MenuItem> items;
};

class MenuBar : public View {
 public:
  MenuBar(const Rect& bounds, std::vector<Menu> menus);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  const std::vector<Menu>& Menus() const { return menus_; }
  int FindMenu(std::string_view title) const;  // -1 when none

  // Opens a menu and runs it until an item is chosen or the menu is closed;
  // the chosen command is queued. Runs inside the application's event loop,
  // so idle work goes on.
  void RunMenu(int index);
  bool IsOpen() const { return open_ >= 0; }
  int OpenMenuIndex() const { return open_; }
  int Highlighted() const { return item_; }
  uint16_t HighlightedHelpCtx() const;

 private:
  friend class MenuBox;
  int TitleX(int index) const;
  Rect BoxRect(int index) const;
  // The menu whose title is at column x of the bar, or whose title's hot key
  // is the letter; -1 when none.
  int TitleAt(int x) const;
  int TitleWithHotKey(char letter) const;
  void MoveItem(int delta);
  // While a menu runs: open menu i (wrapping) in its box; a key or a mouse
  // press; true when the menu is to close, with `chosen` set when an item was
  // chosen.
  void OpenMenuBox(int i);
  bool MenuKey(KeyCode k, uint16_t& chosen);
  bool MenuMouse(Point p, uint16_t& chosen);
  std::vector<Menu> menus_;
  int open_ = -1;
  int item_ = -1;
};

struct StatusItem {
  std::string text;  // with ~ markers; empty = a hidden key
  KeyCode key = 0;
  uint16_t command = 0;
};

struct StatusDef {
  uint16_t minCtx = 0, maxCtx = 0xFFFF;
  std::vector<StatusItem> items;
};

// The hidden keys of a standard status line: Alt+X quit, F10 menu, Alt+F3
// close, F5 zoom, Ctrl+F5 resize, F6 next, Shift+F6 previous.
std::vector<StatusItem> StandardStatusKeys();

// Sees every key before the menu bar and the views, turning its keys into
// commands; right of its keys it shows the hint for the help context of the
// highlighted menu item or the focused view.
class StatusLine : public View {
 public:
  StatusLine(const Rect& bounds, std::vector<StatusDef> defs);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  virtual std::string Hint(uint16_t helpCtx) const { return {}; }
  const StatusDef* DefFor(uint16_t ctx) const;

 private:
  std::vector<StatusDef> defs_;
};

class Desktop : public Group {
 public:
  explicit Desktop(const Rect& bounds);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  uint8_t pattern = 0xB0;
};

class Application : public Group {
 public:
  explicit Application(Display& display);
  ~Application() override;

  // Builds menu bar, status line and desktop through the Create hooks; call
  // once after construction.
  void Init();
  virtual std::unique_ptr<MenuBar> CreateMenuBar(const Rect& r) { return nullptr; }
  virtual std::unique_ptr<StatusLine> CreateStatusLine(const Rect& r);
  virtual std::unique_ptr<Desktop> CreateDesktop(const Rect& r);
  // The application palette for the current screen mode.
  virtual const Palette& GetPalette() const { return StandardPalette(display_.Mode()); }
  // Idle work, called whenever there is no input; returns true when it did
  // work (the loop then calls it again at once instead of waiting).
  virtual bool Idle() { return false; }
  // Sends a user event (no command) to the desktop, which hands it to every
  // view on it, also dialogs under a modal box. True when a view took it.
  bool SendToDesktop(uint16_t what, uint16_t command = 0);

  void HandleEvent(Event& ev) override;
  // The main event loop; ends on cmQuit.
  void Run();
  // Next event: queued events first, then input; idle work when there is none.
  // Returns an empty event after an idle step so that modal loops can end.
  void GetEvent(Event& ev);
  // Queues an event; it is handled after the current one.
  void PutEvent(const Event& ev) { queue_.push_back(ev); }
  size_t QueuedEvents() const { return queue_.size(); }

  // Runs a view modally on the desktop and destroys it afterwards.
  uint16_t ExecView(std::unique_ptr<Group> view);
  // Runs a dialog: the record is copied in before and copied back only when
  // the dialog ends with OK. The dialog is destroyed after the run.
  uint16_t ExecDialog(std::unique_ptr<Group> dialog, DataRecord* record = nullptr);
  // Opens a menu as if its Alt key had been pressed, after the current event.
  void OpenMenu(int index);
  void OpenMenu(std::string_view title);

  // The help context shown by the status line.
  uint16_t CurrentHelpCtx() const;
  View* ModalView() const { return modal_.empty() ? nullptr : modal_.back(); }

  // Draws the whole tree into the screen and sends the changes.
  void Redraw();
  void Suspend() { display_.Suspend(); }
  void Resume() { display_.Resume(); }

  Display& GetDisplay() { return display_; }
  MenuBar* menuBar = nullptr;
  StatusLine* statusLine = nullptr;
  Desktop* desktop = nullptr;

  // Counters for tests and benchmarks.
  long idleCalls = 0;

  static Application* Current();

 private:
  friend class Group;
  friend class MenuBar;
  void Layout();
  Display& display_;
  std::deque<Event> queue_;
  std::vector<View*> modal_;
  View* menuBox_ = nullptr;
};

}  // namespace platform::textui
