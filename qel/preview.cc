// Preview and undo of imports: the commands of the shell, the undo data
// around an import, and the preview's report.
#include "qel/preview.h"

#include <algorithm>
#include <cstdio>

#include "patientdb/database_endpoint.h"
#include "patientdb/preview.h"
#include "patientdb/undo.h"
#include "platform/dos/dos.h"
#include "qel/commands.h"
#include "qel/file_problems.h"
#include "qel/run_log.h"
#include "qel/shell.h"
#include "qel/text_file_endpoint.h"
#include "recordmgr/write_overlay.h"
#include "util/encoding.h"
#include "util/text.h"

namespace qel {

namespace dos = platform::dos;

namespace {

// Lines of the text file the preview splits under the field names.
constexpr int kHeadLines = 3;
// A box on the screen shows this many lines of a list.
constexpr size_t kListBoxLines = 14;

std::string Quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

// The value is converted from code page 437 before the scan for quotes; no byte of a multi-byte
// UTF-8 character equals a quote, so the scan can go byte by byte. Quotes inside are doubled: 5"
// tall becomes "5"" tall".
std::string CsvField(std::string_view value) {
  std::string out = "\"";
  for (char c : util::Cp437ToUtf8(value)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "812 bytes", "45.2 KB", "12.3 MB", in units of 1024.
std::string SizeText(int64_t bytes) {
  // Whole bytes are shown below 1024; 1024 itself is the first size shown as "1.0 KB".
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  char text[32];
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024.0)
    std::snprintf(text, sizeof text, "%.1f KB", kb);
  else
    std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
  return text;
}

}  // namespace

// Shows at most kListBoxLines lines and counts the rest: of 20 lines, 14 are shown, followed by
// "... and 6 more lines". Without a question it is a plain box answered kCmOk; with one, the
// answer is whatever ConfirmBox returns.
uint16_t ShellScreens::ListBox(std::string_view title, const std::vector<std::string>& lines,
                               std::string_view question, std::string_view) {
  std::vector<std::string> shown(
      lines.begin(), lines.begin() + static_cast<ptrdiff_t>(std::min(lines.size(), kListBoxLines)));
  if (lines.size() > shown.size())
    shown.push_back("... and " + Plural(static_cast<int64_t>(lines.size() - shown.size()),
                                        "more line", "more lines"));
  std::string text;
  for (const std::string& line : shown) {
    if (!text.empty()) text.push_back(kLineBreak);
    text += line;
  }
  if (question.empty()) {
    InfoBox(title, text);
    return kCmOk;
  }
  // Two breaks leave an empty line between the list and the question, and the mark centres the
  // question.
  text.push_back(kLineBreak);
  text.push_back(kLineBreak);
  text.push_back(kCentre);
  text += question;
  return ConfirmBox(title, text);
}

// Gathers the whole list in memory and leaves the cutting to ListBox. A screen that can show a
// long list piece by piece overrides this.
uint16_t ShellScreens::LongListBox(std::string_view title, const std::vector<std::string>& head,
                                   const LineSource& middle, const std::vector<std::string>& tail,
                                   std::string_view question, std::string_view yesButton) {
  std::vector<std::string> lines = head;
  // The line is copied, because the view may point into a buffer that the source reuses for its
  // next line.
  middle([&lines](std::string_view line) { lines.emplace_back(line); });
  lines.insert(lines.end(), tail.begin(), tail.end());
  return ListBox(title, lines, question, yesButton);
}

// The one place an overlay waits between program start and the first preview. It is returned by
// reference so that BeginPreviewAtStart can fill it and RunPreviewUnderOverlay can move it out;
// later previews find it empty and make their own.
std::unique_ptr<recordmgr::WriteOverlay>& StartOverlay() {
  static std::unique_ptr<recordmgr::WriteOverlay> overlay;
  return overlay;
}

// Must be called before the tables are opened: RunPreviewUnderOverlay takes a waiting overlay as a
// sign that they were opened under it, and does not open them again.
void BeginPreviewAtStart() {
  StartOverlay() = std::make_unique<recordmgr::WriteOverlay>();
}

PreviewState::PreviewState() = default;

// Closes a CSV file that FinishCsv did not, as when the run gave no report or a write failed. Rows
// still in csvBuffer_ are not written here.
PreviewState::~PreviewState() {
  if (csv_ != nullptr) std::fclose(csv_);
}

namespace {

// The list goes to its scratch file a megabyte at a time.
constexpr size_t kListPiece = 1 << 20;

}  // namespace

// Keeps the list's newest lines in listBuffer_ and moves them to the scratch file once they reach
// kListPiece. If the file cannot be opened or written, listInFile_ turns false and the list goes
// on growing in memory, so no line is lost.
void PreviewState::AddListLine(std::string_view line) {
  listBuffer_.append(line).push_back('\n');
  if (listBuffer_.size() < kListPiece || !listInFile_) return;
  if (!list_.Open() || !list_.WriteAt(listEnd_, listBuffer_.data(), listBuffer_.size())) {
    listInFile_ = false;
    return;
  }
  // Advanced only after a write that succeeded. The file up to listEnd_, followed by listBuffer_,
  // is therefore the whole list in order, which ForEachListLine relies on.
  listEnd_ += static_cast<int64_t>(listBuffer_.size());
  listBuffer_.clear();
}

void PreviewState::AddCsvRow(std::string_view chart, std::string_view field,
                             std::string_view before, std::string_view after) {
  // Does nothing when no CSV file was asked for or an earlier step failed.
  if (!OpenCsv()) return;
  csvBuffer_ += CsvField(chart) + ',' + CsvField(field) + ',' + CsvField(before) + ',' +
                CsvField(after) + "\r\n";
  if (csvBuffer_.size() < kListPiece) return;
  // After a failed write the buffer is dropped, and csvFailed_ makes OpenCsv turn down every later
  // row, so memory does not fill with rows that cannot be written.
  if (std::fwrite(csvBuffer_.data(), 1, csvBuffer_.size(), csv_) != csvBuffer_.size())
    csvFailed_ = true;
  csvBuffer_.clear();
}

void PreviewState::Patient(const patientdb::PreviewPatient& p) {
  std::string line;
  line.reserve(64 + p.chartNumber.size() + p.name.size());
  line.append(p.added ? "  added: chart " : "  changed: chart ")
      .append(p.chartNumber)
      .append("  ")
      .append(p.name);
  if (p.added && !p.birthDate.empty()) line.append("  born ").append(p.birthDate);
  line.append("  (line ").append(std::to_string(p.line)).append(")");
  AddListLine(line);
  // An added patient gets a row of its own, with the name as the new value, so that it appears in
  // the CSV file even when it brings no field changes.
  if (p.added) AddCsvRow(p.chartNumber, "(patient added)", "", p.name);
  for (const patientdb::PreviewChange& c : p.changes) {
    line.assign("    ")
        .append(c.field)
        .append(": ")
        .append(c.before.empty() ? "(empty)" : c.before)
        .append(" -> ")
        .append(c.after.empty() ? "(empty)" : c.after);
    AddListLine(line);
    AddCsvRow(p.chartNumber, c.field, c.before, c.after);
  }
}

// Hands over the list line by line without loading it whole: first the scratch file in pieces,
// then the lines still in memory. A line passed to visit is valid only during that call. On a read
// error it returns false, with the earlier lines already visited.
bool PreviewState::ForEachListLine(const std::function<void(std::string_view)>& visit) {
  std::string piece, rest;
  auto lines = [&](std::string_view text) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
      // A piece can end in the middle of a line. Its tail waits in rest: if one piece ends with "
      // chan" and the next starts with "ged: chart 7", the two are joined before the visit.
      if (rest.empty()) {
        visit(text.substr(start, end - start));
      } else {
        rest.append(text.substr(start, end - start));
        visit(rest);
        rest.clear();
      }
    }
    rest.append(text.substr(start));
  };
  for (int64_t at = 0; at < listEnd_;) {
    piece.resize(static_cast<size_t>(std::min<int64_t>(listEnd_ - at, kListPiece)));
    if (!list_.ReadAt(at, piece.data(), piece.size())) return false;
    at += static_cast<int64_t>(piece.size());
    lines(piece);
  }
  // The buffer comes last because its lines are newer than those in the file. It also completes
  // nothing but whole lines, as AddListLine ends each with a line feed.
  lines(listBuffer_);
  return true;
}

