#include "qel/shell.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "qel/commands.h"
#include "qel/format_file.h"
#include "qel/headless_screens.h"
#include "qel/test_support.h"
#include "tests/support/scripted_endpoint.h"
#include "util/text.h"

namespace qel {
namespace {

using qel::testing::ReadHostFile;
using qel::testing::TempDir;
using qel::testing::WriteHostFile;
using testsupport::ScriptedEndpoint;
namespace dos = platform::dos;
using Log = std::vector<std::string>;

// A host path as the command tail carries it: quoted, since it holds "/".
std::string Q(const std::string& path) {
  return "\"" + path + "\"";
}

// Message box text as one line: centring marks dropped, lines joined by "|".
std::string Plain(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c == kCentre) continue;
    plain.push_back(c == kLineBreak ? '|' : c);
  }
  return plain;
}

const std::string kTextMessage =
    "Sorry, you must first select a TEXT format|before continuing with this process!";
const std::string kDataMessage =
    "Sorry, you must first select a DATA format|before continuing with this process!";
const std::string kFormatMessage =
    "Sorry, you must first select a FORMAT file|before continuing with this process!";

// Screens that write down what the shell asked for and answer from a script.
class FakeScreens : public ShellScreens {
 public:
  Log log;
  std::deque<uint16_t> confirmAnswers;          // kCmNo when the script runs out
  std::optional<std::string> textFileAnswer;    // none = Cancel
  std::optional<std::string> formatFileAnswer;  // none = Cancel
  std::optional<uint16_t> typeAnswer;           // none = Cancel
  std::function<void(ExchangerState&)> onEdit;

  std::function<void()> onInfo;
  void InfoBox(std::string_view title, std::string_view text) override {
    log.push_back("info:" + Plain(text));
    if (onInfo) onInfo();
  }
  uint16_t ConfirmBox(std::string_view title, std::string_view text) override {
    log.push_back("confirm:" + std::string(title) + ":" + Plain(text));
    if (confirmAnswers.empty()) return kCmNo;
    const uint16_t answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
  void OpenMenu(std::string_view menu) override { log.push_back("menu:" + std::string(menu)); }
  void QueueCommand(uint16_t command) override {
    log.push_back("queue:" + std::to_string(command));
  }
  bool SelectTextFile(std::string& name) override {
    log.push_back("text dialog");
    name = "typed but cancelled";
    if (!textFileAnswer) return false;
    name = *textFileAnswer;
    return true;
  }
  bool SelectFormatFile(std::string& name, uint16_t filter) override {
    log.push_back("format dialog:" + std::to_string(filter));
    name = "typed but cancelled";
    if (!formatFileAnswer) return false;
    name = *formatFileAnswer;
    return true;
  }
  std::function<void()> onTypeDialog;
  bool SelectConversionType(const ConversionTypeList& list, uint16_t& index) override {
    log.push_back("type dialog:" + std::to_string(list.Count()));
    if (onTypeDialog) onTypeDialog();
    index = 99;
    if (!typeAnswer) return false;
    index = *typeAnswer;
    return true;
  }
  void EditFormat(ExchangerState& state) override {
    log.push_back("edit");
    if (onEdit) onEdit(state);
  }
  bool RunConversion(ConversionRun& run, std::string_view title) override {
    log.push_back("run:" + std::string(title));
    while (run.GetState() == ConversionRun::State::kRunning) run.Step();
    return run.Done();
  }
  void RunEventLoop(ExchangerShell&) override { log.push_back("event loop"); }
};

// A scripted endpoint that leaves what it stored and its log behind when it
// goes (the shell gives up its endpoint after every command).
class RecordingEndpoint : public ScriptedEndpoint {
 public:
  RecordingEndpoint(std::vector<Record> records, std::vector<Record>* sink,
                    std::vector<std::string>* logSink)
      : ScriptedEndpoint(std::move(records)), sink_(sink), logSink_(logSink) {}
  ~RecordingEndpoint() override {
    *sink_ = Stored();
    *logSink_ = Log();
    --live;
  }
  static inline int live = 0;  // endpoints that hold the tables

 private:
  std::vector<Record>* sink_;
  std::vector<std::string>* logSink_;
};

// A database side made of a scripted endpoint; the last one made is kept
// for the test to look at while it lives, and what it stored after.
struct FakeDatabase {
  std::vector<ScriptedEndpoint::Record> records;
  bool beginResult = true;
  std::string refuseFirst;
  int made = 0;
  ScriptedEndpoint* last = nullptr;
  std::vector<ScriptedEndpoint::Record> stored;
  std::vector<std::string> log;

  DatabaseFactory Factory() {
    return [this] {
      ++made;
      auto endpoint = std::make_unique<RecordingEndpoint>(records, &stored, &log);
      ++RecordingEndpoint::live;
      endpoint->beginResult = beginResult;
      endpoint->refuseFirst = refuseFirst;
      last = endpoint.get();
      auto names = std::make_unique<exchange::FieldNameList>();
      names->Append("Chart Number");
      names->Append("Last Name");
      return DatabaseSide{std::move(endpoint), std::move(names), {}};
    };
  }
};

class ShellTest : public ::testing::Test {
 protected:
  FakeScreens screens;
  FakeDatabase database;
  TempDir dir;

