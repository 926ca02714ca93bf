// The exchanger's shell without its screens.
#include "qel/shell.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/dos/dos.h"
#include "qel/commands.h"
#include "qel/file_problems.h"
#include "qel/format_file.h"
#include "qel/header_format.h"
#include "qel/preview.h"
#include "qel/run_log.h"
#include "qel/text_file_endpoint.h"
#include "util/console.h"
#include "util/text.h"

namespace qel {

namespace dos = platform::dos;

namespace {

constexpr std::string_view kContinueLine = "before continuing with this process!";

}  // namespace

std::string VersionText() {
  return util::TrimText(util::FormatPicture("##.##", 1.0));
}

std::string CentredText(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back(kLineBreak);
    if (!lines[i].empty()) text.push_back(kCentre);
    text += lines[i];
  }
  return text;
}

RunReport MakeRunReport(bool import, bool started, bool endedByItself,
                        const exchange::EndpointFailure& failure,
                        const exchange::RunAccount* account) {
  const std::string what = import ? "Import" : "Export";
  RunReport report;
  if (started && failure.Failed()) {
    report.outcome = RunOutcome::kFailed;
    std::string error = failure.cause;
    if (error.empty()) {
      // DOS has no error code of its own for a full disk on a write: it
      // comes back short, and the endpoint reports the extended error for it.
      const std::string_view text = failure.dosError == kErrDiskFull
                                        ? std::string_view("disk full")
                                        : dos::DosErrorText(failure.dosError);
      error = "DOS error " + std::to_string(failure.dosError);
      if (!text.empty()) error += ": " + std::string(text);
    }
    report.lines = {what + " Failed!", failure.fileName, error};
  } else if (started && endedByItself) {
    report.outcome = RunOutcome::kCompleted;
    report.lines = {what + " Completed!"};
  } else {
    report.outcome = RunOutcome::kCancelled;
    report.lines = {what + " Canceled!"};
  }
  if (!started || account == nullptr) return report;
  report.lines.emplace_back();
  for (std::string& line : account->SummaryLines(import)) report.lines.push_back(std::move(line));
  for (const exchange::LineNote& note : account->Notes())
    report.notes.push_back(exchange::RunAccount::NoteText(note, import));
  report.notesLeftOff = account->NotesLeftOff();
  report.linesLost = account->LinesLost();
  return report;
}

ExchangerShell::ExchangerShell(ShellScreens& screens, DatabaseFactory databaseFactory)
    : screens_(screens), databaseFactory_(std::move(databaseFactory)) {}

namespace {

// An unattended run that may not start ends before its first request.
void RefuseStart(ProgramFlags& flags) {
  flags.startRefused = true;
  ClearRequests(flags);
}

}  // namespace

void ExchangerShell::ReadSwitches(std::string_view tail) {
  state_.textFileName = FileNameSetting(GetParam(tail, 'T'));
  ReadActionSwitch(GetParam(tail, 'A'), flags_);
  previewCsv_ = FileNameSetting(GetParam(tail, 'P'));
  // Nobody waits at the console of an unattended run, even in a terminal.
  util::SetConsoleUnattended(UnattendedRequest(flags_));
  if (flags_.previewRequest) BeginPreviewAtStart();
  textSettings_ = ReadTextSettings(GetParam(tail, 'K'));
  state_.textKind = textSettings_.kind;

  OpenConversionTypes();
  SelectConversionType(GetParam(tail, 'B'));

  // What follows may wait for the user at a message: the tables are taken
  // again by the command that needs them.
  ReleaseTables();

  ReadFormatSwitch(FileNameSetting(GetParam(tail, 'F')));
}

void ExchangerShell::OpenConversionTypes() {
  state_.ReplaceConversionTypes(std::make_unique<ConversionTypeList>(databaseFactory_));
  // Said once; an unattended run ends there, the screens go on without
  // the conversion type.
  if (ReportDatabaseProblem() && UnattendedRequest(flags_)) {
    RefuseStart(flags_);
  } else if (state_.conversionTypes->Problem().empty()) {
    bool refuse = false;
    if (const std::vector<std::string> warnings = DataDirectoryWarnings(refuse); !warnings.empty())
      screens_.InfoBox("", CentredText(warnings));
    if (refuse && UnattendedRequest(flags_)) RefuseStart(flags_);
  }
}