// Opens the file on first need and puts the heading row in the buffer. A failure is remembered in
// csvFailed_, so the open is not tried again for each row.
bool PreviewState::OpenCsv() {
  if (csvPath.empty() || csvFailed_) return false;
  if (csv_ != nullptr) return true;
  // Binary mode, so that the CR LF pairs are written as they stand on any host.
  csv_ = std::fopen(dos::HostPath(csvPath).c_str(), "wb");
  if (csv_ == nullptr) {
    csvFailed_ = true;
    return false;
  }
  csvBuffer_ = "\"chart\",\"field\",\"old value\",\"new value\"\r\n";
  return true;
}

// Writes what is left and closes the file; call it once, after the last row, since a later open
// would start the file afresh. Opening here as well means that a preview without changes still
// leaves a file with its heading row. Without a path it writes nothing and returns true.
bool PreviewState::FinishCsv() {
  if (OpenCsv()) {
    if (!csvBuffer_.empty() &&
        std::fwrite(csvBuffer_.data(), 1, csvBuffer_.size(), csv_) != csvBuffer_.size())
      csvFailed_ = true;
    csvBuffer_.clear();
    // The close can be the moment when the last bytes reach the disk, so a full disk may show only
    // here.
    if (std::fclose(csv_) != 0) csvFailed_ = true;
    csv_ = nullptr;
  }
  return !csvFailed_;
}