  // A shell with a conversion type selected, a format in memory and a text file.
  std::unique_ptr<ExchangerShell> ReadyShell() {
    auto shell = std::make_unique<ExchangerShell>(screens, database.Factory());
    shell->ReadSwitches(" /b-\"VESTRA 1.0\" /t-" + Q(dir / "DATA.TXT"));
    shell->State().formatFields = FormatFieldList{1, 2};
    return shell;
  }
};

TEST_F(ShellTest, ConversionChecksInOrder) {
  for (uint16_t command : {kCmImport, kCmExport}) {
    ExchangerShell shell(screens, database.Factory());
    shell.ReadSwitches("");
    const std::string text = Q(dir / "DATA.TXT");
    // An unattended run names the switch it lacks, and the conversion types.
    const std::pair<std::string, std::string> steps[] = {
        {"", kTextMessage + "|the switch /T- is missing: give the text file, e.g. /T-PATIENTS.TXT"},
        {" /t-" + text,
         kDataMessage + "|the switch /B- is missing: the conversion types are \"VESTRA 1.0\""},
        {" /b-\"VESTRA 2.0\" /t-" + text,
         kDataMessage + "|/B-\"VESTRA 2.0\" names none: the conversion types are \"VESTRA 1.0\""},
        {" /b-\"vestra 1.0\" /t-" + text,
         kFormatMessage +
             "|the switch /F- is missing: give the format file, e.g. /F-ALL.FMT, or /F-=HEADER"},
    };
    for (const auto& [tail, message] : steps) {
      shell.ReadSwitches(tail);
      screens.log.clear();
      shell.Flags().importRequest = shell.Flags().exportRequest = true;
      EXPECT_TRUE(shell.HandleCommand(command));
      EXPECT_EQ(screens.log, (Log{"info:" + message, "menu:~G~o!"})) << command << tail;
      EXPECT_TRUE(shell.Flags().startRefused);
      EXPECT_FALSE(shell.Flags().importRequest || shell.Flags().exportRequest);
    }
    EXPECT_FALSE(shell.LastRunOutcome().has_value());
  }
}

TEST_F(ShellTest, ImportRunsAndReportsCompletion) {
  WriteHostFile(dir / "DATA.TXT", "\"1\",\"Smith\"\r\n\"2\",\"Jones\"\r\n");
  auto shell = ReadyShell();
  shell->Flags().startRefused = true;
  screens.log.clear();
  shell->HandleCommand(kCmImport);
  EXPECT_EQ(screens.log,
            (Log{"run:Importer", "info:Import Completed!||2 lines read", "menu:~G~o!"}));
  EXPECT_FALSE(shell->Flags().startRefused);
  EXPECT_EQ(database.stored,
            (std::vector<ScriptedEndpoint::Record>{{"1", "Smith"}, {"2", "Jones"}}));
  EXPECT_EQ(database.log.back(), "Finish");
  EXPECT_EQ(shell->LastRunOutcome(), RunOutcome::kCompleted);
}

// The closing box counts the lines and lists the first of those it lost;
// the others it only counts.
TEST_F(ShellTest, ImportThatLostLinesSaysWhichInItsBox) {
  std::string lines;
  for (int i = 1; i <= 8; ++i) lines += "\"R" + std::to_string(i) + "\",\"Smith\"\r\n";
  WriteHostFile(dir / "DATA.TXT", lines + "\"1\",\"Jones\"\r\n");
  database.refuseFirst = "R";
  auto shell = ReadyShell();
  screens.log.clear();
  shell->HandleCommand(kCmImport);
  std::string box = "info:Import Completed!||9 lines read|1 line stored whole|8 lines not stored|";
  for (int i = 1; i <= 5; ++i)
    box += "|line " + std::to_string(i) + ": not stored: refused by the script";
  box += "|and 3 more";
  EXPECT_EQ(screens.log, (Log{"run:Importer", box, "menu:~G~o!"}));
  EXPECT_EQ(shell->LastRunOutcome(), RunOutcome::kCompleted);
  EXPECT_TRUE(shell->LastRunLostLines());
}

TEST_F(ShellTest, ExportAsksBeforeOverwriting) {
  database.records = {{"1", "Smith"}};
  WriteHostFile(dir / "DATA.TXT", "old\r\n");
  auto shell = ReadyShell();
  // A host path, shown as given.
  const std::string question = "confirm:Overwrite Target?:" + dir / "DATA.TXT" +
                               " already exists!||Do you wish to overwrite this file?";

  for (uint16_t answer : {kCmNo, kCmCancel}) {
    screens.log.clear();
    screens.confirmAnswers = {answer};
    shell->HandleCommand(kCmExport);
    EXPECT_EQ(screens.log, (Log{question, "menu:~G~o!"}));  // cancelled without a message
    EXPECT_EQ(ReadHostFile(dir / "DATA.TXT"), "old\r\n");
  }

  screens.log.clear();
  screens.confirmAnswers = {kCmYes};
  shell->HandleCommand(kCmExport);
  EXPECT_EQ(screens.log, (Log{question, "run:Exporter", "info:Export Completed!||1 line written",
                              "menu:~G~o!"}));
  EXPECT_EQ(ReadHostFile(dir / "DATA.TXT"), "\"1\",\"Smith\"\r\n");

  // A DOS name is shown as the host file it stands for, as everywhere.
  const std::string previousDrive = dos::DriveRoot('C');
  dos::SetDriveMap("C=" + dir.Path());
  shell->ReadSwitches(" /b-\"VESTRA 1.0\" /t-C:\\DATA.TXT");
  shell->State().formatFields = FormatFieldList{1, 2};
  screens.log.clear();
  screens.confirmAnswers = {kCmNo};
  shell->HandleCommand(kCmExport);
  dos::SetDriveMap("C=" + previousDrive);
  EXPECT_EQ(screens.log, (Log{question, "menu:~G~o!"}));
}

TEST_F(ShellTest, RunThatCannotStart) {
  // The text file is missing for an import: said with its name, before the
  // run; the database cannot begin for an export: cancelled.
  auto shell = ReadyShell();
  screens.log.clear();
  shell->HandleCommand(kCmImport);
  EXPECT_EQ(screens.log,
            (Log{"info:Import Failed!|" + dir / "DATA.TXT" + "|it does not exist", "menu:~G~o!"}));
  EXPECT_EQ(shell->LastRunOutcome(), RunOutcome::kFailed);

  database.beginResult = false;
  shell = ReadyShell();
  screens.log.clear();
  shell->HandleCommand(kCmExport);
  EXPECT_EQ(screens.log, (Log{"info:Export Canceled!", "menu:~G~o!"}));
  EXPECT_FALSE(dos::FileExists(dir / "DATA.TXT") && !ReadHostFile(dir / "DATA.TXT").empty());
}

TEST_F(ShellTest, WriteErrorDuringExportIsReportedNotCompleted) {
  database.records = std::vector<ScriptedEndpoint::Record>(5000, {"12345", "A longer last name"});
  auto shell = ReadyShell();
  dos::FaultInjector fault;
  fault.ShortenCall(dos::kFnWrite, 1, 100);  // the disk fills up: 3 lines of 30 bytes fit
  screens.log.clear();
  shell->HandleCommand(kCmExport);
  const std::string name = dir / "DATA.TXT";  // a host path, as given
  // The failure, then the account: how far the run came.
  ASSERT_EQ(screens.log.size(), 3u);
  EXPECT_EQ(screens.log[0], "run:Exporter");
  // The cut fourth line is taken off the file: read again, it would store a
  // cut value.
  EXPECT_EQ(screens.log[1].rfind("info:Export Failed!|" + name +
                                     "|DOS error 39: disk full; the file holds its first 3 "
                                     "lines, each whole||",
                                 0),
            0u)
      << screens.log[1];
  const std::string kept = ReadHostFile(name);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3);
  EXPECT_TRUE(kept.ends_with("\r\n"));
  // Only the lines the file holds whole count as written.
  EXPECT_NE(screens.log[1].find("||3 lines written"), std::string::npos) << screens.log[1];
  EXPECT_EQ(shell->LastRunOutcome(), RunOutcome::kFailed);
  // The run stopped at the failure instead of walking all of the source.
  EXPECT_LT(std::count(database.log.begin(), database.log.end(), "NextRecord"), 5000);
}

