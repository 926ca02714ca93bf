// Backends show the screen of cells and deliver input; the display ties one
// backend to the screen the views draw into. Two backends: the terminal
// (terminal_backend.h) and a headless one for tests and runs without a terminal.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/textui/events.h"
#include "platform/textui/screen.h"

namespace platform::textui {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual ScreenMode Mode() const = 0;
  // Shows the screen, sending only the cells that differ from what is shown
  // already; returns how many cells were sent.
  virtual int Present(const Screen& screen, Point cursor, bool cursorVisible) = 0;
  // The next input event. A negative timeout waits until input arrives
  // (without using the processor); false when nothing arrived in time.
  // A resize arrives as the broadcast cmScreenResized with the new size in
  // mouse.where.
  virtual bool Read(Event& ev, int timeoutMs) = 0;
  // No more input will ever arrive (end of a script, terminal hung up).
  virtual bool InputClosed() const { return false; }
  // Gives the terminal back to line-mode output, and takes it again; Resume
  // must send every cell on the next Present.
  virtual void Suspend() {}
  virtual void Resume() {}
};

// A scripted backend: events and actions are queued by the test, the screen
// is kept for reading back.
class HeadlessBackend : public Backend {
 public:
  HeadlessBackend(int width = 80, int height = 25, ScreenMode mode = ScreenMode::kColor);

  int Width() const override { return shown_.Width(); }
  int Height() const override { return shown_.Height(); }
  ScreenMode Mode() const override { return mode_; }
  void SetMode(ScreenMode mode) { mode_ = mode; }
  int Present(const Screen& screen, Point cursor, bool cursorVisible) override;
  bool Read(Event& ev, int timeoutMs) override;
  bool InputClosed() const override { return closed_; }
  void Suspend() override { ++suspends_; }
  void Resume() override {
    ++resumes_;
    fullRedraw_ = true;
  }

  // Script.
  void PushEvent(const Event& ev) { script_.push_back(ev); }
  void PushKey(KeyCode key) { PushEvent(Event::Key(key)); }
  // Keys by name separated by blanks: "Alt+F Down Enter"; text in quotes is typed.
  void PushKeys(std::string_view names);
  void PushText(std::string_view text);  // each character typed
  void PushClick(Point where, bool doubleClick = false);
  void PushResize(int width, int height);
  // Runs when the script reaches it, before the events behind it are read.
  void PushAction(std::function<void()> action) { script_.push_back(std::move(action)); }
  size_t Pending() const { return script_.size(); }
  // Called when a waiting read finds the script empty; may push more. When it
  // pushes nothing, the input counts as closed and waiting ends.
  std::function<void()> onWait;

  // What the terminal would show.
  const Screen& Shown() const { return shown_; }
  std::string Row(int y) const { return shown_.RowText(y); }
  std::string Text() const;  // all rows, each followed by a line end
  bool Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }
  uint8_t AttrAt(int x, int y) const { return shown_.At(x, y).attr; }
  Point Cursor() const { return cursor_; }
  bool CursorVisible() const { return cursorVisible_; }

  // Counters for tests.
  int polls = 0;  // reads that returned at once with nothing
  int waits = 0;  // reads that would have blocked
  int presents = 0;
  int lastCellsSent = 0;
  int suspends() const { return suspends_; }
  int resumes() const { return resumes_; }

 private:
  using Item = std::variant<Event, std::function<void()>>;
  std::deque<Item> script_;
  Screen shown_;
  ScreenMode mode_;
  Point cursor_;
  bool cursorVisible_ = false;
  bool closed_ = false;
  bool fullRedraw_ = true;
  int suspends_ = 0, resumes_ = 0;
};

class Display {
 public:
  explicit Display(std::unique_ptr<Backend> backend);
  ~Display();

  Screen& GetScreen() { return screen_; }
  Backend& GetBackend() { return *backend_; }
  ScreenMode Mode() const { return mode_; }
  // The mode the views and colour sets use; starts as the backend's.
  void SetMode(ScreenMode mode) { mode_ = mode; }

  void SetCursor(Point p, bool visible) {
    cursor_ = p;
    cursorVisible_ = visible;
  }
  // Sends the screen to the backend; returns the cells sent.
  int Flush();
  // Input: Poll does not wait, Wait waits up to timeoutMs (negative: for ever).
  bool Poll(Event& ev) { return Read(ev, 0); }
  bool Wait(Event& ev, int timeoutMs = -1) { return Read(ev, timeoutMs); }
  bool InputClosed() const { return backend_->InputClosed(); }

  // Screen given back for console output (and taken again by Resume or the
  // guard's end); nestable.
  void Suspend();
  void Resume();

  // Set by draws; the application loop flushes when it is set.
  bool dirty = true;

 private:
  bool Read(Event& ev, int timeoutMs);
  std::unique_ptr<Backend> backend_;
  Screen screen_;
  ScreenMode mode_;
  Point cursor_;
  bool cursorVisible_ = false;
  int suspendDepth_ = 0;
};

// Suspends the display for console output while it lives.
class SuspendedScreen {
 public:
  explicit SuspendedScreen(Display& d) : display_(d) { display_.Suspend(); }
  ~SuspendedScreen() { display_.Resume(); }
  SuspendedScreen(const SuspendedScreen&) = delete;
  SuspendedScreen& operator=(const SuspendedScreen&) = delete;

 private:
  Display& display_;
};

// The terminal backend when standard input and output are a terminal, else a
// headless one (a command-line run that asks nothing).
std::unique_ptr<Backend> OpenBackend();

// The screens are laid out for 80 columns and 25 lines: on a smaller
// terminal their last line, or their right side, is not shown. Empty when the
// backend is that large; otherwise one line that says what `program` needs.
inline constexpr int kScreenColumns = 80, kScreenLines = 25;
std::string TooSmallLine(const Backend& backend, std::string_view program);

}  // namespace platform::textui
