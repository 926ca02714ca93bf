// The terminal backend: shows the screen of cells on a real terminal through
// ncursesw and turns the terminal's keys, mouse and resizes into kit events.
//
// Screen mode: VESTRA_SCREEN=color|bw|mono forces one; otherwise a set NO_COLOR
// gives monochrome, a terminal with at least 8 colours colour, one with fewer
// black-and-white, one without colours monochrome. The terminal is put back
// when the backend ends, at exit and on a crash signal.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/textui/display.h"

namespace platform::textui {

// The mode rule above as a pure function: setting is VESTRA_SCREEN's value,
// noColor whether NO_COLOR is set and not empty.
ScreenMode ChooseScreenMode(std::string_view setting, bool noColor, bool hasColors, int colors);

class TerminalBackend : public Backend {
 public:
  struct Options {
    FILE* in = nullptr;          // default: standard input
    FILE* out = nullptr;         // default: standard output
    const char* term = nullptr;  // default: TERM
    bool mouse = true;
    std::optional<ScreenMode> mode;  // overrides the rule above
  };
  static std::unique_ptr<TerminalBackend> Open() { return Open(Options{}); }
  static std::unique_ptr<TerminalBackend> Open(const Options& options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  ScreenMode Mode() const override { return mode_; }
  int Present(const Screen& screen, Point cursor, bool cursorVisible) override;
  bool Read(Event& ev, int timeoutMs) override;
  bool InputClosed() const override { return closed_; }
  void Suspend() override;
  void Resume() override;

  struct State;

 private:
  TerminalBackend() = default;
  // One read from the terminal into an event; false when it makes none.
  bool Translate(int status, unsigned int wc, Event& ev);
  bool TranslateMouse(Event& ev);
  bool TranslateEscape(Event& ev);
  bool ReadRaw(int& status, unsigned int& wc, int timeoutMs);
  unsigned CursesAttr(uint8_t attr, short& pair);

  std::unique_ptr<State> state_;
  int width_ = 80, height_ = 25;
  ScreenMode mode_ = ScreenMode::kColor;
  bool useColor_ = false;
  bool closed_ = false;
};

}  // namespace platform::textui
