// The exchanger's shell without its screens: the start-up order, the command
// handler behind every menu item, the batch dispatch of an unattended run,
// and the status line's hints.
//
// Everything that shows something goes through ShellScreens, so the same
// shell runs on the windowing kit, headless, and under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/command_line.h"
#include "qel/conversion_types.h"
#include "qel/exchanger_state.h"
#include "qel/shell_screens.h"

namespace qel {

enum class RunOutcome { kCompleted, kCancelled, kFailed };

// What a finished Import or Export tells the user.
struct RunReport {
  RunOutcome outcome = RunOutcome::kCancelled;
  std::vector<std::string> lines;  // each shown centred
  // The lines of the text file that were stored in part or not at all, or
  // that carry a warning: "line 12: not stored: ...", the first ones only.
  std::vector<std::string> notes;
  int64_t notesLeftOff = 0;  // notes the account only counted
  // Some line was stored only in part or not at all.
  bool linesLost = false;
};

// "Import Completed!", "Export Canceled!", or, when an endpoint failed, the
// failure with its file name and cause; then, for a run that started, the
// account's counts.
RunReport MakeRunReport(bool import, bool started, bool endedByItself,
                        const exchange::EndpointFailure& failure,
                        const exchange::RunAccount* account = nullptr);

// The exit code of an unattended run: 0 when every line was stored, 2 when
// it completed but some lines were not stored (or only in part), 1 when it
// was refused, cancelled or failed.
inline constexpr int kExitStored = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitLinesLost = 2;

// A message box text of centred lines.
std::string CentredText(const std::vector<std::string>& lines);

class ExchangerShell {
 public:
  ExchangerShell(ShellScreens& screens, DatabaseFactory databaseFactory);

  ExchangerState& State() { return state_; }
  const ExchangerState& State() const { return state_; }
  ProgramFlags& Flags() { return flags_; }
  const ProgramFlags& Flags() const { return flags_; }

  // Reads /T-, /A-, /K- with the text settings, builds the conversion type
  // list, then /B- and /F-.
  void ReadSwitches(std::string_view tail);
  // Runs a requested Export or Import at once in batch mode.
  void DispatchRequests();
  // The command handler; false for a command that is not the exchanger's.
  // The tables are given up after each command (ReleaseTables).
  bool HandleCommand(uint16_t command);
  // Gives up the database's tables until a command needs them again: the
  // program is about to wait for the user, and other programs and stations
  // may use them meanwhile. The selection and the field names stay.
  void ReleaseTables();

  // The outcome of the last Import or Export that passed its checks.
  std::optional<RunOutcome> LastRunOutcome() const { return lastOutcome_; }
  // That run completed but lost lines.
  bool LastRunLostLines() const { return lastLinesLost_; }

  // The status line's hint for the help context of the highlighted item.
  std::string StatusHint(uint16_t helpContext) const;

 private:
  // The steps of ReadSwitches: the conversion type list and the data
  // directory's warnings, /B-, /F-.
  void OpenConversionTypes();
  void SelectConversionType(std::string typeSwitch);
  void ReadFormatSwitch(std::string formatName);
  bool RunCommand(uint16_t command);
  bool ConversionCheck();
  bool DataCheck();
  bool OverwriteCheck();
  // An import of DOS text from a file that looks like CSV: asked on the
  // screens, refused unattended. False when the import is not to run.
  bool TextKindAgreed();
  void ReopenMenu(std::string_view menu);
  void RunConversionCommand(bool import);
  // The checks before a run; false (the user told, the menu open again)
  // when it may not start.
  bool RunMayStart(bool import);
  // A run that failed before its first line: told with the text file's
  // name as the user gave it, and logged.
  void ShowFailedBeforeLines(bool import, const std::string& why);
  // The completion box: the run's report, its first notes, its log line;
  // shown without the tables.
  void ShowRunReport(bool import, const RunReport& report, const exchange::RunAccount* account);
  // What a run over the held type's endpoint came to. The run and the text
  // file are gone when RunConversion returns.
  struct FinishedRun {
    bool started = false;
    std::string failedBeforeLines;  // why the text file failed before any line
    RunReport report;
    exchange::RunAccount account;
  };
  FinishedRun RunConversion(bool import, ConversionType& type);
  // Preview and Undo Last Import (preview.cc).
  void PreviewCommand();
  // Runs the import under a write overlay for the preview, the tables
  // opened afresh around it.
  void RunPreviewUnderOverlay(struct PreviewState& preview);
  void UndoCommand();
  // The database's type held for an undo; null (the user told) when the
  // undo cannot start.
  ConversionType* AcquireForUndo();
  void ShowPreview(const RunReport& report);
  void ExitCommand();
  void TextCommand();
  void KindCommand();
  void DataCommand();
  void NewCommand();
  void LoadCommand();
  void EditCommand();
  void FromHeaderCommand();
  // Makes the format from the text file's header line; false (and said why)
  // when none could be made.
  bool MakeHeaderFormat();
  void AboutCommand();
  // The format file dialog: true with state_.formatFileName set to the file
  // chosen, false (the name as it was) when the dialog was left.
  bool ChooseFormatFile();
  void LoadFormat();
  // Entries of the loaded format that name no field of the conversion type
  // become blank fields, each named in a message.
  void BlankUnknownFields();
  void SaveFormat();
  void SaveFormatAs();
  void Refuse(std::string_view what);
  // What an unattended run lacks for a refusal of Refuse(what): the switch.
  std::string MissingSwitchText(std::string_view what) const;
  // Shows why the conversion type list is empty, when the database said;
  // false when it did not.
  bool ReportDatabaseProblem();
  // A box of two centred lines: what could not be used, and why.
  void ReportFileProblem(const std::string& first, const std::string& problem);

  ShellScreens& screens_;
  DatabaseFactory databaseFactory_;
  ExchangerState state_;
  ProgramFlags flags_;
  TextSettings textSettings_;
  std::string previewCsv_;  // /P-: the preview's changes as CSV
  // While a preview runs the import: what it shows instead of the account.
  struct PreviewState* preview_ = nullptr;
  std::optional<RunOutcome> lastOutcome_;
  bool lastLinesLost_ = false;
  // How the text kind was settled for the run under way, for its closing box.
  std::string kindNote_;
  // The /B- value and the names of the conversion types, for the messages.
  std::string typeSwitch_;
  std::vector<std::string> typeNames_;
};

// The command tail asks for an unattended run (/A- with I or E).
bool UnattendedRequested(std::string_view tail);

struct RunOptions {
  // No terminal: nothing can be asked, messages are lines on standard output,
  // and the exit code tells how an unattended run ended.
  bool headless = false;
};

// The exchanger from the command line on: switches, batch dispatch, the
// event loop. Returns the exit code: 0 for an interactive run; for an
// unattended one kExitStored, kExitLinesLost or kExitFailed.
int RunExchanger(std::string_view tail, ShellScreens& screens, DatabaseFactory databaseFactory,
                 const RunOptions& options);

}  // namespace qel