void ExchangerShell::SelectConversionType(std::string typeSwitch) {
  typeSwitch_ = std::move(typeSwitch);
  typeNames_.clear();
  for (int i = 0; i < state_.conversionTypes->Count(); ++i)
    typeNames_.push_back(util::TrimText(state_.conversionTypes->At(i)->Name()));
  const int match = state_.conversionTypes->FindByName(typeSwitch_);
  if (match < 0) {
    state_.ReplaceConversionTypes(nullptr);
  } else {
    state_.conversionIndex = static_cast<uint16_t>(match);
    state_.RefreshFieldNames();
  }
}

void ExchangerShell::ReadFormatSwitch(std::string formatName) {
  state_.formatFileName = formatName;
  if (util::UpperText(state_.formatFileName) == kHeaderFormatSwitch) {
    state_.formatFileName.clear();
    if (!flags_.startRefused && !MakeHeaderFormat() && UnattendedRequest(flags_))
      RefuseStart(flags_);
    return;
  }
  std::string formatProblem;
  if (std::unique_ptr<FormatFile> file = FormatFile::Open(state_.formatFileName, true)) {
    if (!file->LoadFormat(state_))
      formatProblem = file->Problem();
    else
      BlankUnknownFields();
  } else {
    if (!formatName.empty()) formatProblem = FormatFileOpenProblem(formatName);
    state_.formatFileName.clear();
  }
  // A run with a format that was not read as a whole would put the columns
  // into the wrong fields.
  if (!formatProblem.empty() && !flags_.startRefused) {
    ReportFileProblem("The format file " + ShownFileName(formatName) + " cannot be loaded:",
                      formatProblem);
    if (UnattendedRequest(flags_)) RefuseStart(flags_);
  }
}

void ExchangerShell::ReportFileProblem(const std::string& first, const std::string& problem) {
  screens_.InfoBox("", CentredText({first, problem}));
}

void ExchangerShell::DispatchRequests() {
  if (flags_.exportRequest) {
    flags_.batchMode = true;
    HandleCommand(kCmExport);
  } else if (flags_.importRequest) {
    flags_.batchMode = true;
    HandleCommand(kCmImport);
  } else if (flags_.previewRequest) {
    flags_.batchMode = true;
    HandleCommand(kCmPreview);
  } else if (flags_.undoRequest) {
    flags_.batchMode = true;
    HandleCommand(kCmUndo);
  }
}

bool ExchangerShell::HandleCommand(uint16_t command) {
  const bool handled = RunCommand(command);
  // What follows waits for the user: the tables are not needed meanwhile.
  if (handled) ReleaseTables();
  return handled;
}

void ExchangerShell::ReleaseTables() {
  if (!state_.conversionTypes) return;
  for (int i = 0; i < state_.conversionTypes->Count(); ++i)
    state_.conversionTypes->At(i)->Release();
}

bool ExchangerShell::RunCommand(uint16_t command) {
  switch (command) {
    case kCmImport:
      RunConversionCommand(true);
      break;
    case kCmExport:
      RunConversionCommand(false);
      break;
    case kCmPreview:
      PreviewCommand();
      break;
    case kCmUndo:
      UndoCommand();
      break;
    case kCmExit:
      ExitCommand();
      break;
    case kCmText:
      TextCommand();
      break;
    case kCmData:
      DataCommand();
      break;
    case kCmKind:
      KindCommand();
      break;
    case kCmNew:
      NewCommand();
      break;
    case kCmLoad:
      LoadCommand();
      break;
    case kCmEdit:
      EditCommand();
      break;
    case kCmSave:
      if (DataCheck()) SaveFormat();
      ReopenMenu(kFormatMenu);
      break;
    case kCmSaveAs:
      if (DataCheck()) SaveFormatAs();
      ReopenMenu(kFormatMenu);
      break;
    case kCmFromHeader:
      FromHeaderCommand();
      break;
    case kCmAbout:
      AboutCommand();
      break;
    default:
      return false;
  }
  return true;
}

