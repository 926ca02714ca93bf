// What every program of the package says about itself: its version line for
// --version, and the one line a wrong command line gets (pointing at
// --help). Programs print these themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Exit code of a program given a command line it cannot use.
inline constexpr int kUsageExitCode = 2;

// The package's version, "1.0.0".
std::string_view PackageVersion();

// "PROGRAM (VESTRA) 1.0.0"; `what` adds a name in parentheses of its own
// ("qel (Quellbridge) ...") in place of the package's.
std::string VersionLine(std::string_view program, std::string_view what = "VESTRA");

// "PROGRAM: PROBLEM (see PROGRAM --help)" with a line end.
std::string UsageErrorLine(std::string_view program, std::string_view problem);

// Answers --help (printing `help`) or --version wherever it stands among the
// arguments; true, with the exit code, when that is all the program does.
bool AnswerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view help,
                         int& exitCode);

// A command line of exactly `count` operands and no options but --help and
// --version: false, with the exit code, when the program is to end at once
// (having answered, or told of a usage error naming `missing`).
bool ReadOperands(int argc, char** argv, std::string_view program, std::string_view help,
                  size_t count, std::string_view missing, std::vector<std::string>& operands,
                  int& exitCode);

}  // namespace util
