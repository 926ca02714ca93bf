// How long a run that nobody watches, and a reader beside the stations,
// wait for a table another station holds: VESTRA_LOCK_WAIT seconds (60 by
// default; 0 gives up after the usual tries). A practice's batch jobs meet
// contention that lasts seconds; they wait it out instead of failing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace patientdb {

inline constexpr int32_t kDefaultLockWaitSeconds = 60;

// The setting in milliseconds; a value that is no whole number of seconds
// 0..86400 counts as the default.
int64_t LockWaitMilliseconds();

// One wait for a table: Again() is asked after each failed try; the first
// time it says on the console that the run waits (once), then it waits a
// step and is true until the time is up.
class LockWait {
 public:
  explicit LockWait(std::string table) : table_(std::move(table)) {}
  bool Again();
  bool Waited() const { return started_; }

 private:
  std::string table_;
  bool started_ = false;
  uint32_t startTick_ = 0;
};

}  // namespace patientdb
