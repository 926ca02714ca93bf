// The display and the headless backend.
#include "platform/textui/display.h"

#include <unistd.h>

#include "platform/textui/terminal_backend.h"

namespace platform::textui {

HeadlessBackend::HeadlessBackend(int width, int height, ScreenMode mode)
    : shown_(width, height), mode_(mode) {}

int HeadlessBackend::Present(const Screen& screen, Point cursor, bool cursorVisible) {
  ++presents;
  if (screen.Width() != shown_.Width() || screen.Height() != shown_.Height()) {
    shown_.Resize(screen.Width(), screen.Height());
    fullRedraw_ = true;
  }
  int sent = 0;
  const auto& in = screen.Cells();
  for (int y = 0; y < screen.Height(); ++y)
    for (int x = 0; x < screen.Width(); ++x) {
      const Cell& c = in[static_cast<size_t>(y) * screen.Width() + x];
      if (fullRedraw_ || !(shown_.At(x, y) == c)) {
        shown_.At(x, y) = c;
        ++sent;
      }
    }
  fullRedraw_ = false;
  cursor_ = cursor;
  cursorVisible_ = cursorVisible;
  lastCellsSent = sent;
  return sent;
}

bool HeadlessBackend::Read(Event& ev, int timeoutMs) {
  for (;;) {
    if (script_.empty()) {
      if (timeoutMs >= 0) {
        ++polls;
        return false;
      }
      ++waits;
      if (onWait) onWait();
      if (script_.empty()) {
        closed_ = true;
        return false;
      }
    }
    Item item = std::move(script_.front());
    script_.pop_front();
    if (auto* action = std::get_if<std::function<void()>>(&item)) {
      (*action)();
      continue;
    }
    ev = std::get<Event>(item);
    if (ev.what == evBroadcast && ev.command == cmScreenResized) {
      shown_.Resize(ev.mouse.where.x, ev.mouse.where.y);
      fullRedraw_ = true;
    }
    return true;
  }
}

void HeadlessBackend::PushKeys(std::string_view names) {
  size_t i = 0;
  while (i < names.size()) {
    if (names[i] == ' ') {
      ++i;
      continue;
    }
    if (names[i] == '"') {
      size_t end = names.find('"', i + 1);
      if (end == std::string_view::npos) end = names.size();
      PushText(names.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = names.find(' ', i);
    if (end == std::string_view::npos) end = names.size();
    PushKey(KeyByName(names.substr(i, end - i)));
    i = end;
  }
}

void HeadlessBackend::PushText(std::string_view text) {
  for (char c : text) PushKey(keys::Char(static_cast<uint8_t>(c)));
}

void HeadlessBackend::PushClick(Point where, bool doubleClick) {
  PushEvent(Event::Mouse(evMouseDown, where, mbLeft, doubleClick));
  PushEvent(Event::Mouse(evMouseUp, where, 0));
}

void HeadlessBackend::PushResize(int width, int height) {
  Event e = Event::Command(cmScreenResized, 0, evBroadcast);
  e.mouse.where = {width, height};
  PushEvent(e);
}

std::string HeadlessBackend::Text() const {
  std::string s;
  for (int y = 0; y < shown_.Height(); ++y) {
    s += shown_.RowText(y);
    s += '\n';
  }
  return s;
}

Display::Display(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)),
      screen_(backend_->Width(), backend_->Height()),
      mode_(backend_->Mode()) {}

Display::~Display() = default;

int Display::Flush() {
  if (suspendDepth_ > 0) return 0;
  dirty = false;
  return backend_->Present(screen_, cursor_, cursorVisible_);
}

bool Display::Read(Event& ev, int timeoutMs) {
  if (!backend_->Read(ev, timeoutMs)) return false;
  if (ev.what == evBroadcast && ev.command == cmScreenResized) {
    screen_.Resize(ev.mouse.where.x, ev.mouse.where.y);
    dirty = true;
  }
  return true;
}

void Display::Suspend() {
  if (suspendDepth_++ == 0) backend_->Suspend();
}

void Display::Resume() {
  if (suspendDepth_ == 0) return;
  if (--suspendDepth_ == 0) {
    backend_->Resume();
    dirty = true;
    Flush();
  }
}

std::unique_ptr<Backend> OpenBackend() {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    if (auto t = TerminalBackend::Open()) return t;
  }
  return std::make_unique<HeadlessBackend>();
}

std::string TooSmallLine(const Backend& backend, std::string_view program) {
  if (backend.Width() >= kScreenColumns && backend.Height() >= kScreenLines) return {};
  // Short enough for the smallest terminal to show it whole.
  return std::string(program) + " needs a terminal of " + std::to_string(kScreenColumns) + "x" +
         std::to_string(kScreenLines) + " or more; this one is " +
         std::to_string(backend.Width()) + "x" + std::to_string(backend.Height());
}

}  // namespace platform::textui