TEST_F(ShellTest, ReadErrorDuringImportIsReportedNotCompleted) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "\"" + std::to_string(i) + "\",\"Smith\"\r\n";
  WriteHostFile(dir / "DATA.TXT", bytes);
  auto shell = ReadyShell();
  dos::FaultInjector fault;
  fault.FailCall(dos::kFnRead, 2, dos::kErrDriveNotReady);
  screens.log.clear();
  shell->HandleCommand(kCmImport);
  // The first lines are read before the run starts (the separator is found
  // from them), so the failure is told before any line is stored.
  ASSERT_EQ(screens.log.size(), 2u);
  EXPECT_EQ(screens.log[0].rfind(
                "info:Import Failed!|" + dir / "DATA.TXT" + "|DOS error 21: drive not ready", 0),
            0u)
      << screens.log[0];
  EXPECT_LT(database.stored.size(), 5000u);
}

// While the program waits for the user it holds no tables: they are given
// up after start-up and after every command, before a dialog that waits, and
// taken again by the run that needs them.
TEST_F(ShellTest, TheTablesAreHeldOnlyWhileACommandNeedsThem) {
  WriteHostFile(dir / "DATA.TXT", "\"1\",\"Smith\"\r\n");
  auto shell = ReadyShell();
  EXPECT_EQ(RecordingEndpoint::live, 0);
  const int made = database.made;

  int liveInDialog = -1, liveAtMessage = -1;
  screens.onInfo = [&] { liveAtMessage = RecordingEndpoint::live; };
  shell->HandleCommand(kCmImport);
  EXPECT_EQ(liveAtMessage, 0);  // the closing message waits without them
  EXPECT_EQ(database.stored, (std::vector<ScriptedEndpoint::Record>{{"1", "Smith"}}));
  EXPECT_EQ(database.made, made + 1);  // taken again for the run
  EXPECT_EQ(RecordingEndpoint::live, 0);
  // The selection and its field names stay meanwhile.
  ASSERT_TRUE(shell->State().ConversionTypeSelected());
  EXPECT_EQ(shell->State().fieldNames->At(2), "Last Name");
  EXPECT_EQ(shell->StatusHint(kCmData), "Data : VESTRA 1.0");

  screens.typeAnswer = 0;
  screens.onTypeDialog = [&] { liveInDialog = RecordingEndpoint::live; };
  shell->HandleCommand(kCmData);
  EXPECT_EQ(liveInDialog, 0);
  EXPECT_EQ(RecordingEndpoint::live, 0);
}

TEST_F(ShellTest, ExitAsksOnlyForAChangedFormat) {
  ExchangerShell shell(screens, database.Factory());
  shell.HandleCommand(kCmExit);
  EXPECT_EQ(screens.log, (Log{"queue:1"}));

  const std::string question = "confirm:Wait!:Format has changed!||Do you wish to save it?";
  shell.State().changed = true;
  screens.log.clear();
  screens.confirmAnswers = {kCmNo};
  shell.HandleCommand(kCmExit);
  EXPECT_EQ(screens.log, (Log{question, "queue:1"}));

  // Yes opens Save As; the program quits also when that is cancelled.
  screens.log.clear();
  screens.confirmAnswers = {kCmYes};
  shell.HandleCommand(kCmExit);
  EXPECT_EQ(screens.log, (Log{question, "format dialog:0", "queue:1"}));
  EXPECT_TRUE(shell.State().changed);
}

