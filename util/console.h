// Console messages: the failures that happen before or outside the windowed
// screen (database start-up, table errors) are written as three lines to the
// console, followed by a prompt and a wait for Enter or by a bell.
//
// Everything reaches the terminal through one hook. The program sets it at
// start-up; the exchanger's hook suspends its screen around the message. The
// default writes to standard output and reads a line from standard input, but
// only when both are terminals: a message that nobody can answer (output to
// a log, input from a pipe or a file) never waits. An unattended run says so
// (SetConsoleUnattended), and then no message waits, whatever the hook.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace util {

// Exit code of a program ended by a console message with Stop set.
inline constexpr int kStopExitCode = 100;

// Writes `text` as it stands (line ends included); when `waitForLine` is set,
// returns only after a line of input (or at the end of input).
using ConsoleHook = std::function<void(std::string_view text, bool waitForLine)>;

// A hook over the given streams; StandardConsole() is the one over stdout and
// stdin, in force until a program or test sets another.
ConsoleHook StreamConsole(std::FILE* out, std::FILE* in);
ConsoleHook StandardConsole();

// Unattended: ConsoleStop writes its prompt but does not wait for the line.
void SetConsoleUnattended(bool unattended);
bool ConsoleUnattended();

// Returns the previous hook; an empty hook restores StandardConsole().
ConsoleHook SetConsoleHook(ConsoleHook hook);

// Installs a hook for the lifetime of the object.
class ScopedConsoleHook {
 public:
  explicit ScopedConsoleHook(ConsoleHook hook) : previous_(SetConsoleHook(std::move(hook))) {}
  ~ScopedConsoleHook() { SetConsoleHook(std::move(previous_)); }
  ScopedConsoleHook(const ScopedConsoleHook&) = delete;
  ScopedConsoleHook& operator=(const ScopedConsoleHook&) = delete;

 private:
  ConsoleHook previous_;
};

// One line of news (a wait that began); never waits for input.
void ConsoleNote(std::string_view line);

// Three lines and "Press any Key to Continue...", then waits for a line of
// input. With `stop` the program then ends with kStopExitCode through the
// exit chain.
void ConsoleStop(std::string_view line1, std::string_view line2, std::string_view line3, bool stop);

// Three lines and a line holding only the bell (07h); does not wait. With
// `stop` the program then ends with kStopExitCode through the exit chain.
void ConsoleBeep(std::string_view line1, std::string_view line2, std::string_view line3, bool stop);

}  // namespace util
