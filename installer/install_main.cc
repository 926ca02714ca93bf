// install: installs the patient-data package into a directory of the user's
// choice and writes the batch files that run it. Ends with 0 (an output
// file could not be created), 1 (CONFIG.SYS changed: restart and run again),
// 2 (installed), 4 (too few files, CONFIG.SYS not changed) or 5 (not
// installed).
#include <cstdio>
#include <cstring>
#include <string>

#include "dossupport/handle_limit.h"
#include "installer/flow.h"
#include "installer/installer_ui.h"
#include "platform/dos/dos.h"
#include "platform/textui/display.h"
#include "util/program_info.h"

namespace {

constexpr const char* kUsage =
    "Usage: install\n"
    "\n"
    "Installs VESTRA 1.0 from the directory that holds this program (it reads\n"
    "VESTRA.ZIP and Install.HLP from there) into a directory chosen on the\n"
    "screen, and writes the batch files that run it. DOS names such as\n"
    "C:\\VESTRA go through the drive map VESTRA_DRIVES (see docs/drive-map.md).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit codes: 0 a file could not be created in the target directory,\n"
    "1 CONFIG.SYS was changed (restart, then run install again), 2 installed,\n"
    "4 too few files may be open and CONFIG.SYS was not changed, 5 not installed\n"
    "(also for an unknown option: 2 would say installed).\n";

// An unknown option ends like an installation that did not take place: the
// usual usage exit code 2 is the one that says "installed" here.
constexpr int kNotInstalled = 5;

}  // namespace

int main(int argc, char** argv) {
  dossupport::HandleLimit handleLimit;
  platform::dos::SetArguments(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
        std::strcmp(argv[i], "/?") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(util::VersionLine("install").c_str(), stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fputs(util::UsageErrorLine("install", "unknown option " + std::string(argv[i])).c_str(),
                 stderr);
      return kNotInstalled;
    }
  }
  int exitCode;
  {
    platform::textui::Display display(platform::textui::OpenBackend());
    installer::InstallerUi ui(display);
    exitCode = installer::RunInstaller(ui);
  }
  platform::dos::Exit(exitCode);
}
