// install: installs the patient-data package into a directory of the user's
// choice and writes the batch files that run it. Ends with 0 (an output
// file could not be created), 1 (CONFIG.SYS changed: restart and run again),
// 2 (installed), 4 (too few files, CONFIG.SYS not changed) or 5 (not
// installed).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "dossupport/handle_limit.h"
#include "installer/flow.h"
#include "installer/installer_ui.h"
#include "platform/dos/dos.h"
#include "platform/textui/display.h"
#include "platform/textui/terminal_backend.h"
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
  // Its questions need someone at a screen of the size they are laid out for.
  std::unique_ptr<platform::textui::Backend> backend = platform::textui::OpenBackend();
  std::string refused;
  if (!dynamic_cast<platform::textui::TerminalBackend*>(backend.get())) {
    refused = "install needs a terminal of 80x25 or more: start it in one";
  } else {
    refused = platform::textui::TooSmallLine(*backend, "install");
  }
  if (!refused.empty()) {
    backend.reset();  // the terminal as it was, for the line
    std::fprintf(stderr, "%s\n", refused.c_str());
    return kNotInstalled;
  }
  int exitCode;
  {
    platform::textui::Display display(std::move(backend));
    installer::InstallerUi ui(display);
    exitCode = installer::RunInstaller(ui);
  }
  platform::dos::Exit(exitCode);
}
