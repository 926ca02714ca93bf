// Console messages and the hook they are written through.
#include "util/console.h"

#include <string>

#include "platform/dos/dos.h"

namespace util {

namespace {

ConsoleHook& CurrentHook() {
  static ConsoleHook hook = StandardConsole();
  return hook;
}

bool& Unattended() {
  static bool unattended = false;
  return unattended;
}

std::string ThreeLines(std::string_view line1, std::string_view line2, std::string_view line3) {
  std::string text;
  for (std::string_view line : {line1, line2, line3}) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

void Show(const std::string& text, bool waitForLine, bool stop) {
  CurrentHook()(text, waitForLine && !Unattended());
  if (stop) platform::dos::Exit(kStopExitCode);
}

}  // namespace

// The one place outside the platform layer that touches the process's own
// streams, so that a message still reaches the user before any screen exists.
ConsoleHook StreamConsole(std::FILE* out, std::FILE* in) {
  return [out, in](std::string_view text, bool waitForLine) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    if (!waitForLine) return;
    int c;
    do {
      c = std::fgetc(in);
    } while (c != EOF && c != '\n');
  };
}

ConsoleHook StandardConsole() {
  return [](std::string_view text, bool waitForLine) {
    StreamConsole(stdout, stdin)(text, waitForLine && platform::dos::ConsoleIsInteractive());
  };
}

void SetConsoleUnattended(bool unattended) {
  Unattended() = unattended;
}
bool ConsoleUnattended() {
  return Unattended();
}

ConsoleHook SetConsoleHook(ConsoleHook hook) {
  ConsoleHook previous = std::move(CurrentHook());
  CurrentHook() = hook ? std::move(hook) : StandardConsole();
  return previous;
}

void ConsoleNote(std::string_view line) {
  CurrentHook()(std::string(line) + "\n", false);
}

void ConsoleStop(std::string_view line1, std::string_view line2, std::string_view line3,
                 bool stop) {
  Show(ThreeLines(line1, line2, line3) + "Press any Key to Continue...\n", true, stop);
}

void ConsoleBeep(std::string_view line1, std::string_view line2, std::string_view line3,
                 bool stop) {
  Show(ThreeLines(line1, line2, line3) + "\a\n", false, stop);
}

}  // namespace util