// ---- Around a run -------------------------------------------------------------

ImportWatch::ImportWatch(exchange::ExchangeEndpoint& database, bool import, PreviewState* preview,
                         const std::string& textFile, const FormatFieldList& fields)
    : database_(dynamic_cast<patientdb::PatientDatabaseEndpoint*>(&database)),
      import_(import),
      preview_(preview),
      textFile_(textFile),
      fields_(fields) {}

// The observer belongs to this object or to the preview, so the database must let go of it before
// either is destroyed. This also covers a run that left without calling Finish.
ImportWatch::~ImportWatch() {
  if (database_ != nullptr) database_->SetObserver(nullptr);
}

// Attaches what watches the import: the preview's recorder, the undo recorder, or nothing for an
// export or another kind of endpoint. It returns false only when the undo data cannot be opened;
// the import must then not begin, and FailureWords gives the reason.
bool ImportWatch::Start() {
  if (database_ == nullptr || !import_) return true;
  // Decided before the undo data is considered, so a preview never writes any.
  if (preview_ != nullptr) {
    preview_->recorder =
        std::make_unique<patientdb::PreviewRecorder>(*database_, fields_, *preview_);
    database_->SetObserver(preview_->recorder.get());
    return true;
  }
  if (!patientdb::UndoDataWanted()) {
    undoOff_ = true;
    return true;
  }
  undo_ = std::make_unique<patientdb::UndoRecorder>(database_->DataDir());
  if (!undo_->Open(textFile_)) return false;
  database_->SetObserver(undo_.get());
  return true;
}

// Only for use after Start returned false, since it reads undo_. The table is named without its
// directory: both "C:\DATA\X.DAT" and "C:X.DAT" give "X.DAT".
std::string ImportWatch::FailureWords() const {
  const patientdb::TableStatus& failure = undo_->Failure();
  const size_t slash = failure.table.find_last_of("/\\:");
  return "the undo data cannot be written to " +
         (slash == std::string::npos ? failure.table : failure.table.substr(slash + 1)) + ": " +
         failure.Cause() + " (nothing was imported; VESTRA_UNDO=off imports without it)";
}

