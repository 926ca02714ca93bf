// qel: the data exchanger. Moves patient data between quoted, comma-separated
// text files and the patient database, from its menus or unattended.
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "exchanger/commands.h"
#include "exchanger/headless_screens.h"
#include "exchanger/shell.h"
#include "exchanger/terminal_screens.h"
#include "platform/dos/dos.h"
#include "dossupport/handle_limit.h"

namespace {

constexpr char kUsage[] =
    "Usage: qel [/T-textfile] [/A-Import|/A-Export] [/B-\"conversion type\"] [/F-formatfile]\n"
    "           [database switches]\n"
    "       qel --help | --version\n"
    "\n"
    "Moves patient data between text files (one record per line, every field in\n"
    "double quotes, fields separated by commas) and the patient database.\n"
    "\n"
    "  /T-name  the text file to import from or export to\n"
    "  /A-word  I... runs Import, E... runs Export, unattended, and ends\n"
    "  /B-name  the conversion type, e.g. /B-\"VESTRA 1.0\"\n"
    "  /F-name  the format file to load\n"
    "\n"
    "Example: qel /t-PATIENTS.TXT /a-export /b-\"VESTRA 1.0\" /f-ALL.FMT\n"
    "\n"
    "Without a terminal, an unattended run prints its messages as lines.\n"
    "An unattended run ends with exit code 0 when every line was stored, 2 when\n"
    "it completed but some lines were not stored (the output names them), and 1\n"
    "when it was refused, cancelled or failed.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("qel (Quellbridge) %s\n", exchanger::VersionText().c_str());
      return 0;
    }
  }
  // Before any database or screen module: enough file handles for every table.
  dossupport::HandleLimit handleLimit;
  platform::dos::SetArguments(argc, argv);

  // In a terminal, the menus and dialogs; without one (a script, cron, CI),
  // the headless path, which serves unattended runs completely.
  if (std::unique_ptr<platform::textui::Backend> terminal = exchanger::OpenTerminal()) {
    platform::dos::Exit(exchanger::RunInteractive(platform::dos::CommandTail(),
                                                  exchanger::PatientDatabaseFactory(),
                                                  std::move(terminal)));
  }
  exchanger::HeadlessScreens screens(stdout);
  exchanger::RunOptions options;
  options.headless = true;
  const int code = exchanger::RunExchanger(platform::dos::CommandTail(), screens,
                                           exchanger::PatientDatabaseFactory(), options);
  platform::dos::Exit(code);
}