TEST_F(ShellTest, FormatCommandsNeedAConversionType) {
  ExchangerShell shell(screens, database.Factory());
  shell.ReadSwitches("");
  const std::pair<uint16_t, Log> cases[] = {
      {kCmNew, {"info:" + kDataMessage, "menu:~F~ormat"}},
      {kCmLoad, {"info:" + kDataMessage, "menu:~F~ormat"}},
      {kCmEdit, {"info:" + kDataMessage, "menu:~F~ormat"}},
      {kCmSave, {"info:" + kDataMessage, "menu:~F~ormat"}},
      {kCmSaveAs, {"info:" + kDataMessage, "menu:~F~ormat"}},
  };
  for (const auto& [command, expected] : cases) {
    screens.log.clear();
    EXPECT_TRUE(shell.HandleCommand(command));
    EXPECT_EQ(screens.log, expected) << command;
    EXPECT_FALSE(shell.State().formatFields.has_value());
  }
}

TEST_F(ShellTest, NewMakesAnEmptyFormatAndQueuesEdit) {
  auto shell = ReadyShell();
  shell->State().formatFileName = "OLD.FMT";
  shell->State().formatSelection = 1;
  shell->State().changed = true;
  screens.log.clear();
  shell->HandleCommand(kCmNew);
  EXPECT_EQ(screens.log, (Log{"queue:1122"}));  // no menu: Edit follows
  EXPECT_EQ(shell->State().formatFields, FormatFieldList{});
  EXPECT_EQ(shell->State().formatName, "New Format");
  EXPECT_EQ(shell->State().formatFileName, "");
  EXPECT_EQ(shell->State().formatSelection, 0);
  EXPECT_TRUE(shell->State().changed);  // not touched
}

TEST_F(ShellTest, LoadThenCancelStillQueuesEdit) {
  auto shell = ReadyShell();
  shell->State().formatFileName = "KEEP.FMT";
  screens.log.clear();
  shell->HandleCommand(kCmLoad);
  EXPECT_EQ(screens.log, (Log{"format dialog:0", "queue:1122", "menu:~F~ormat"}));
  EXPECT_EQ(shell->State().formatFileName, "KEEP.FMT");
  EXPECT_EQ(shell->State().formatFields, (FormatFieldList{1, 2}));

  // The queued Edit opens on a new empty list when there was no format.
  shell->State().formatFields.reset();
  screens.log.clear();
  std::optional<FormatFieldList> seen;
  const exchange::FieldNameList* names = nullptr;
  screens.onEdit = [&](ExchangerState& state) {
    seen = state.formatFields;
    names = state.fieldNames;
  };
  shell->HandleCommand(kCmEdit);
  EXPECT_EQ(screens.log, (Log{"edit", "menu:~F~ormat"}));
  EXPECT_EQ(seen, FormatFieldList{});
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->At(1), "Chart Number");
}

TEST_F(ShellTest, LoadReadsTheChosenFile) {
  auto shell = ReadyShell();
  ExchangerState saved;
  saved.formatName = "Saved";
  saved.formatFields = FormatFieldList{2, 0, 1};
  ASSERT_TRUE(FormatFile::Open(dir / "S.FMT", false)->SaveFormat(saved));
  shell->State().changed = true;
  screens.formatFileAnswer = dir / "S.FMT";
  shell->HandleCommand(kCmLoad);
  EXPECT_EQ(shell->State().formatName, "Saved");
  EXPECT_EQ(shell->State().formatFields, (FormatFieldList{2, 0, 1}));
  EXPECT_EQ(shell->State().formatFileName, dir / "S.FMT");
  EXPECT_FALSE(shell->State().changed);

  // A name that does not open stays, and nothing else happens.
  shell->State().changed = true;
  screens.formatFileAnswer = dir / "NONE.FMT";
  shell->HandleCommand(kCmLoad);
  EXPECT_EQ(shell->State().formatFileName, dir / "NONE.FMT");
  EXPECT_EQ(shell->State().formatName, "Saved");
  EXPECT_TRUE(shell->State().changed);
}

TEST_F(ShellTest, SaveWritesOnlyAChangedFormat) {
  auto shell = ReadyShell();
  shell->State().formatName = "Mine";

  // Save As to a new name while unchanged: the name changes, no file is written.
  screens.formatFileAnswer = dir / "A.FMT";
  shell->HandleCommand(kCmSaveAs);
  EXPECT_EQ(shell->State().formatFileName, dir / "A.FMT");
  EXPECT_FALSE(dos::FileExists(dir / "A.FMT"));

  // Save of a changed format writes it and clears Changed.
  shell->State().changed = true;
  screens.log.clear();
  shell->HandleCommand(kCmSave);
  EXPECT_EQ(screens.log, (Log{"menu:~F~ormat"}));
  EXPECT_FALSE(shell->State().changed);
  ExchangerState loaded;
  ASSERT_TRUE(FormatFile::Open(dir / "A.FMT", true)->LoadFormat(loaded));
  EXPECT_EQ(loaded.formatName, "Mine");

  // Save with no file name is Save As; Cancel puts the old (empty) name back.
  shell->State().formatFileName.clear();
  shell->State().changed = true;
  screens.formatFileAnswer.reset();
  screens.log.clear();
  shell->HandleCommand(kCmSave);
  EXPECT_EQ(screens.log, (Log{"format dialog:0", "menu:~F~ormat"}));
  EXPECT_EQ(shell->State().formatFileName, "");
  EXPECT_TRUE(shell->State().changed);
}

TEST_F(ShellTest, FailedSaveKeepsTheFormatMarkedChanged) {
  auto shell = ReadyShell();
  WriteHostFile(dir / "A.FMT", "old");
  shell->State().formatFileName = dir / "A.FMT";
  shell->State().changed = true;
  {
    dos::FaultInjector fault;
    fault.FailCall(dos::kFnCreate, 1, dos::kErrAccessDenied);
    shell->HandleCommand(kCmSave);
  }
  EXPECT_TRUE(shell->State().changed);
  EXPECT_EQ(ReadHostFile(dir / "A.FMT"), "old");  // could not be opened: untouched
  {
    dos::FaultInjector fault;
    fault.FailCall(dos::kFnWrite, 2, dos::kErrAccessDenied);
    shell->HandleCommand(kCmSave);
  }
  EXPECT_TRUE(shell->State().changed);  // so Exit still asks
  shell->HandleCommand(kCmSave);
  EXPECT_FALSE(shell->State().changed);
}

