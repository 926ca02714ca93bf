// dosunzip: unpacks an old archive (stored, shrunk, reduced or imploded
// entries) into a directory with the installer's extractor, and writes to
// standard output what the installer's progress window would show.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "installer/extract.h"
#include "platform/dos/dos.h"
#include "util/program_info.h"

namespace {

void Help(std::FILE* to) {
  std::fputs(
      "Usage: dosunzip [--make-dirs] ARCHIVE TARGETDIR\n"
      "\n"
      "Extracts every entry of ARCHIVE into TARGETDIR, as the installer does,\n"
      "and shows the installer's progress lines: one \" Installing \" line per\n"
      "entry with a dot for every 8193 bytes written.\n"
      "\n"
      "Entries in the methods stored, shrunk, reduced and imploded are\n"
      "extracted; others show \"Unknown compression method.\" and leave an\n"
      "empty file. Entries whose names would lead outside TARGETDIR are\n"
      "skipped. Paths may be DOS paths (drive letter, backslashes; through the\n"
      "drive map of VESTRA_DRIVES) or host paths.\n"
      "\n"
      "  --make-dirs  also create, inside TARGETDIR, the directories that entry\n"
      "               names need (otherwise they must exist)\n"
      "  --help       show this text\n"
      "  --version    show the version\n"
      "\n"
      "Exit codes:\n"
      "  0  the archive was read through\n"
      "  1  the archive could not be opened (nothing is extracted), or an output\n"
      "     file could not be created (\"Can't create output: \"), which ends the\n"
      "     extraction there; the installer ends with 0 in both cases\n"
      "  2  wrong arguments\n",
      to);
}

// Reads the options and the two operands; an exit code when the program
// ends here (help, version, a usage error).
std::optional<int> ReadArguments(int argc, char** argv, installer::ExtractOptions& options,
                                 std::string& archive, std::string& target) {
  int positional = 0;
  bool onlyNames = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!onlyNames && arg == "--help") {
      Help(stdout);
      return 0;
    }
    if (!onlyNames && arg == "--version") {
      std::fputs(util::VersionLine("dosunzip").c_str(), stdout);
      return 0;
    }
    if (!onlyNames && arg == "--make-dirs") {
      options.makeDirs = true;
    } else if (!onlyNames && arg == "--") {
      onlyNames = true;
    } else if (!onlyNames && arg.size() > 1 && arg.compare(0, 2, "--") == 0) {
      std::fputs(util::UsageErrorLine("dosunzip", "unknown option " + arg).c_str(), stderr);
      return util::kUsageExitCode;
    } else if (positional++ == 0) {
      archive = arg;
    } else if (positional == 2) {
      target = arg;
    }
  }
  if (positional != 2) {
    std::fputs(util::UsageErrorLine("dosunzip", "give ARCHIVE and TARGETDIR").c_str(), stderr);
    return util::kUsageExitCode;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  platform::dos::SetArguments(argc, argv);
  installer::ExtractOptions options;
  std::string archive, target;
  if (std::optional<int> exit = ReadArguments(argc, argv, options, archive, target)) return *exit;
  // The extractor appends entry names to the target as they stand.
  if (!target.empty() && target.back() != '/' && target.back() != '\\' && target.back() != ':') {
    target += platform::dos::IsDosPath(target) ? '\\' : '/';
  }

  installer::StdoutProgress progress;
  installer::ExtractStatus status = installer::Extract(archive, target, progress, options);
  if (progress.LineOpen()) progress.EndLine();
  std::fflush(stdout);
  // The installer ends with 0 whatever happened; a tool run from a script
  // must not show a failed extraction as done.
  if (status == installer::ExtractStatus::kNoArchive) {
    std::fprintf(stderr, "dosunzip: cannot open %s\n", archive.c_str());
    return 1;
  }
  return status == installer::ExtractStatus::kCreateFailed ? 1 : 0;
}