void ExchangerShell::ReopenMenu(std::string_view menu) {
  if (!flags_.batchMode) screens_.OpenMenu(menu);
}

bool ExchangerShell::ReportDatabaseProblem() {
  const std::vector<std::string>& problem = state_.conversionTypes->Problem();
  if (problem.empty()) return false;
  std::string text;
  for (const std::string& line : problem) {
    if (!text.empty()) text.push_back(kLineBreak);
    text += line;
  }
  screens_.InfoBox("", text);
  return true;
}

void ExchangerShell::Refuse(std::string_view what) {
  std::vector<std::string> lines = {"Sorry, you must first select a " + std::string(what),
                                    std::string(kContinueLine)};
  // Nobody can choose from a menu in an unattended run: it names the switch.
  if (UnattendedRequest(flags_)) lines.push_back(MissingSwitchText(what));
  screens_.InfoBox("", CentredText(lines));
}

std::string ExchangerShell::MissingSwitchText(std::string_view what) const {
  if (what.starts_with("TEXT"))
    return "the switch /T- is missing: give the text file, e.g. /T-PATIENTS.TXT";
  if (what.starts_with("FORMAT")) {
    return "the switch /F- is missing: give the format file, e.g. /F-ALL.FMT, or /F-=HEADER";
  }
  std::string types;
  for (const std::string& name : typeNames_) types += (types.empty() ? "\"" : ", \"") + name + "\"";
  if (types.empty()) return "no conversion type can be offered";
  if (typeSwitch_.empty()) return "the switch /B- is missing: the conversion types are " + types;
  return "/B-\"" + typeSwitch_ + "\" names none: the conversion types are " + types;
}

bool ExchangerShell::ConversionCheck() {
  bool ok = true;
  if (!textSettings_.error.empty()) {
    // The message names the setting and what it takes; the refusal's second
    // line belongs to "Sorry, you must first select a ..." and reads wrongly here.
    screens_.InfoBox("", CentredText({textSettings_.error}));
    ok = false;
  } else if (state_.textFileName.empty()) {
    Refuse("TEXT format");
    ok = false;
  } else if (!state_.ConversionTypeSelected()) {
    Refuse("DATA format");
    ok = false;
  } else if (!state_.formatFields) {
    Refuse("FORMAT file");
    ok = false;
  }
  flags_.startRefused = !ok;
  if (!ok) ClearRequests(flags_);
  return ok;
}

bool ExchangerShell::DataCheck() {
  if (state_.ConversionTypeSelected()) return true;
  Refuse("DATA format");
  return false;
}

bool ExchangerShell::OverwriteCheck() {
  if (UnattendedRequest(flags_)) return true;
  const std::string expanded = dos::FullPath(state_.textFileName);
  if (!dos::FileExists(expanded)) return true;
  const std::string shown = ShownFileName(state_.textFileName);
  return screens_.ConfirmBox("Overwrite Target?",
                             CentredText({shown + " already exists!", "",
                                          "Do you wish to overwrite this file?"})) == kCmYes;
}

void ExchangerShell::ShowFailedBeforeLines(bool import, const std::string& why) {
  lastOutcome_ = RunOutcome::kFailed;
  std::vector<std::string> lines = {std::string(import ? "Import" : "Export") + " Failed!",
                                    ShownFileName(state_.textFileName), why};
  if (std::string unlogged = LogExchangeRun(import ? "import" : "export", state_.textFileName,
                                            state_.formatFileName, nullptr, "failed: " + why);
      !unlogged.empty())
    lines.push_back(std::move(unlogged));
  screens_.InfoBox("", CentredText(lines));
  ReopenMenu(kGoMenu);
}

bool ExchangerShell::RunMayStart(bool import) {
  if (!ConversionCheck() || (!import && !OverwriteCheck())) {
    ReopenMenu(kGoMenu);
    return false;
  }
  if (const std::string refused = RunRefusedForLog(); !refused.empty()) {
    lastOutcome_ = RunOutcome::kFailed;
    screens_.InfoBox(
        "", CentredText({std::string(import ? "Import" : "Export") + " Failed!", refused}));
    ReopenMenu(kGoMenu);
    return false;
  }
  // Said before anything starts: what is wrong with the text file, under
  // the name the user gave.
  if (const std::string problem = TextFileProblem(state_.textFileName, import); !problem.empty()) {
    ShowFailedBeforeLines(import, problem);
    return false;
  }
  if (import && !TextKindAgreed()) {
    lastOutcome_ = RunOutcome::kFailed;
    ReopenMenu(kGoMenu);
    return false;
  }
  return true;
}