TEST_F(ShellTest, TextCommandKeepsTheOldNameOnCancel) {
  ExchangerShell shell(screens, database.Factory());
  shell.State().textFileName = "OLD.TXT";
  shell.HandleCommand(kCmText);
  EXPECT_EQ(shell.State().textFileName, "OLD.TXT");
  screens.textFileAnswer = std::string(100, 'n');
  shell.HandleCommand(kCmText);
  EXPECT_EQ(shell.State().textFileName, std::string(79, 'n'));
  EXPECT_EQ(screens.log, (Log{"text dialog", "menu:~S~elect", "text dialog", "menu:~S~elect"}));
}

TEST_F(ShellTest, DataCommandRebuildsTheListAlsoOnCancel) {
  ExchangerShell shell(screens, database.Factory());
  shell.ReadSwitches("");  // no /B-: no conversion type
  EXPECT_FALSE(shell.State().ConversionTypeSelected());
  EXPECT_EQ(database.made, 1);

  shell.HandleCommand(kCmData);  // Cancel
  EXPECT_EQ(database.made, 2);
  EXPECT_EQ(screens.log, (Log{"type dialog:1", "menu:~S~elect"}));
  // After Cancel the first entry counts as selected, and the field names are
  // those of the new list.
  EXPECT_TRUE(shell.State().ConversionTypeSelected());
  EXPECT_EQ(shell.State().conversionIndex, 0);
  EXPECT_EQ(shell.State().fieldNames, &shell.State().conversionTypes->At(0)->FieldNames());
  screens.log.clear();
  shell.HandleCommand(kCmNew);
  EXPECT_EQ(screens.log, (Log{"queue:1122"}));

  screens.typeAnswer = 0;
  shell.HandleCommand(kCmData);
  EXPECT_EQ(database.made, 3);
  EXPECT_EQ(shell.State().fieldNames, &shell.State().conversionTypes->At(0)->FieldNames());
}

TEST_F(ShellTest, AboutAndUnknownCommands) {
  ExchangerShell shell(screens, database.Factory());
  EXPECT_TRUE(shell.HandleCommand(kCmAbout));
  ASSERT_EQ(screens.log.size(), 1u);
  EXPECT_EQ(screens.log[0].rfind("info:QEL - Quellbridge|Version 1.00|", 0), 0u);
  EXPECT_FALSE(shell.HandleCommand(kCmOk));
  EXPECT_FALSE(shell.HandleCommand(1199));
}

TEST_F(ShellTest, BatchModeKeepsMenusClosed) {
  ExchangerShell shell(screens, database.Factory());
  shell.Flags().batchMode = true;
  for (uint16_t command : {kCmImport, kCmText, kCmLoad, kCmSave}) shell.HandleCommand(command);
  for (const std::string& entry : screens.log) EXPECT_NE(entry.rfind("menu:", 0), 0u) << entry;
}

TEST_F(ShellTest, StatusHints) {
  ExchangerShell shell(screens, database.Factory());
  const std::string version = "QEL (Quellbridge) - Version 1.00";
  EXPECT_EQ(shell.StatusHint(kCmExit), "Return to operating system");
  for (uint16_t context : {kCmText, kCmData, kCmNew, kCmSaveAs, kCmImport, uint16_t{0}}) {
    EXPECT_EQ(shell.StatusHint(context), version) << context;
  }
  shell.ReadSwitches(" /t-PATIENTS.TXT /b-\"VESTRA 1.0\"");
  shell.State().formatName = "All";
  EXPECT_EQ(shell.StatusHint(kCmText), "Text (DOS text) : PATIENTS.TXT");
  EXPECT_EQ(shell.StatusHint(kCmKind), "Text kind : DOS text");
  EXPECT_EQ(shell.StatusHint(kCmData), "Data : VESTRA 1.0");
  for (uint16_t context = kCmNew; context <= kCmSaveAs; ++context) {
    EXPECT_EQ(shell.StatusHint(context), "Format : All");
  }
  EXPECT_EQ(shell.StatusHint(kCmImport), version);
  EXPECT_EQ(shell.StatusHint(kCmAbout), version);
}

// The text kind comes from /K-, else from the setting; a value that is not
// understood stops every run with a message that names it.
TEST_F(ShellTest, TextKindFromSwitchAndSetting) {
  struct Case {
    const char* setting;  // nullptr: unset
    std::string tail;
    TextKind kind;
    std::string error;  // the message's first line; empty: the run goes ahead
  } cases[] = {
      {nullptr, "", TextKind::kDos, ""},
      {nullptr, " /k-CSV", TextKind::kCsv, ""},
      {nullptr, " /K-dos", TextKind::kDos, ""},
      {"csv", "", TextKind::kCsv, ""},
      {"CSV", " /k-DOS", TextKind::kDos, ""},
      {nullptr, " /k-XLS", TextKind::kDos, "/K-XLS Not Understood: use /K-CSV or /K-DOS"},
      {"TAB", "", TextKind::kDos, "VESTRA_TEXT_KIND=TAB Not Understood: use CSV or DOS"},
  };
  WriteHostFile(dir / "DATA.TXT", "\"1\",\"Smith\"\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    if (c.setting) {
      ::setenv("VESTRA_TEXT_KIND", c.setting, 1);
    } else {
      ::unsetenv("VESTRA_TEXT_KIND");
    }
    ExchangerShell shell(screens, database.Factory());
    shell.ReadSwitches(" /b-\"VESTRA 1.0\" /t-" + Q(dir / "DATA.TXT") + c.tail);
    shell.State().formatFields = FormatFieldList{1, 2};
    EXPECT_EQ(shell.State().textKind, c.kind);
    screens.log.clear();
    shell.HandleCommand(kCmImport);
    ASSERT_FALSE(screens.log.empty());
    if (c.error.empty()) {
      EXPECT_EQ(screens.log.front(), "run:Importer");
    } else {
      EXPECT_EQ(screens.log.front(), "info:" + c.error);
      EXPECT_TRUE(shell.Flags().startRefused);
    }
  }
  ::unsetenv("VESTRA_TEXT_KIND");
}

