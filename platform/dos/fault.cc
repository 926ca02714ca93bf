// The fault-injecting call routine of fault.h.
#include "platform/dos/fault.h"

#include <algorithm>

#include "platform/dos/internal.h"

namespace platform::dos {

FaultInjector::FaultInjector() {
  next_ = SetCallRoutine([this](const Call& call) { return OnCall(call); });
}

FaultInjector::~FaultInjector() {
  SetCallRoutine(std::move(next_));
}

bool FaultInjector::Matches(uint16_t rule, uint16_t function) {
  if (rule == kAnyFunction) return true;
  // For open (3Dh) and seek (42h) AL is a parameter (open mode, origin), so
  // the zero-AL constant stands for all of them; elsewhere AL selects a
  // separate function (5C00h lock, 5C01h unlock) and must match.
  if (rule == kFnOpen || rule == kFnSeek) return (rule >> 8) == (function >> 8);
  return rule == function;
}

void FaultInjector::FailCall(uint16_t function, int nth, uint16_t error, bool critical) {
  rules_.push_back(Rule{function, nth, false, false, error, critical, 0});
}

void FaultInjector::FailFrom(uint16_t function, int nth, uint16_t error, bool critical) {
  rules_.push_back(Rule{function, nth, true, false, error, critical, 0});
}

void FaultInjector::ShortenCall(uint16_t function, int nth, uint32_t bytes) {
  rules_.push_back(Rule{function, nth, false, true, 0, false, bytes});
}

int FaultInjector::Count(uint16_t function) const {
  int n = 0;
  for (const auto& [fn, count] : counts_)
    if (Matches(function, fn)) n += count;
  return n;
}

void FaultInjector::Reset() {
  rules_.clear();
  counts_.clear();
  log_.clear();
  total_ = 0;
}

Result FaultInjector::OnCall(const Call& call) {
  ++total_;
  ++counts_[call.function];
  log_.push_back(call.function);
  const Rule* fire = nullptr;
  for (auto& rule : rules_) {
    if (!Matches(rule.function, call.function)) continue;
    ++rule.seen;
    bool hit = rule.from ? rule.seen >= rule.nth : rule.seen == rule.nth;
    if (hit && fire == nullptr) fire = &rule;
  }
  auto forward = [this](const Call& c) { return next_ ? next_(c) : HostCall(c); };
  if (fire == nullptr) return forward(call);
  if (fire->shorten) {
    Call shorter = call;
    shorter.count = std::min(call.count, fire->bytes);
    return forward(shorter);
  }
  Result r;
  r.error = fire->error;
  r.critical = fire->critical;
  r.errorClass = detail::ErrorClassOf(fire->error);
  return r;
}

}  // namespace platform::dos