void ExchangerShell::ShowRunReport(bool import, const RunReport& report,
                                   const exchange::RunAccount* account) {
  lastOutcome_ = report.outcome;
  lastLinesLost_ = report.linesLost;
  std::vector<std::string> lines = report.lines;
  if (!kindNote_.empty()) lines.insert(lines.begin() + 1, std::exchange(kindNote_, {}));
  const size_t shown = std::min(report.notes.size(), screens_.RunNotesShown());
  if (shown > 0) lines.emplace_back();
  lines.insert(lines.end(), report.notes.begin(),
               report.notes.begin() + static_cast<ptrdiff_t>(shown));
  const int64_t more = static_cast<int64_t>(report.notes.size() - shown) + report.notesLeftOff;
  if (more > 0) lines.push_back("and " + std::to_string(more) + " more");
  std::string outcome = report.outcome == RunOutcome::kCompleted   ? "completed"
                        : report.outcome == RunOutcome::kCancelled ? "cancelled"
                                                                   : "failed";
  if (report.outcome == RunOutcome::kFailed && report.lines.size() > 2)
    outcome += ": " + report.lines[2];
  if (std::string unlogged = LogExchangeRun(import ? "import" : "export", state_.textFileName,
                                            state_.formatFileName, account, outcome);
      !unlogged.empty())
    lines.push_back(std::move(unlogged));
  // The run is over and its endpoints are done with: the closing message
  // waits for the user without the tables.
  ReleaseTables();
  screens_.InfoBox("", CentredText(lines));
  ReopenMenu(kGoMenu);
}

ExchangerShell::FinishedRun ExchangerShell::RunConversion(bool import, ConversionType& type) {
  FinishedRun finished;
  TextFileEndpoint text(state_.textFileName);
  text.SetKind(state_.textKind);
  text.SetEncoding(textSettings_.encoding);
  text.SetFieldNames(FormatColumnNames(&type.FieldNames(), *state_.formatFields));
  exchange::ExchangeEndpoint& database = type.Endpoint();
  database.SetTextDates(
      {.writeIso = state_.textKind == TextKind::kCsv, .readDayFirst = textSettings_.dayFirst});
  ConversionRun run(import ? static_cast<exchange::ExchangeEndpoint*>(&text) : &database,
                    import ? &database : static_cast<exchange::ExchangeEndpoint*>(&text),
                    &*state_.formatFields);
  // The import's undo data, or the preview's record of its changes.
  ImportWatch watch(database, import, preview_, state_.textFileName, *state_.formatFields);
  if (!watch.Start()) {
    finished.failedBeforeLines = watch.FailureWords();
    return finished;
  }
  finished.started = run.Start();
  const bool endedByItself =
      finished.started && screens_.RunConversion(run, import ? "Importer" : "Exporter");
  run.Finish();
  watch.Finish(run.Account(),
               !finished.started || !endedByItself || text.Failed() || database.Failed());
  if (!finished.started && text.Failed()) {
    // A file refused for what it holds says so; one that could not be
    // opened or read, why.
    const exchange::EndpointFailure& refused = text.Failure();
    finished.failedBeforeLines =
        refused.cause.empty() ? FileErrorWords(refused.dosError, import) : refused.cause;
    return finished;
  }
  exchange::EndpointFailure failure = text.Failed() ? text.Failure() : database.Failure();
  // The name as the user gave it: upper-cased it names another file.
  if (text.Failed()) failure.fileName = ShownFileName(state_.textFileName);
  finished.report = MakeRunReport(import, finished.started, endedByItself, failure, &run.Account());
  if (finished.started) watch.AddReportLines(finished.report.lines);
  finished.account = run.Account();
  return finished;
}