TEST_F(ShellTest, SwitchesAtStart) {
  ExchangerState saved;
  saved.formatName = "From switch";
  saved.formatFields = FormatFieldList{1};
  ASSERT_TRUE(FormatFile::Open(dir / "F.FMT", false)->SaveFormat(saved));
  WriteHostFile(dir / "BAD.FMT", "no");

  struct Case {
    std::string tail;
    bool typeSelected;
    std::string formatFileName;
    bool formatLoaded;
  } cases[] = {
      {"", false, "", false},
      {" /b-\"vestra 1.0\"", true, "", false},   // case and
      {" /b-'  vestra 1.0'", false, "", false},  // the switch's blanks count; the entry's do not
      {" /b-VESTRA", false, "", false},
      {" /b-\"VESTRA 1.0\" /f-" + Q(dir / "F.FMT"), true, dir / "F.FMT", true},
      {" /f-" + Q(dir / "NONE.FMT"), false, "", false},              // forgotten
      {" /f-" + Q(dir / "BAD.FMT"), false, dir / "BAD.FMT", false},  // name stays
  };
  for (const Case& c : cases) {
    ExchangerShell shell(screens, database.Factory());
    shell.ReadSwitches(c.tail);
    EXPECT_EQ(shell.State().ConversionTypeSelected(), c.typeSelected) << c.tail;
    EXPECT_EQ(shell.State().conversionTypes != nullptr, c.typeSelected) << c.tail;
    EXPECT_EQ(shell.State().formatFileName, c.formatFileName) << c.tail;
    EXPECT_EQ(shell.State().formatFields.has_value(), c.formatLoaded) << c.tail;
    if (c.formatLoaded) {
      EXPECT_EQ(shell.State().formatName, "From switch");
    }
    EXPECT_FALSE(shell.State().changed);
  }

  ExchangerShell shell(screens, database.Factory());
  shell.ReadSwitches(" /t-" + std::string(90, 't') + " /a-import");
  EXPECT_EQ(shell.State().textFileName, std::string(79, 't'));
  EXPECT_TRUE(shell.Flags().importRequest);
}

TEST(ConversionTypeListTest, MissingEntriesAreDropped) {
  EXPECT_TRUE(ConversionTypeList(DatabaseFactory{}).Empty());
  EXPECT_TRUE(ConversionTypeList([] { return DatabaseSide{}; }).Empty());
  EXPECT_TRUE(ConversionTypeList([] {
                return DatabaseSide{std::make_unique<ScriptedEndpoint>(), nullptr, {}};
              }).Empty());
  ConversionTypeList list([] {
    return DatabaseSide{
        std::make_unique<ScriptedEndpoint>(), std::make_unique<exchange::FieldNameList>(), {}};
  });
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0)->Name(), "VESTRA 1.0");
  EXPECT_EQ(list.At(0)->Identifier(), 1);
  EXPECT_EQ(list.At(1), nullptr);
}

TEST(ConversionTypeListTest, LastMatchingEntryWins) {
  std::vector<std::unique_ptr<ConversionType>> entries;
  for (const char* name : {" Alpha ", "beta", "ALPHA"}) {
    entries.push_back(ConversionType::Create(name, 1, std::make_unique<exchange::FieldNameList>(),
                                             std::make_unique<ScriptedEndpoint>()));
  }
  ConversionTypeList list(std::move(entries));
  EXPECT_EQ(list.FindByName("alpha"), 2);
  EXPECT_EQ(list.FindByName("BETA"), 1);
  EXPECT_EQ(list.FindByName("gamma"), -1);
  EXPECT_EQ(list.FindByName(""), -1);
}

// The program from its command tail on, headless and on a terminal.
class RunExchangerTest : public ShellTest {
 protected:
  // Runs headless; returns the exit code and leaves the output in `output`.
  int RunHeadless(const std::string& tail) { return RunHeadless(tail, database.Factory()); }
  int RunHeadless(const std::string& tail, const DatabaseFactory& factory) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    HeadlessScreens headless(out);
    RunOptions options;
    options.headless = true;
    const int code = RunExchanger(tail, headless, factory, options);
    std::fclose(out);
    output.assign(buffer, size);
    std::free(buffer);
    return code;
  }

  std::string SaveFormat(const FormatFieldList& fields) {
    ExchangerState state;
    state.formatName = "Test";
    state.formatFields = fields;
    EXPECT_TRUE(FormatFile::Open(dir / "T.FMT", false)->SaveFormat(state));
    return dir / "T.FMT";
  }

  std::string output;
};

TEST_F(RunExchangerTest, UnattendedImportCompletes) {
  WriteHostFile(dir / "IN.TXT", "\"1\",\"Smith\"\r\n\"2\",\"Jones\"\r\n\"3\",\"Brown\"");
  const std::string tail =
      " /t-" + Q(dir / "IN.TXT") + " /a-i /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1, 2}));
  EXPECT_EQ(RunHeadless(tail), 0);
  EXPECT_EQ(output, "Import Completed!\n\n3 lines read\n");
  EXPECT_EQ(database.stored, (std::vector<ScriptedEndpoint::Record>{
                                 {"1", "Smith"}, {"2", "Jones"}, {"3", "Brown"}}));
}