// Ends the watch. The observer is taken off first, so that nothing more is reported to a recorder
// that is being closed, and the undo data is then closed with the run's counts and whether it
// failed.
void ImportWatch::Finish(const exchange::RunAccount& account, bool failed) {
  if (database_ != nullptr) database_->SetObserver(nullptr);
  if (undo_) {
    undo_->Close(static_cast<int32_t>(account.PatientsAdded()),
                 static_cast<int32_t>(account.PatientsChanged()), failed);
  }
  // A preview has no recorder when Start attached none. Its counts are read after the recorder's
  // own Finish, and are copied for the report's summary line.
  if (preview_ == nullptr || !preview_->recorder) return;
  preview_->recorder->Finish();
  preview_->added = preview_->recorder->Added();
  preview_->changed = preview_->recorder->Changed();
}

// Adds nothing for an export or a preview, as neither has an undo recorder.
void ImportWatch::AddReportLines(std::vector<std::string>& lines) const {
  if (undoOff_) lines.push_back("no undo data kept (VESTRA_UNDO=off)");
  if (!undo_) return;
  const std::string& path = undo_->Path();
  const size_t slash = path.find_last_of("/\\:");
  lines.push_back(
      "Undo data kept: " + (slash == std::string::npos ? path : path.substr(slash + 1)) + ", " +
      SizeText(undo_->Size()) + " (qel /A-Undo takes this import back)");
  const std::vector<std::string>& dropped = undo_->Dropped();
  if (dropped.empty()) return;
  std::string names;
  for (const std::string& name : dropped) names += (names.empty() ? "" : ", ") + name;
  lines.push_back("Older undo data dropped to stay under the size of the tables: " + names);
}

// ---- The preview's report -------------------------------------------------------

std::vector<std::string> PreviewHeadLines(const std::string& textFile, TextKind kind,
                                          CsvEncoding encoding, bool dayFirst,
                                          const exchange::FieldNameList& names,
                                          const FormatFieldList& fields) {
  // Reads the file with a reader and an account of its own, so that these few records do not count
  // in the import that follows.
  std::vector<std::string> lines;
  TextFileEndpoint text(textFile);
  text.SetKind(kind);
  text.SetEncoding(encoding);
  text.SetFieldNames(FormatColumnNames(&names, fields));
  exchange::RunAccount account;
  text.SetAccount(&account);
  const bool begun = text.Begin(true);
  std::string encodingName = "code page 437";
  // Asked after Begin, because under automatic detection the file's bytes decide the encoding.
  // Kinds other than CSV are shown as code page 437.
  if (kind == TextKind::kCsv) encodingName = text.ReadAsUtf8() ? "UTF-8" : "Windows-1252";
  lines.push_back("Kind " + std::string(TextKindName(kind)) + ", " + encodingName +
                  ", separator \",\", dates " +
                  (dayFirst ? "day first (DMY)" : "month first (MDY)"));
  if (!begun) return lines;
  std::string scratch;
  // The count is tested before NextRecord, so no record beyond the third is read.
  for (int n = 0; n < kHeadLines && text.NextRecord(); ++n) {
    lines.push_back("line " + std::to_string(account.CurrentLine()) + ":");
    for (const uint16_t id : fields) {
      // The fields come in the format's order, which is the order of the columns. An id that the
      // name list does not contain shows as "(blank)", still with its text, so the user can see
      // what is being left out.
      const std::string name = names.Contains(id) ? util::TrimText(names.At(id)) : "(blank)";
      lines.push_back("    " + name + " = " + Quoted(text.FieldText(id, scratch)));
    }
  }
  text.Finish();
  return lines;
}

// ---- The shell's commands -------------------------------------------------------

void ExchangerShell::ShowPreview(const RunReport& report) {
  std::vector<std::string> lines = report.lines;
  if (!report.notes.empty()) lines.emplace_back();
  lines.insert(lines.end(), report.notes.begin(), report.notes.end());
  if (report.notesLeftOff > 0)
    lines.push_back("and " + std::to_string(report.notesLeftOff) + " more");
  // Kept in preview_, which RunPreviewUnderOverlay sets around the run. PreviewCommand takes lines
  // left unset as a run that never came to its report.
  preview_->reportLines = std::move(lines);
}