void ExchangerShell::RunConversionCommand(bool import) {
  if (!RunMayStart(import)) return;
  ConversionType* type = state_.SelectedConversionType();
  if (std::vector<std::string> problem; !type->Acquire(problem)) {
    // The tables were given up while the program waited, and cannot be had
    // again now.
    lastOutcome_ = RunOutcome::kFailed;
    if (problem.empty()) problem = {"the patient tables cannot be opened"};
    problem.insert(problem.begin(), std::string(import ? "Import" : "Export") + " Failed!");
    screens_.InfoBox("", CentredText(problem));
    ReopenMenu(kGoMenu);
    return;
  }
  // The run and the text file are gone before anything waits for the user.
  const FinishedRun finished = RunConversion(import, *type);
  if (!finished.failedBeforeLines.empty()) {
    ReleaseTables();
    ShowFailedBeforeLines(import, finished.failedBeforeLines);
    return;
  }
  if (preview_ != nullptr) {
    lastOutcome_ = finished.report.outcome;
    lastLinesLost_ = finished.report.linesLost;
    ShowPreview(finished.report);
    return;
  }
  ShowRunReport(import, finished.report, finished.started ? &finished.account : nullptr);
}

bool ExchangerShell::TextKindAgreed() {
  kindNote_.clear();
  if (state_.textKind != TextKind::kDos || textSettings_.kindGiven ||
      !LooksLikeCsv(state_.textFileName))
    return true;
  if (UnattendedRequest(flags_)) {
    // Read as DOS text it would store nothing right, and report success.
    screens_.InfoBox(
        "", CentredText({"Import Refused!", ShownFileName(state_.textFileName),
                         "looks like CSV from a spreadsheet, not DOS text:",
                         "give /K-CSV to read it as CSV (or /K-DOS to read it as DOS text)"}));
    flags_.startRefused = true;
    ClearRequests(flags_);
    return false;
  }
  switch (screens_.ConfirmBox("Text Kind", CentredText({ShownFileName(state_.textFileName), "",
                                                        std::string(kLooksLikeCsv)}))) {
    case kCmYes:
      state_.textKind = TextKind::kCsv;
      kindNote_ = "read as CSV: the file looked like CSV from a spreadsheet";
      return true;
    case kCmNo:
      kindNote_ = "read as DOS text, though the file looked like CSV";
      return true;
    default:
      return false;
  }
}

void ExchangerShell::ExitCommand() {
  if (state_.changed &&
      screens_.ConfirmBox(
          "Wait!", CentredText({"Format has changed!", "", "Do you wish to save it?"})) == kCmYes) {
    SaveFormatAs();
  }
  screens_.QueueCommand(kCmQuit);
}

void ExchangerShell::TextCommand() {
  std::string name = state_.textFileName;
  if (screens_.SelectTextFile(name)) state_.textFileName = FileNameSetting(name);
  ReopenMenu(kSelectMenu);
}

void ExchangerShell::KindCommand() {
  TextKind kind = state_.textKind;
  if (screens_.SelectTextKind(kind)) {
    state_.textKind = kind;
    // A CSV file's encoding, when its bytes do not tell it (the code pages
    // of spreadsheets in other languages).
    CsvEncoding encoding = textSettings_.encoding;
    if (kind == TextKind::kCsv && screens_.SelectCsvEncoding(encoding))
      textSettings_.encoding = encoding;
  }
  ReopenMenu(kSelectMenu);
}

void ExchangerShell::DataCommand() {
  const uint16_t previous = state_.conversionIndex;
  // The dialog always works on a freshly built list, which replaces the old
  // one also when the dialog is cancelled. The old one goes first: its
  // endpoint holds the tables the new one opens.
  state_.ReplaceConversionTypes(nullptr);
  state_.ReplaceConversionTypes(std::make_unique<ConversionTypeList>(databaseFactory_));
  if (ReportDatabaseProblem()) {
    ReopenMenu(kSelectMenu);
    return;
  }
  // The dialog waits for the user: the tables are not needed meanwhile.
  ReleaseTables();
  uint16_t index = previous;
  state_.conversionIndex =
      screens_.SelectConversionType(*state_.conversionTypes, index) ? index : previous;
  state_.RefreshFieldNames();
  ReopenMenu(kSelectMenu);
}

