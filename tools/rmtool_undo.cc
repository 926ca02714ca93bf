// rmtool undo-list, and the check of the undo files by rmtool check DIR.
#include "tools/rmtool_undo.h"

#include <cstdio>
#include <string>

#include "patientdb/undo.h"

namespace rmtool {

// Prints what patientdb reports about the undo files of a data directory, one line per entry on
// stdout. The listing command turns the outcome into an exit code, while the check returns a count
// and leaves the exit code to its caller.
const char kUndoListHelp[] =
    "usage: rmtool undo-list DIR\n"
    "\n"
    "Lists the undo data that imports keep in the data directory DIR, newest\n"
    "first: the run number, when it ran, the station and user, the text file,\n"
    "how many patients it added or changed, and the file (QELUnnnn.UND).\n"
    "qel /A-Undo takes back the first one listed. A file that cannot be used\n"
    "is listed with the reason. Nothing is changed. Exit 0, or 1 when a file\n"
    "cannot be used.\n";

int UndoListCommand(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUndoListHelp, stdout);
    return 0;
  }
  if (args.size() != 1) {
    std::fputs("usage: rmtool undo-list DIR (see rmtool undo-list --help)\n", stderr);
    return 2;
  }
  std::string dir(args[0]);
  // C:\DATA gains a backslash, data/db a slash. An empty DIR stays empty, because a lone separator
  // would name the root directory.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
    dir += dir.find('\\') != std::string::npos ? '\\' : '/';
  std::vector<std::string> problems;
  const std::vector<std::string> lines = patientdb::UndoListLines(dir, &problems);
  // The string_view need not end in a null, which %s relies on, hence the copy.
  if (lines.empty()) std::printf("%s: no undo data kept\n", std::string(args[0]).c_str());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  // The problems decide only the exit code; their texts are not printed here.
  return problems.empty() ? 0 : 1;
}

// Passes the prefix on unchanged, so the caller must already have added the separator.
size_t CheckUndoData(std::string_view prefix) {
  const std::vector<std::string> problems = patientdb::CheckUndoFiles(prefix);
  for (const std::string& line : problems) std::printf("problem: undo data: %s\n", line.c_str());
  return problems.size();
}

}  // namespace rmtool
