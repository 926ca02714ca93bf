// The conversion run, one step per idle cycle.
#include "qel/conversion_run.h"

#include <algorithm>
#include <cstdio>

#include "platform/dos/dos.h"
#include "qel/commands.h"

namespace qel {

double ElapsedSeconds(uint32_t start, uint32_t now) {
  int64_t ticks = int64_t{now} - int64_t{start};
  if (ticks < 0) ticks += platform::dos::kTicksPerDay;
  return static_cast<double>(ticks) * kSecondsPerTick;
}

ConversionRun::ConversionRun(exchange::ExchangeEndpoint* source, exchange::ExchangeEndpoint* target,
                             const FormatFieldList* fields)
    : source_(source), target_(target), fields_(fields) {
  fieldCount_ = fields ? static_cast<int32_t>(fields->size()) : 0;
  fieldIndex_ = fieldCount_;
}

ConversionRun::~ConversionRun() {
  Finish();
}

uint32_t ConversionRun::Now() const {
  return ticks_ ? ticks_() : platform::dos::TickCount();
}

bool ConversionRun::Start() {
  if (state_ != State::kNotStarted || !source_ || !target_ || !fields_) return false;
  source_->ClearFailure();
  target_->ClearFailure();
  account_ = exchange::RunAccount();
  source_->SetAccount(&account_);
  target_->SetAccount(&account_);
  if (!source_->Begin(true)) return false;
  sourceBegun_ = true;
  if (!target_->Begin(false)) {
    Finish();
    return false;
  }
  targetBegun_ = true;
  state_ = State::kRunning;
  timerStart_ = runStart_ = Now();
  return true;
}

ConversionRun::StepResult ConversionRun::Step() {
  StepResult result;
  if (state_ != State::kRunning) return result;
  bool done = false;
  ++fieldIndex_;
  if (fieldIndex_ < fieldCount_) {
    MoveField();
  } else {
    if (recordNumber_ > 0) {
      done = !target_->StoreRecord();
      account_.EndLine();
    }
    ++recordNumber_;
    if (!done) {
      account_.BeginLine(recordNumber_);
      done = !source_->NextRecord();
      if (done) account_.DropLine();
    }
    fieldIndex_ = -1;
  }
  if (--stepsToClockRead_ == 0) {
    stepsToClockRead_ = kStepsPerClockRead;
    const uint32_t now = Now();
    if (ElapsedSeconds(timerStart_, now) > kCounterInterval) {
      result.redrawCounter = true;
      timerStart_ = now;
    }
  }
  if (done) {
    state_ = State::kDone;
    result.redrawCounter = true;
    result.done = true;
  }
  return result;
}

ConversionRun::StepResult ConversionRun::StepLine() {
  if (state_ == State::kRunning) {
    for (const int32_t last = fieldCount_ - 1; fieldIndex_ < last;) {
      ++fieldIndex_;
      MoveField();
    }
  }
  return Step();
}

void ConversionRun::Cancel() {
  if (state_ == State::kRunning || state_ == State::kDone) state_ = State::kCancelled;
}

void ConversionRun::Finish() {
  if (targetBegun_) {
    targetBegun_ = false;
    target_->Finish();
  }
  if (sourceBegun_) {
    sourceBegun_ = false;
    source_->Finish();
  }
  // The account lives with the run; an endpoint may outlive it.
  if (source_) source_->SetAccount(nullptr);
  if (target_) target_->SetAccount(nullptr);
}

std::vector<std::string> ConversionRun::ProgressLines() const {
  int64_t done = 0, total = 0;
  if (state_ == State::kNotStarted || !source_ || !source_->Progress(done, total) || total <= 0) {
    return {"", ""};
  }
  const int64_t percent = std::min<int64_t>(100, done * 100 / total);
  const double seconds = ElapsedSeconds(runStart_, Now());
  std::string rate;
  if (seconds > 0) {
    const double perSecond = RecordsSeen() / seconds;
    char text[32];
    std::snprintf(text, sizeof text, perSecond < 10 ? "%.1f records/s" : "%.0f records/s",
                  perSecond);
    rate = text;
  }
  return {std::to_string(percent) + "% read", rate};
}

ConversionRun::StepResult ConversionDialogLogic::OnIdle() {
  const ConversionRun::StepResult result = run_.Step();
  if (result.done && end_ == End::kNone) end_ = End::kOk;
  return result;
}

void ConversionDialogLogic::OnCancel(const std::function<uint16_t()>& ask) {
  if (ask() != kCmYes) return;
  run_.Cancel();
  end_ = End::kCancel;
}

std::string CounterText(int32_t recordNumber) {
  return "\003Converting\r\003Record #" + std::to_string(recordNumber);
}

}  // namespace qel