void ExchangerShell::NewCommand() {
  if (!DataCheck()) {
    ReopenMenu(kFormatMenu);
    return;
  }
  state_.formatFields.emplace();
  state_.formatFileName.clear();
  state_.formatSelection = 0;
  state_.formatName = std::string(kNewFormatName);
  screens_.QueueCommand(kCmEdit);
}

void ExchangerShell::LoadCommand() {
  if (DataCheck()) {
    LoadFormat();
    screens_.QueueCommand(kCmEdit);
  }
  ReopenMenu(kFormatMenu);
}

void ExchangerShell::EditCommand() {
  if (DataCheck()) {
    if (!state_.formatFields) {
      state_.formatFields.emplace();
      state_.formatSelection = 0;
    }
    state_.fieldNames = &state_.conversionTypes->At(0)->FieldNames();
    state_.fieldSelection = 0;
    screens_.EditFormat(state_);
  }
  ReopenMenu(kFormatMenu);
}

bool ExchangerShell::MakeHeaderFormat() {
  if (state_.textFileName.empty()) {
    Refuse("TEXT format");
    return false;
  }
  if (!state_.ConversionTypeSelected()) {
    Refuse("DATA format");
    return false;
  }
  const HeaderFormat made = FormatFromHeader(state_.textFileName, textSettings_.encoding,
                                             state_.SelectedConversionType()->FieldNames());
  if (!made.problem.empty()) {
    ReportFileProblem(
        "No format can be made from the header of " + ShownFileName(state_.textFileName) + ":",
        made.problem);
    return false;
  }
  state_.formatFields = made.fields;
  state_.formatSelection = 0;
  state_.formatFileName.clear();
  state_.formatName = std::string(kHeaderFormatName);
  // Not in a file yet: Exit offers to save it.
  state_.changed = true;
  // A file with a header line of names is a spreadsheet's.
  state_.textKind = TextKind::kCsv;
  const size_t named = made.fields.size() - made.unmatched.size();
  std::vector<std::string> lines = {
      "Format from the header of " + ShownFileName(state_.textFileName) + ":",
      std::to_string(made.fields.size()) + " columns, " + std::to_string(named) +
          (named == 1 ? " of them names a field" : " of them name fields") +
          "; the text kind is CSV"};
  if (!made.unmatched.empty()) {
    lines.emplace_back();
    lines.push_back("Not imported (no field of that name, made blank fields):");
    std::string list;
    for (const std::string& column : made.unmatched) {
      // A box line holds some 60 characters; the rest go on further lines.
      if (!list.empty() && list.size() + column.size() > 58) {
        lines.push_back(list + ",");
        list.clear();
      }
      list += (list.empty() ? "" : ", ") + column;
    }
    lines.push_back(list);
  }
  screens_.InfoBox("", CentredText(lines));
  return true;
}

void ExchangerShell::FromHeaderCommand() {
  if (DataCheck()) MakeHeaderFormat();
  ReopenMenu(kFormatMenu);
}

void ExchangerShell::AboutCommand() {
  screens_.InfoBox("",
                   CentredText({"QEL - Quellbridge", "Version " + VersionText(),
                                "VESTRA patient-data package", "Data exchanger for the practice"}));
}

bool ExchangerShell::ChooseFormatFile() {
  const std::string remembered = state_.formatFileName;
  std::string name = remembered;
  if (!screens_.SelectFormatFile(name, state_.conversionIndex)) {
    state_.formatFileName = remembered;
    return false;
  }
  state_.formatFileName = FileNameSetting(name);
  return true;
}

void ExchangerShell::LoadFormat() {
  if (!ChooseFormatFile()) return;
  if (std::unique_ptr<FormatFile> file = FormatFile::Open(state_.formatFileName, true)) {
    const bool loaded = file->LoadFormat(state_);
    if (!loaded)
      ReportFileProblem(
          "The format file " + ShownFileName(state_.formatFileName) + " cannot be loaded:",
          file->Problem());
    state_.changed = false;
    if (loaded) BlankUnknownFields();
  }
}

