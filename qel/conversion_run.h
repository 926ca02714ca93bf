// The conversion run: take a record from the source, copy the format's
// fields one by one to the target, store the record, repeat until the
// source is exhausted.
//
// The run advances one step at a time, one step per idle cycle of the
// application, so the screen and its Cancel button stay responsive. The
// dialog that shows it owns the screen side (counter view, abort question);
// this class owns the order of the calls and the counter's throttle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "qel/exchanger_state.h"

namespace qel {

// Seconds per BIOS tick.
inline constexpr double kSecondsPerTick = 0.0549254932;
// The counter is redrawn when more than this has passed since the last redraw.
inline constexpr double kCounterInterval = 0.5;
// The clock is read every this many steps (a step is one field, so a few
// lines): reading it costs more than a step between endpoints that do little,
// and a tick lasts 55 ms anyway.
inline constexpr uint32_t kStepsPerClockRead = 64;

// Seconds from `start` to `now` on the BIOS tick counter, across midnight.
double ElapsedSeconds(uint32_t start, uint32_t now);

class ConversionRun {
 public:
  enum class State { kNotStarted, kRunning, kDone, kCancelled };

  struct StepResult {
    bool redrawCounter = false;  // show RecordNumber() now
    bool done = false;           // the run has ended by itself: close the dialog with OK
  };

  // Neither endpoint nor the format is owned.
  ConversionRun(exchange::ExchangeEndpoint* source, exchange::ExchangeEndpoint* target,
                const FormatFieldList* fields);
  // Finishes the endpoints when that has not been done yet.
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // Begin on the source, then on the target. False when either is missing or
  // either Begin fails: the run did not start, and a source that had begun
  // is finished again so that it releases its file or lock.
  bool Start();
  // One idle step. Does nothing once the run has ended.
  StepResult Step();
  // The rest of the current line's fields and the step that ends the line:
  // what as many calls of Step do, for a run that nothing interrupts.
  StepResult StepLine();
  // The user confirmed the abort question.
  void Cancel();
  // Finish on the target, then on the source; once.
  void Finish();

  State GetState() const { return state_; }
  bool Done() const { return state_ == State::kDone; }
  int32_t RecordNumber() const { return recordNumber_; }
  // Records stored or fetched so far, for the rate shown under the counter.
  int32_t RecordsSeen() const { return recordNumber_ > 0 ? recordNumber_ - 1 : 0; }

  // What became of every line so far; both endpoints write into it.
  const exchange::RunAccount& Account() const { return account_; }

  // The two free lines under "Record #": how much of the source has been read
  // and the records per second, when the source can tell its size. Empty
  // strings otherwise.
  std::vector<std::string> ProgressLines() const;

  // The clock, replaceable for tests; the BIOS tick count by default.
  void SetTickSource(std::function<uint32_t()> ticks) { ticks_ = std::move(ticks); }

 private:
  uint32_t Now() const;
  // The value of format entry fieldIndex_ from the source to the target.
  void MoveField() {
    const uint16_t fieldId = (*fields_)[static_cast<size_t>(fieldIndex_)];
    target_->SetField(fieldId, source_->FieldText(fieldId, value_));
  }

  exchange::ExchangeEndpoint* source_;
  exchange::ExchangeEndpoint* target_;
  const FormatFieldList* fields_;
  exchange::RunAccount account_;
  State state_ = State::kNotStarted;
  bool sourceBegun_ = false;
  bool targetBegun_ = false;
  int32_t fieldIndex_ = 0;
  int32_t fieldCount_ = 0;
  int32_t recordNumber_ = 0;
  uint32_t timerStart_ = 0;
  uint32_t stepsToClockRead_ = kStepsPerClockRead;
  std::string value_;  // the field being passed on, its buffer kept from field to field
  uint32_t runStart_ = 0;
  std::function<uint32_t()> ticks_;
};

// The event side of the conversion dialog, without its views: what an idle
// event and the cancel command do to the run and to the dialog's end.
class ConversionDialogLogic {
 public:
  enum class End { kNone, kOk, kCancel };

  explicit ConversionDialogLogic(ConversionRun& run) : run_(run) {}

  // The idle event: one step. The dialog redraws its counter when the result
  // says so; a finished run ends the dialog with OK.
  ConversionRun::StepResult OnIdle();
  // The cancel command (Cancel button or Esc). `ask` shows the abort question
  // and returns its answer; idle events go on reaching OnIdle while it is
  // open, so the run may end meanwhile. Only Yes ends the dialog with cancel.
  void OnCancel(const std::function<uint16_t()>& ask);

  End GetEnd() const { return end_; }

 private:
  ConversionRun& run_;
  End end_ = End::kNone;
};

inline constexpr std::string_view kAbortTitle = "Abort Process?";
inline constexpr std::string_view kAbortText = "\003Do you wish to abort this process?";

// The counter view's text for a record number.
std::string CounterText(int32_t recordNumber);

}  // namespace qel
