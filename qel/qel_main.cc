// qel: the data exchanger. Moves patient data between comma-separated text
// files (DOS text or CSV) and the patient database, from its menus or
// unattended.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dossupport/handle_limit.h"
#include "platform/dos/dos.h"
#include "qel/commands.h"
#include "qel/headless_screens.h"
#include "qel/run_log.h"
#include "qel/shell.h"
#include "qel/terminal_screens.h"
#include "util/program_info.h"

namespace {

constexpr char kUsage[] =
    "Usage: qel [/T-textfile] [/A-Import|/A-Export|/A-Preview|/A-Undo] [/B-\"conversion type\"]\n"
    "           [/F-formatfile] [/P-changes.csv] [/K-CSV|/K-DOS] [database switches]\n"
    "       qel --help | --version\n"
    "\n"
    "Moves patient data between text files and the patient database. A text file\n"
    "is DOS text (one record per line, every field in double quotes, fields\n"
    "separated by commas) or CSV as spreadsheets save it.\n"
    "\n"
    "  /T-name  the text file to import from or export to\n"
    "  /A-word  I... runs Import, E... runs Export, P... a Preview of the import\n"
    "           (nothing changed), U... the Undo of the last import; unattended,\n"
    "           and ends\n"
    "  /P-name  with /A-Preview: the changes as CSV into this file\n"
    "  /B-name  the conversion type, e.g. /B-\"VESTRA 1.0\" (case does not matter)\n"
    "  /F-name  the format file to load; /F-=HEADER makes one from the first\n"
    "           line of a CSV text file (its column headings)\n"
    "  /K-kind  the text file's kind: DOS (the default) or CSV\n"
    "\n"
    "Settings: VESTRA_TEXT_KIND (DOS or CSV), VESTRA_CSV_ENCODING (UTF-8 or\n"
    "Windows-1252; by default told from the file), VESTRA_DATE_ORDER (MDY or DMY).\n"
    "\n"
    "Example: qel /t-PATIENTS.TXT /a-export /b-\"VESTRA 1.0\" /f-ALL.FMT\n"
    "\n"
    "Database switches: /D-directory (the data directory; the current one by\n"
    "default), /N-0..8 (network type), /W-n (workstation), /X-Y (EMS buffers).\n"
    "\n"
    "In a terminal of 80x25 or more, qel shows its menus; every item has a key\n"
    "(Alt+I, Alt+E, Alt+T, Alt+D, Alt+K, F7, F3, Alt+H, F9, F2, Alt+F2), also\n"
    "while a menu is open. Without a terminal it runs only unattended (/A-) and\n"
    "prints its messages as lines; in a terminal the closing message of an\n"
    "unattended run waits for OK. An unattended run ends with exit code 0 when\n"
    "every line was stored, 2 when it completed but some lines were not stored\n"
    "(the output names them), and 1 when it was refused, cancelled or failed;\n"
    "a DOS text import of a file that looks like CSV is refused (give /K-CSV,\n"
    "or /K-DOS to read it as DOS text). A directory that holds no patient tables\n"
    "is left as it is: make one with newpractice DIR, or name the right one\n"
    "with /D-. The manual: man qel (and man 5 qel-files); in the source tree,\n"
    "docs/qel.md.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// --help and --version answered, and options of the other kind refused:
// the exit code, or none when the program is to run.
std::optional<int> AnswerLongOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      // The package's version first, as every program of it says; then the
      // exchanger's own, which its screens show.
      std::printf("qel (VESTRA) %s, the data exchanger QEL (Quellbridge) %s\n",
                  std::string(util::PackageVersion()).c_str(), qel::VersionText().c_str());
      return 0;
    }
  }
  // qel's own switches start with "/"; an option of the other kind is a
  // typing error that the database switches would only call not understood.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fputs(util::UsageErrorLine("qel", "unknown option " + std::string(argv[i])).c_str(),
                 stderr);
      return util::kUsageExitCode;
    }
  }
  return std::nullopt;
}

// The switches are read from the command tail, which holds 255 characters
// as on DOS: whatever did not fit would be lost without a word.
bool CommandTailFits() {
  if (!platform::dos::CommandTailCut()) return true;
  std::fputs(util::UsageErrorLine("qel",
                                  "the switches are longer than the 255 characters "
                                  "qel reads; shorten the paths (start qel in the "
                                  "directory of the files and name them alone)")
                 .c_str(),
             stderr);
  return false;
}

// In a terminal large enough, the menus and dialogs (the program ends
// there). Otherwise the exit code of a terminal too small for a run that
// needs the screens, or none: the headless path serves the run.
std::optional<int> RunOnTerminal(bool unattended) {
  std::unique_ptr<platform::textui::Backend> terminal = qel::OpenTerminal();
  if (!terminal) return std::nullopt;
  const std::string tooSmall = platform::textui::TooSmallLine(*terminal, "qel");
  if (tooSmall.empty()) {
    platform::dos::Exit(qel::RunInteractive(platform::dos::CommandTail(),
                                            qel::PatientDatabaseFactory(), std::move(terminal)));
  }
  // The screens would lose their last line; an unattended run needs none.
  terminal.reset();
  if (unattended) return std::nullopt;
  std::fprintf(stderr, "%s\n", tooSmall.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerLongOptions(argc, argv)) return *answered;
  // Before any database or screen module: enough file handles for every table.
  dossupport::HandleLimit handleLimit;
  platform::dos::SetArguments(argc, argv);
  if (!CommandTailFits()) return util::kUsageExitCode;

  qel::EnableRunLog();

  // In a terminal, the menus and dialogs; without one (a script, cron, CI),
  // the headless path, which serves unattended runs completely.
  const bool unattended = qel::UnattendedRequested(platform::dos::CommandTail());
  if (const std::optional<int> refused = RunOnTerminal(unattended)) return *refused;
  qel::HeadlessScreens screens(stdout);
  qel::RunOptions options;
  options.headless = true;
  const int code = qel::RunExchanger(platform::dos::CommandTail(), screens,
                                     qel::PatientDatabaseFactory(), options);
  platform::dos::Exit(code);
}