TEST_F(RunExchangerTest, UnattendedExportOverwritesWithoutAsking) {
  database.records = {{"1", "Smith"}, {"2", "Jones"}};
  WriteHostFile(dir / "OUT.TXT", "old\r\n");
  const std::string tail =
      " /t-" + Q(dir / "OUT.TXT") + " /a-export /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({2, 0, 1}));
  EXPECT_EQ(RunHeadless(tail), 0);
  EXPECT_EQ(output, "Export Completed!\n\n2 lines written\n");
  // The scripted source hands out its values in order: the third column is empty.
  EXPECT_EQ(ReadHostFile(dir / "OUT.TXT"), "\"1\",\"Smith\",\"\"\r\n\"2\",\"Jones\",\"\"\r\n");
}

TEST_F(RunExchangerTest, UnattendedRunsThatDoNotComplete) {
  const std::string format = SaveFormat({1});
  struct Case {
    std::string tail;
    bool databaseBegins;
    std::string output;
  } cases[] = {
      {" /a-i /b-\"VESTRA 1.0\" /f-" + Q(format), true,
       "Sorry, you must first select a TEXT format\nbefore continuing with this process!\n"
       "the switch /T- is missing: give the text file, e.g. /T-PATIENTS.TXT\n"},
      {" /a-e /t-" + Q(dir / "X.TXT") + " /f-" + Q(format), true,
       "Sorry, you must first select a DATA format\nbefore continuing with this process!\n"
       "the switch /B- is missing: the conversion types are \"VESTRA 1.0\"\n"},
      {" /a-i /t-" + Q(dir / "X.TXT") + " /b-\"VESTRA 1.0\" /f-=header", true,
       "No format can be made from the header of " + dir / "X.TXT" + ":\nit cannot be read\n"},
      {" /a-i /t-" + Q(dir / "MISSING.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(format), true,
       "Import Failed!\n" + dir / "MISSING.TXT" + "\nit does not exist\n"},
      {" /a-i /t-" + Q(dir / "") + " /b-\"VESTRA 1.0\" /f-" + Q(format), true,
       "Import Failed!\n" + dir / "" + "\nit is a directory, not a text file\n"},
      {" /a-e /t-" + Q(dir / "NO/X.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(format), true,
       "Export Failed!\n" + dir / "NO/X.TXT" + "\nits directory does not exist\n"},
      {" /a-i /t-" + Q(dir / "X.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(dir / "NO.FMT"), true,
       "The format file " + dir / "NO.FMT" + " cannot be loaded:\nit does not exist\n"},
      {" /a-e /t-" + Q(dir / "X.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(format), false,
       "Export Canceled!\n"},
  };
  for (const Case& c : cases) {
    database.beginResult = c.databaseBegins;
    EXPECT_EQ(RunHeadless(c.tail), 1) << c.tail;
    EXPECT_EQ(output, c.output) << c.tail;
  }
  // Without a terminal there is nothing to do but an unattended run.
  EXPECT_EQ(RunHeadless(""), 1);
  EXPECT_EQ(output,
            "qel needs a terminal for its screens: start it in one, or give /A-IMPORT, "
            "/A-EXPORT, /A-PREVIEW or /A-UNDO for an unattended run\n");
  EXPECT_EQ(RunHeadless(" /a-x"), 1);
  EXPECT_EQ(output,
            "/A-x Not Understood: the action words are IMPORT, EXPORT, PREVIEW and UNDO (or "
            "any word that begins with I, E, P or U)\n");
}

// A spreadsheet's file imported as DOS text would store junk and say
// "Completed": unattended it is refused with the advice, on the screens the
// user is asked, and a kind that was named is read as named.
TEST_F(RunExchangerTest, ACsvFileReadAsDosTextIsCaught) {
  WriteHostFile(dir / "sheet.csv", "Chart Number,Last Name\r\n2001,Quorvale\r\n");
  const std::string tail =
      " /t-" + Q(dir / "sheet.csv") + " /a-i /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1, 2}));
  EXPECT_EQ(RunHeadless(tail), 1);
  EXPECT_EQ(output, "Import Refused!\n" + dir / "sheet.csv" +
                        "\nlooks like CSV from a spreadsheet, not DOS text:\n"
                        "give /K-CSV to read it as CSV (or /K-DOS to read it as DOS text)\n");
  EXPECT_TRUE(database.stored.empty());

  EXPECT_EQ(RunHeadless(tail + " /k-csv"), 0);
  EXPECT_EQ(database.stored, (std::vector<ScriptedEndpoint::Record>{{"2001", "Quorvale"}}));
  EXPECT_NE(RunHeadless(tail + " /k-dos"), 1);  // read the old way, and told in the account
  EXPECT_NE(output.find("looks like CSV"), std::string::npos) << output;

  // A format from the header line reads the file as CSV: nothing to ask.
  EXPECT_EQ(RunHeadless(" /t-" + Q(dir / "sheet.csv") + " /a-i /b-\"VESTRA 1.0\" /f-=HEADER"), 0);
  EXPECT_EQ(database.stored, (std::vector<ScriptedEndpoint::Record>{{"2001", "Quorvale"}}));

  // On the screens: Yes reads it as CSV and says so in the closing box.
  ExchangerShell shell(screens, database.Factory());
  shell.ReadSwitches(" /b-\"VESTRA 1.0\" /t-" + Q(dir / "sheet.csv"));
  shell.State().formatFields = FormatFieldList{1, 2};
  screens.confirmAnswers = {kCmYes};
  screens.log.clear();
  shell.HandleCommand(kCmImport);
  ASSERT_EQ(screens.log.size(), 4u);
  EXPECT_EQ(screens.log[0], "confirm:Text Kind:" + dir / "sheet.csv" +
                                "||This file looks like CSV from a spreadsheet: read it as CSV?");
  EXPECT_EQ(screens.log[2].rfind("info:Import Completed!|read as CSV: the file looked like CSV "
                                 "from a spreadsheet||2 lines read|read as Windows-1252, columns "
                                 "separated by commas|1 line skipped",
                                 0),
            0u)
      << screens.log[2];
  EXPECT_EQ(shell.State().textKind, TextKind::kCsv);
}

// A format saved against a catalogue with more fields: each entry this one
// lacks is named at load and becomes a blank field, not a column of its own.
TEST_F(RunExchangerTest, FormatEntriesTheCatalogueLacksAreNamedAndBlanked) {
  database.records = {{"1", "Smith"}};
  const std::string tail =
      " /t-" + Q(dir / "OUT.TXT") + " /a-e /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({2, 149, 1, 3}));
  EXPECT_EQ(RunHeadless(tail), 0);
  EXPECT_EQ(output.substr(0, output.find("Export Completed!")),
            "The format file " + dir / "T.FMT" +
                " names fields this data directory lacks:\n"
                "entry 2: field 149 does not exist in this data directory\n"
                "entry 4: field 3 does not exist in this data directory\n"
                "they are blank fields now: their columns are skipped on import and left\n"
                "empty on export\n");
}

TEST_F(RunExchangerTest, UnattendedExportThatFailsToWriteExitsWithOne) {
  database.records = {{"1", "Smith"}};
  const std::string tail =
      " /t-" + Q(dir / "OUT.TXT") + " /a-e /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1, 2}));
  dos::FaultInjector fault;
  fault.FailCall(dos::kFnWrite, 1, dos::kErrAccessDenied);
  EXPECT_EQ(RunHeadless(tail), 1);
  // The host path as given, not upper-cased; the line the write lost is not
  // counted as written, and a file without a whole line is not left behind.
  EXPECT_EQ(output, "Export Failed!\n" + dir / "OUT.TXT" +
                        "\nDOS error 5: access denied; the file was removed: it held no whole "
                        "line\n\n0 lines written\n");
  EXPECT_FALSE(dos::FileExists(dir / "OUT.TXT"));
}

TEST_F(RunExchangerTest, ADatabaseThatCannotServeIsSaidOnce) {
  const DatabaseFactory none = [] {
    DatabaseSide side;
    side.problem = {"/srv/x holds no patient tables.",
                    "To make a data directory there, run: "
                    "newpractice /srv/x"};
    return side;
  };
  const std::string tail =
      " /a-i /t-" + Q(dir / "IN.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1}));
  EXPECT_EQ(RunHeadless(tail, none), 1);
  EXPECT_EQ(output,
            "/srv/x holds no patient tables.\nTo make a data directory there, run: newpractice "
            "/srv/x\n");

  // On the screens: said once, then the menus without a conversion type;
  // Select Data says it again instead of an empty list.
  screens.log.clear();
  EXPECT_EQ(RunExchanger(tail, screens, none, RunOptions{}), 0);
  const std::string said =
      "info:/srv/x holds no patient tables.|To make a data directory there, run: newpractice "
      "/srv/x";
  EXPECT_EQ(screens.log, (Log{said, "event loop"}));
  ExchangerShell shell(screens, none);
  shell.ReadSwitches("");
  screens.log.clear();
  shell.HandleCommand(kCmData);
  EXPECT_EQ(screens.log, (Log{said, "menu:~S~elect"}));
}

// A run that completed but could not store every line ends with 2 and
// names the lines it lost.
TEST_F(RunExchangerTest, UnattendedImportThatLostLinesExitsWithTwo) {
  WriteHostFile(dir / "IN.TXT", "\"1\",\"Smith\"\r\n\"2\",\"Jones\"\r\n\"3\",\"Brown\"");
  database.refuseFirst = "2";
  const std::string tail =
      " /t-" + Q(dir / "IN.TXT") + " /a-i /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1, 2}));
  EXPECT_EQ(RunHeadless(tail), kExitLinesLost);
  EXPECT_EQ(output,
            "Import Completed!\n\n3 lines read\n2 lines stored whole\n1 line not stored\n\n"
            "line 2: not stored: refused by the script\n");
}

TEST_F(RunExchangerTest, TerminalRuns) {
  RunOptions terminal;
  // No switches: the Go menu opens and the event loop runs.
  EXPECT_EQ(RunExchanger("", screens, database.Factory(), terminal), 0);
  EXPECT_EQ(screens.log, (Log{"menu:~G~o!", "event loop"}));

  // A refused batch start goes on interactively without the Go menu.
  screens.log.clear();
  EXPECT_EQ(RunExchanger(" /a-i", screens, database.Factory(), terminal), 0);
  EXPECT_EQ(screens.log,
            (Log{"info:" + kTextMessage +
                     "|the switch /T- is missing: give the text file, e.g. /T-PATIENTS.TXT",
                 "event loop"}));

  // A batch run that starts shows its completion and ends without the loop.
  WriteHostFile(dir / "IN.TXT", "\"1\"\r\n");
  screens.log.clear();
  EXPECT_EQ(
      RunExchanger(" /a-i /t-" + Q(dir / "IN.TXT") + " /b-\"VESTRA 1.0\" /f-" + Q(SaveFormat({1})),
                   screens, database.Factory(), terminal),
      0);
  EXPECT_EQ(screens.log, (Log{"run:Importer", "info:Import Completed!||1 line read"}));
}

}  // namespace
}  // namespace qel