namespace {

// The preview's report up to its list: the text file's head, what the
// import would give, and how many patients it would add or change.
std::vector<std::string> PreviewReportLines(const std::string& textFile,
                                            const std::vector<std::string>& head,
                                            const PreviewState& preview) {
  std::vector<std::string> lines = {"Preview of " + textFile + ": nothing was changed"};
  lines.insert(lines.end(), head.begin(), head.end());
  lines.emplace_back();
  lines.push_back("The import would give:");
  // The caller must have checked that reportLines is set.
  for (const std::string& line : *preview.reportLines) lines.push_back("  " + line);
  lines.emplace_back();
  lines.push_back(Plural(preview.added, "patient", "patients") + " to add, " +
                  Plural(preview.changed, "patient", "patients") + " to change:");
  return lines;
}

// Starts in lower case so that it fits inside a sentence; UndoResultLines swaps the first letter
// for a "T" to begin one.
std::string DescribeUndoRun(const patientdb::UndoOutcome& o) {
  return "the import of " + o.run.textFile + " on " + o.run.time + " at station " + o.run.station +
         " by " + o.run.user;
}

// The list before an undo: which import, what it takes back, and every
// patient it restores or removes.
std::vector<std::string> UndoQuestionLines(const patientdb::UndoOutcome& outcome) {
  // The run in two lines: a box is 72 characters wide.
  std::vector<std::string> lines = {
      "Undo the import of " + outcome.run.textFile,
      "  made on " + outcome.run.time + " at station " + outcome.run.station + " by " +
          outcome.run.user,
      Plural(outcome.recordsRestored, "record", "records") + " to restore, " +
          Plural(outcome.recordsRemoved, "added record", "added records") + " to remove (" +
          Plural(outcome.addedPatientsRemoved, "patient", "patients") + ")"};
  // An import that broke off never closed its undo data, so the user is told that only the part
  // that was made can be taken back.
  if (!outcome.wasClosed) lines.push_back("That import did not end: it is undone as far as it got");
  lines.emplace_back();
  for (const patientdb::UndoOutcome::Patient& p : outcome.patients) {
    lines.push_back(std::string(p.removed ? "  removed: chart " : "  restored: chart ") +
                    (p.chartNumber.empty() ? "(none)" : p.chartNumber) + "  " + p.name +
                    (p.removed ? "  (added by the import)" : ""));
  }
  return lines;
}

// What the undo came to, as the closing box tells it.
std::vector<std::string> UndoResultLines(const patientdb::UndoOutcome& outcome) {
  using Result = patientdb::UndoOutcome::Result;
  std::vector<std::string> lines;
  switch (outcome.result) {
    case Result::kUndone:
      lines = {"Undo Completed!", "T" + DescribeUndoRun(outcome).substr(1) + " was taken back",
               outcome.AccountLine()};
      if (!outcome.wasClosed) lines.push_back("(that import did not end; undone as far as it got)");
      break;
    case Result::kNothingToUndo:
      lines = outcome.reasons;
      break;
    case Result::kRefused:
      lines = {"Undo Refused! Nothing was changed:"};
      lines.insert(lines.end(), outcome.reasons.begin(), outcome.reasons.end());
      break;
    case Result::kFailed:
      lines = {"Undo Failed!"};
      lines.insert(lines.end(), outcome.reasons.begin(), outcome.reasons.end());
      lines.push_back("run qel /A-Undo again once the cause is mended");
      break;
  }
  return lines;
}

// The run log's outcome of an undo.
std::string UndoLogText(const patientdb::UndoOutcome& outcome) {
  // The log gets the first reason only, while the box lists them all.
  return outcome.result == patientdb::UndoOutcome::Result::kUndone
             ? "completed: " + outcome.AccountLine()
             : "failed: " + (outcome.reasons.empty() ? std::string() : outcome.reasons.front());
}

}  // namespace

