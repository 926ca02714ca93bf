// The wait for a table another station holds.
#include "patientdb/lock_wait.h"

#include <charconv>

#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "util/console.h"
#include "util/lock_holder.h"

namespace patientdb {
namespace {

namespace dos = platform::dos;

// Between two tries: short against the holder's work, long enough not to
// take the gate from it again and again.
constexpr int32_t kStepMs = 100;
constexpr int32_t kMaxSeconds = 86400;

}  // namespace

int64_t LockWaitMilliseconds() {
  const std::string text = dos::GetEnv("VESTRA_LOCK_WAIT");
  int32_t seconds = kDefaultLockWaitSeconds;
  if (!text.empty()) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value >= 0 && value <= kMaxSeconds)
      seconds = value;
  }
  return int64_t{seconds} * 1000;
}

bool LockWait::Again() {
  const int64_t limit = LockWaitMilliseconds();
  if (limit == 0) return false;
  const uint32_t now = dos::TickCount();
  if (!started_) {
    started_ = true;
    startTick_ = now;
    util::ConsoleNote(table_ + " is in use " + util::HolderPhrase(table_) + ": waiting (up to " +
                      std::to_string(limit / 1000) + " s, VESTRA_LOCK_WAIT)");
  }
  // Ticks of 55 ms, as the DOS clock counts them; a wait across midnight
  // counts on from the day's end.
  const uint32_t ticks =
      now >= startTick_ ? now - startTick_ : now + dos::kTicksPerDay - startTick_;
  if (int64_t{ticks} * 55 >= limit) return false;
  recordmgr::WaitMilliseconds(kStepMs);
  return true;
}

}  // namespace patientdb