void ExchangerShell::BlankUnknownFields() {
  const ConversionType* type = state_.SelectedConversionType();
  if (!type || !state_.formatFields) return;
  std::vector<std::string> lines = {"The format file " + ShownFileName(state_.formatFileName) +
                                    " names fields this data directory lacks:"};
  for (size_t i = 0; i < state_.formatFields->size(); ++i) {
    uint16_t& id = (*state_.formatFields)[i];
    if (type->FieldNames().Contains(id)) continue;
    lines.push_back("entry " + std::to_string(i + 1) + ": field " + std::to_string(id) +
                    " does not exist in this data directory");
    id = 0;
  }
  if (lines.size() == 1) return;
  lines.emplace_back("they are blank fields now: their columns are skipped on import and left");
  lines.emplace_back("empty on export");
  screens_.InfoBox("", CentredText(lines));
  // The file still holds the old entries.
  state_.changed = true;
}

void ExchangerShell::SaveFormat() {
  if (state_.formatFileName.empty()) {
    SaveFormatAs();
    return;
  }
  if (!state_.changed) return;
  std::unique_ptr<FormatFile> file = FormatFile::Open(state_.formatFileName, false);
  // A format that did not reach its file stays marked as changed, so that
  // Exit still offers to save it.
  if (file && file->SaveFormat(state_)) state_.changed = false;
}

void ExchangerShell::SaveFormatAs() {
  if (!ChooseFormatFile()) return;
  if (!state_.formatFileName.empty()) SaveFormat();
}

std::string ExchangerShell::StatusHint(uint16_t helpContext) const {
  if (helpContext == kCmExit) return "Return to operating system";
  if (helpContext == kCmPreview) return "See what an import would do, changing nothing";
  if (helpContext == kCmUndo) return "Take back the last import";
  if (helpContext == kCmText && !state_.textFileName.empty()) {
    // The kind first: a long path is cut at the right edge of the screen.
    return "Text (" + std::string(TextKindName(state_.textKind)) +
           ") : " + ShownFileName(state_.textFileName);
  }
  if (helpContext == kCmKind) return "Text kind : " + std::string(TextKindName(state_.textKind));
  if (helpContext == kCmData) {
    if (const ConversionType* type = state_.SelectedConversionType()) {
      return "Data : " + type->Name();
    }
  }
  if (helpContext >= kCmNew && helpContext <= kCmFromHeader && !state_.formatName.empty()) {
    return "Format : " + state_.formatName;
  }
  return "QEL (Quellbridge) - Version " + VersionText();
}

namespace {

int UnattendedExitCode(const ExchangerShell& shell) {
  if (shell.Flags().startRefused || shell.LastRunOutcome() != RunOutcome::kCompleted)
    return kExitFailed;
  return shell.LastRunLostLines() ? kExitLinesLost : kExitStored;
}

}  // namespace

bool UnattendedRequested(std::string_view tail) {
  ProgramFlags flags;
  ReadActionSwitch(GetParam(tail, 'A'), flags);
  return UnattendedRequest(flags);
}

int RunExchanger(std::string_view tail, ShellScreens& screens, DatabaseFactory databaseFactory,
                 const RunOptions& options) {
  ExchangerShell shell(screens, std::move(databaseFactory));
  shell.ReadSwitches(tail);
  shell.DispatchRequests();
  const ProgramFlags& flags = shell.Flags();
  if (options.headless) {
    if (flags.startRefused) return 1;
    if (!flags.batchMode) {
      const std::string action = GetParam(tail, 'A');
      screens.InfoBox("", action.empty()
                              ? "qel needs a terminal for its screens: start it in one, or give "
                                "/A-IMPORT, /A-EXPORT, /A-PREVIEW or /A-UNDO for an unattended run"
                              : "/A-" + action +
                                    " Not Understood: the action words are IMPORT, EXPORT, PREVIEW "
                                    "and UNDO (or any word that begins with I, E, P or U)");
      return 1;
    }
    return UnattendedExitCode(shell);
  }
  if (!flags.batchMode || flags.startRefused) {
    if (!flags.startRefused) screens.OpenMenu(kGoMenu);
    shell.ReleaseTables();
    screens.RunEventLoop(shell);
    return 0;
  }
  return UnattendedExitCode(shell);
}

}  // namespace qel