void ExchangerShell::RunPreviewUnderOverlay(PreviewState& preview) {
  // The tables are opened again under the overlay, so that the import runs
  // as it would and nothing of it reaches a file (an unattended preview
  // opened them under it from the start); and again after it, so that
  // nothing of the overlay stays behind in the tables' buffers.
  std::unique_ptr<recordmgr::WriteOverlay> overlay = std::move(StartOverlay());
  if (!overlay) {
    // The order matters: the old tables are closed, the overlay is set up, and only then are the
    // tables opened, so that they are under it from their first read.
    state_.ReplaceConversionTypes(nullptr);
    overlay = std::make_unique<recordmgr::WriteOverlay>();
    state_.ReplaceConversionTypes(std::make_unique<ConversionTypeList>(databaseFactory_));
  }
  // When the tables cannot be opened the run is skipped, and preview.reportLines stays unset for
  // the caller to see.
  if (!ReportDatabaseProblem()) {
    preview_ = &preview;
    const bool batch = flags_.batchMode;
    flags_.batchMode = true;  // the menu opens after the list
    RunConversionCommand(true);
    flags_.batchMode = batch;
    preview_ = nullptr;
  }
  // The tables are closed while the overlay still stands, so that anything written on closing goes
  // to the overlay too. Dropping the overlay first could let it reach the real files.
  state_.ReplaceConversionTypes(nullptr);
  overlay.reset();
  // An unattended run ends here: it opens the tables no more.
  if (!flags_.batchMode) {
    state_.ReplaceConversionTypes(std::make_unique<ConversionTypeList>(databaseFactory_));
    ReportDatabaseProblem();
  }
}

// Runs the import under an overlay, shows what it would change, and offers to make it for real.
// The recorder fills the preview during the run, and the list is read back from it only when the
// box is shown.
void ExchangerShell::PreviewCommand() {
  if (!ConversionCheck()) {
    ReopenMenu(kGoMenu);
    return;
  }
  PreviewState preview;
  preview.csvPath = previewCsv_;
  std::vector<std::string> head;
  // With a text file that has a problem, the head stays empty and the run goes ahead without it.
  if (TextFileProblem(state_.textFileName, true).empty()) {
    head = PreviewHeadLines(state_.textFileName, state_.textKind, textSettings_.encoding,
                            textSettings_.dayFirst, state_.SelectedConversionType()->FieldNames(),
                            *state_.formatFields);
  }
  RunPreviewUnderOverlay(preview);
  if (!preview.reportLines) {
    ReopenMenu(kGoMenu);
    return;
  }

  const std::vector<std::string> lines = PreviewReportLines(state_.textFileName, head, preview);
  std::vector<std::string> tail;
  if (!previewCsv_.empty()) {
    // The CSV file is finished before the box opens, so that the box can say whether it was
    // written.
    tail.push_back(preview.FinishCsv() ? "The changes are in " + previewCsv_
                                       : "The changes could not be written to " + previewCsv_);
  }
  // Logged now: what the run wrote under the overlay went with it.
  const std::string outcome = lastOutcome_ == RunOutcome::kCompleted ? "completed" : "failed";
  if (std::string unlogged =
          LogExchangeRun("preview", state_.textFileName, state_.formatFileName, nullptr, outcome);
      !unlogged.empty())
    tail.push_back(std::move(unlogged));
  // The question is put only after a run that completed, and only when somebody is there. An empty
  // question makes the box a plain report.
  const bool mayImport = lastOutcome_ == RunOutcome::kCompleted && !flags_.batchMode;
  const uint16_t answer = screens_.LongListBox(
      "Preview", lines,
      [&preview](const ShellScreens::LineVisitor& visit) {
        // If the scratch file fails partway, the lines already shown stay and this one marks where
        // the list breaks off.
        if (!preview.ForEachListLine(visit))
          visit("  (the rest of the list could not be read back from its scratch file)");
        return true;
      },
      tail, mayImport ? "Import this file now?" : "", "~I~mport");
  if (mayImport && answer == kCmYes) {
    // By now preview_ is null again and the tables were reopened without the overlay, so this run
    // changes the real files. The menu is left to that command.
    RunConversionCommand(true);
    return;
  }
  ReopenMenu(kGoMenu);
}

