// What reaches the console while the object lives: it installs a hook that
// keeps the text and counts the messages that would have waited for a line,
// and restores the previous hook at the end.
#pragma once

#include <string>

#include "util/console.h"

namespace testsupport {

class ConsoleCapture {
 public:
  ConsoleCapture()
      : hook_([this](std::string_view text, bool waitForLine) {
          text_.append(text);
          waits_ += waitForLine ? 1 : 0;
        }) {}
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::string& Text() const { return text_; }
  int Waits() const { return waits_; }
  void Clear() {
    text_.clear();
    waits_ = 0;
  }

 private:
  std::string text_;
  int waits_ = 0;
  util::ScopedConsoleHook hook_;
};

}  // namespace testsupport
