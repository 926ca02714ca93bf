// The version line and the usage error line of every program.
#include "util/program_info.h"

#include <cstdio>

namespace util {

std::string_view PackageVersion() {
  return VESTRA_VERSION;
}

std::string VersionLine(std::string_view program, std::string_view what) {
  return std::string(program) + " (" + std::string(what) + ") " + std::string(PackageVersion()) +
         "\n";
}

std::string UsageErrorLine(std::string_view program, std::string_view problem) {
  return std::string(program) + ": " + std::string(problem) + " (see " + std::string(program) +
         " --help)\n";
}

bool AnswerHelpOrVersion(int argc, char** argv, std::string_view program, std::string_view help,
                         int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fwrite(help.data(), 1, help.size(), stdout);
    } else if (arg == "--version") {
      std::fputs(VersionLine(program).c_str(), stdout);
    } else {
      continue;
    }
    exitCode = 0;
    return true;
  }
  return false;
}

bool ReadOperands(int argc, char** argv, std::string_view program, std::string_view help,
                  size_t count, std::string_view missing, std::vector<std::string>& operands,
                  int& exitCode) {
  if (AnswerHelpOrVersion(argc, argv, program, help, exitCode)) return false;
  exitCode = kUsageExitCode;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      std::fputs(UsageErrorLine(program, "unknown option " + arg).c_str(), stderr);
      return false;
    }
    operands.push_back(arg);
  }
  if (operands.size() != count) {
    std::fputs(UsageErrorLine(program, missing).c_str(), stderr);
    return false;
  }
  return true;
}

}  // namespace util