// Returns the conversion type with its tables acquired, or null after setting lastOutcome_ to
// failed.
ConversionType* ExchangerShell::AcquireForUndo() {
  // An undo takes back what an import did to the patient database: where
  // that is the only conversion type there is nothing to choose first.
  if (!state_.ConversionTypeSelected()) {
    state_.ReplaceConversionTypes(std::make_unique<ConversionTypeList>(databaseFactory_));
    if (ReportDatabaseProblem()) {
      lastOutcome_ = RunOutcome::kFailed;
      return nullptr;
    }
    state_.conversionIndex = 0;
    // With several types, or none, the list is dropped again and nothing counts as selected;
    // DataCheck below then decides whether the undo can go on.
    if (state_.conversionTypes->Count() != 1) state_.ReplaceConversionTypes(nullptr);
    state_.RefreshFieldNames();
  }
  if (!DataCheck()) {
    lastOutcome_ = RunOutcome::kFailed;
    return nullptr;
  }
  ConversionType* type = state_.SelectedConversionType();
  // Acquire may fail without giving a reason, so a general one is put in before the heading is
  // added on top.
  if (std::vector<std::string> problem; !type->Acquire(problem)) {
    lastOutcome_ = RunOutcome::kFailed;
    if (problem.empty()) problem = {"the patient tables cannot be opened"};
    problem.insert(problem.begin(), "Undo Failed!");
    screens_.InfoBox("", CentredText(problem));
    return nullptr;
  }
  return type;
}

// Takes back the last import. With a user present UndoLastImport is called twice: with false to
// find out what would be undone, and with true, after the user agrees, to do it. An unattended run
// makes the second kind of call at once.
void ExchangerShell::UndoCommand() {
  ConversionType* type = AcquireForUndo();
  auto* database = type == nullptr
                       ? nullptr
                       : dynamic_cast<patientdb::PatientDatabaseEndpoint*>(&type->Endpoint());
  // Null both when no type was acquired and when the acquired endpoint is not a patient database.
  if (database == nullptr) {
    ReopenMenu(kGoMenu);
    return;
  }
  using Result = patientdb::UndoOutcome::Result;
  // Unattended, nobody is asked: the undo is checked and made in one go.
  patientdb::UndoOutcome outcome = patientdb::UndoLastImport(*database, flags_.batchMode);
  // After the checking call kUndone means only that the undo can be made. Any other result skips
  // the question and goes straight to the closing box.
  if (outcome.result == Result::kUndone && !flags_.batchMode) {
    if (screens_.ListBox("Undo Last Import", UndoQuestionLines(outcome), "Undo this import now?",
                         "~U~ndo") != kCmYes) {
      // A cancelled undo changed nothing; it returns before the log entry and the closing box.
      lastOutcome_ = RunOutcome::kCancelled;
      ReopenMenu(kGoMenu);
      return;
    }
    outcome = patientdb::UndoLastImport(*database, true);
  }
  // Judged on the latest call, as the real undo can still be refused or fail after a check that
  // went well.
  lastOutcome_ = outcome.result == Result::kUndone ? RunOutcome::kCompleted : RunOutcome::kFailed;
  std::vector<std::string> lines = UndoResultLines(outcome);
  // Refused and failed undos are logged too. If the log cannot be written, the box says so, but
  // the outcome stays as it is.
  if (std::string unlogged =
          LogExchangeRun("undo", outcome.run.textFile, "", nullptr, UndoLogText(outcome));
      !unlogged.empty())
    lines.push_back(std::move(unlogged));
  screens_.InfoBox("", CentredText(lines));
  ReopenMenu(kGoMenu);
}

}  // namespace qel
