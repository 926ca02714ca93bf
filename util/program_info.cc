// The version line and the usage error line of every program.
#include "util/program_info.h"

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

}  // namespace util
