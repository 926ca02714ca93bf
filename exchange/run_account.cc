// The account of one import or export.
#include "exchange/run_account.h"

#include <algorithm>

namespace exchange {

namespace {

std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string_view OutcomeWords(LineOutcome outcome, bool import) {
  switch (outcome) {
    case LineOutcome::kNotStored:
      return "not stored";
    case LineOutcome::kPartlyStored:
      return import ? "stored in part" : "written in part";
    case LineOutcome::kSkipped:
      return "skipped";
    case LineOutcome::kStored:
      break;
  }
  return "note";
}

}  // namespace

void RunAccount::BeginLine(int64_t line) {
  lineOpen_ = true;
  currentLine_ = line;
  lineOutcome_ = LineOutcome::kStored;
}

void RunAccount::LinesUnwritten(int64_t count) {
  count = std::min(count, stored_);
  if (count <= 0) return;
  lines_ -= count;
  stored_ -= count;
}

void RunAccount::EndLine() {
  if (!lineOpen_) return;
  lineOpen_ = false;
  ++lines_;
  recent_.emplace_back(currentLine_, lineOutcome_);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  switch (lineOutcome_) {
    case LineOutcome::kStored:
      ++stored_;
      break;
    case LineOutcome::kSkipped:
      ++skipped_;
      break;
    case LineOutcome::kPartlyStored:
      ++partly_;
      break;
    case LineOutcome::kNotStored:
      ++notStored_;
      break;
  }
}

void RunAccount::Mark(LineOutcome outcome, std::string_view reason) {
  // Each line keeps one note: that of its worst outcome, the first given.
  if (outcome <= lineOutcome_) return;
  const bool replacing = lineOutcome_ != LineOutcome::kStored && !notes_.empty() &&
                         notes_.back().line == currentLine_ &&
                         notes_.back().outcome == lineOutcome_;
  lineOutcome_ = outcome;
  if (outcome == LineOutcome::kSkipped) return;  // skipped lines are counted, not listed
  if (replacing) {
    notes_.back().outcome = outcome;
    notes_.back().reason = std::string(reason);
    return;
  }
  Keep(outcome, reason);
}

void RunAccount::Retract(int64_t line, bool added, bool changed) {
  LineOutcome was = LineOutcome::kStored;
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->first == line) {
      was = it->second;
      it->second = LineOutcome::kNotStored;
      break;
    }
  }
  if (was == LineOutcome::kNotStored || was == LineOutcome::kSkipped) return;
  if (was == LineOutcome::kPartlyStored) {
    --partly_;
  } else {
    --stored_;
  }
  ++notStored_;
  if (added) --patientsAdded_;
  if (changed) --patientsChanged_;
}

void RunAccount::NoteLines(int64_t first, int64_t last, LineOutcome outcome,
                           std::string_view reason) {
  const int64_t current = currentLine_;
  currentLine_ = first;
  Keep(outcome, reason);
  if (!notes_.empty() && notes_.back().line == first && last > first) notes_.back().lastLine = last;
  currentLine_ = current;
}

void RunAccount::LineSkippedNoted(std::string_view reason) {
  if (lineOutcome_ >= LineOutcome::kSkipped) return;
  lineOutcome_ = LineOutcome::kSkipped;
  Keep(LineOutcome::kSkipped, reason);
}

void RunAccount::ValueSkipped(std::string_view reason) {
  ++valuesSkipped_;
  if (lineOutcome_ >= LineOutcome::kPartlyStored || reason.empty()) {
    // The line's note is taken: this value is counted, and named when there
    // is room.
    if (lineOutcome_ < LineOutcome::kPartlyStored) lineOutcome_ = LineOutcome::kPartlyStored;
    if (!reason.empty()) Keep(LineOutcome::kPartlyStored, reason);
    return;
  }
  Mark(LineOutcome::kPartlyStored, reason);
}

void RunAccount::ValueCut(std::string_view reason) {
  ++valuesCut_;
  if (!reason.empty()) Keep(LineOutcome::kStored, reason);
}

void RunAccount::LineWarning(std::string_view reason) {
  ++warnings_;
  Keep(LineOutcome::kStored, reason);
}

void RunAccount::Keep(LineOutcome outcome, std::string_view reason) {
  if (notes_.size() >= kMaxNotes) {
    ++notesLeftOff_;
    return;
  }
  notes_.push_back(LineNote{currentLine_, outcome, std::string(reason)});
}

std::vector<std::string> RunAccount::SummaryLines(bool import) const {
  std::vector<std::string> lines;
  lines.push_back(Count(lines_, "line", "lines") + (import ? " read" : " written"));
  for (const std::string& fact : facts_) lines.push_back(fact);
  if (import) {
    if (patientsAdded_ > 0) lines.push_back(Count(patientsAdded_, "patient", "patients") + " added");
    if (patientsChanged_ > 0) {
      lines.push_back(Count(patientsChanged_, "patient", "patients") + " changed");
    }
    if (LinesLost()) lines.push_back(Count(stored_, "line", "lines") + " stored whole");
  }
  if (skipped_ > 0) lines.push_back(Count(skipped_, "line", "lines") + " skipped");
  if (partly_ > 0)
    lines.push_back(Count(partly_, "line", "lines") +
                    (import ? " stored in part" : " written in part"));
  if (notStored_ > 0) lines.push_back(Count(notStored_, "line", "lines") + " not stored");
  if (valuesCut_ > 0) lines.push_back(Count(valuesCut_, "value", "values") + " cut to width");
  if (valuesSkipped_ > 0) {
    lines.push_back(Count(valuesSkipped_, "value", "values") + " not stored as given");
  }
  if (charactersReplaced_ > 0) {
    lines.push_back(Count(charactersReplaced_, "character", "characters") + " replaced");
  }
  if (warnings_ > 0) lines.push_back(Count(warnings_, "warning", "warnings"));
  return lines;
}

std::string RunAccount::NoteText(const LineNote& note, bool import) {
  std::string text;
  if (note.lastLine > note.line) {
    text = "lines " + std::to_string(note.line) + " to " + std::to_string(note.lastLine) + ": ";
  } else if (note.line > 0) {
    text = "line " + std::to_string(note.line) + ": ";
  }
  text += OutcomeWords(note.outcome, import);
  text += ": ";
  text += note.reason;
  return text;
}

}  // namespace exchange
