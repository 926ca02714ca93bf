// The account of one import or export: what was read, what was stored,
// and every line that was stored only in part or not at all, with why.
//
// The conversion run owns the account and hands it to both endpoints before
// they begin. The run opens a line before it asks the source for the next
// record and closes it after the target has stored it; in between, either
// endpoint says what became of the line. A line counts once, by the worst
// that happened to it: not stored, then stored in part, then skipped.
// A value that could not be stored as given (unreadable, or dropped) makes
// its line stored in part; a descriptive value cut to its field's width and
// replaced characters are only counted beside that, as the fixed widths
// intend. Patients are counted once each: one the run added and later
// lines extended is an added patient, one that existed before and several
// lines changed is one changed patient.
//
// An import preview counts into an account as a run does; what the run
// shows at its end is all here (SummaryLines, Notes).
//
// What ends a run (a full disk, a damaged table) is not a line's fault and is
// reported through the endpoint's failure, not here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// What became of one line, from best to worst.
enum class LineOutcome : uint8_t {
  kStored,        // every value reached the target
  kSkipped,       // on purpose: an empty line, a header line
  kPartlyStored,  // part of the line reached the target
  kNotStored,     // nothing of the line reached the target
};

// A line the user should hear about, with its number in the text file.
struct LineNote {
  int64_t line = 0;  // 1-based line of the text file (the first line of a record)
  LineOutcome outcome = LineOutcome::kStored;  // kStored: a warning about a stored line
  std::string reason;                          // in words, e.g. "chart number 17 is taken"
  int64_t lastLine = 0;  // the last of a range of lines the note is about; 0 = one line
};

class RunAccount {
 public:
  // Notes kept in full; those after are only counted.
  static constexpr size_t kMaxNotes = 20;

  // The run: a new line begins. `line` is the record's number; a text source
  // that knows the line number in its file replaces it with SetLine.
  void BeginLine(int64_t line);
  // The source: the text file line on which the current record began.
  void SetLine(int64_t line) { currentLine_ = line; }
  int64_t CurrentLine() const { return currentLine_; }
  // The run: the current line has been stored (or given up); it is counted.
  // A line opened but never ended (the source had no more) is not counted.
  void EndLine();
  // The run: the line that was opened had no record behind it.
  void DropLine() { lineOpen_ = false; }
  // The text file of an export: `count` lines counted as written never
  // reached it (the write of its buffer failed); they are counted no more.
  void LinesUnwritten(int64_t count);

  // Either endpoint, during the current line. The worst outcome of a line is
  // the one it counts as; the first note of each outcome is kept.
  void LineNotStored(std::string_view reason) { Mark(LineOutcome::kNotStored, reason); }
  void LinePartlyStored(std::string_view reason) { Mark(LineOutcome::kPartlyStored, reason); }
  void LineSkipped(std::string_view reason) { Mark(LineOutcome::kSkipped, reason); }
  // A skipped line that is named in a note all the same (a header line).
  void LineSkippedNoted(std::string_view reason);
  // A warning on a line that is still stored (e.g. characters outside quotes).
  void LineWarning(std::string_view reason);

  // The target, when a failure ends the run: a line counted before as stored
  // never reached the disk after all (its records were still held in memory
  // when the disk filled). It counts as not stored, and the patient it added
  // or changed no more. Lines long ended are taken as stored.
  void Retract(int64_t line, bool added, bool changed);
  // A note on the lines first..last at once (e.g. of lines retracted).
  void NoteLines(int64_t first, int64_t last, LineOutcome outcome, std::string_view reason);

  // Counts of values and patients.
  // A value cut to its width; with a reason, the line is named in a note.
  void ValueCut(std::string_view reason = {});
  // A value that could not be stored as given (unreadable, or dropped): the
  // line counts as stored in part, and with a reason it is named in a note.
  void ValueSkipped(std::string_view reason = {});
  // A fact about the whole file, shown with the counts ("separator: ;").
  void Tell(std::string_view fact) { facts_.emplace_back(fact); }
  const std::vector<std::string>& Facts() const { return facts_; }
  void CharacterReplaced(int64_t count = 1) { charactersReplaced_ += count; }
  void PatientAdded() { ++patientsAdded_; }
  void PatientChanged() { ++patientsChanged_; }

  int64_t Lines() const { return lines_; }  // lines read (import) or written (export)
  int64_t LinesStored() const { return stored_; }
  int64_t LinesSkipped() const { return skipped_; }
  int64_t LinesPartlyStored() const { return partly_; }
  int64_t LinesNotStored() const { return notStored_; }
  int64_t PatientsAdded() const { return patientsAdded_; }
  int64_t PatientsChanged() const { return patientsChanged_; }
  int64_t ValuesCut() const { return valuesCut_; }
  int64_t ValuesSkipped() const { return valuesSkipped_; }
  int64_t CharactersReplaced() const { return charactersReplaced_; }
  int64_t Warnings() const { return warnings_; }
  // True when some line was stored only in part or not at all.
  bool LinesLost() const { return partly_ > 0 || notStored_ > 0; }

  // The first kMaxNotes notes, in line order of their arrival.
  const std::vector<LineNote>& Notes() const { return notes_; }
  int64_t NotesLeftOff() const { return notesLeftOff_; }

  // The counts in words, one short line each, for the completion box and an
  // unattended run's output; lines whose count is 0 are left out, but for the
  // first ("12 lines read", or "12 lines written" for an export). An import
  // says how many lines were stored whole when some were not.
  std::vector<std::string> SummaryLines(bool import) const;
  // "line 12: not stored: chart number 17 is taken"; an export's line that
  // left values out is "written in part".
  static std::string NoteText(const LineNote& note, bool import = true);

 private:
  void Mark(LineOutcome outcome, std::string_view reason);
  void Keep(LineOutcome outcome, std::string_view reason);

  bool lineOpen_ = false;
  int64_t currentLine_ = 0;
  LineOutcome lineOutcome_ = LineOutcome::kStored;

  int64_t lines_ = 0;
  int64_t stored_ = 0;
  int64_t skipped_ = 0;
  int64_t partly_ = 0;
  int64_t notStored_ = 0;
  int64_t patientsAdded_ = 0;
  int64_t patientsChanged_ = 0;
  int64_t valuesCut_ = 0;
  int64_t valuesSkipped_ = 0;
  int64_t charactersReplaced_ = 0;
  int64_t warnings_ = 0;

  std::vector<LineNote> notes_;
  int64_t notesLeftOff_ = 0;
  std::vector<std::string> facts_;

  // The outcomes of the last lines ended, for Retract.
  static constexpr size_t kRecentLines = 1024;
  std::deque<std::pair<int64_t, LineOutcome>> recent_;
};

}  // namespace exchange
