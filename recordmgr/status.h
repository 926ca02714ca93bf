// The record manager's status pair and every code it reports.
//
// Every public operation clears the status first and leaves the outcome here:
// `rmOk` false with the code in `rmError`; for a failing DOS call also the DOS
// error and function. Callers decide by `ErrorClassOf` whether to give up,
// retry, or treat the failure as an ordinary "not found".
//
// The status is set only through the functions at the end of this header
// (CheckDosResult, for a DOS call inside the record manager, goes through
// them too) and kept across a clean-up step only by StatusKeeper. Callers
// read the four variables; a progress routine clears `rmOk` to stop a run.
#pragma once

#include <cstdint>

namespace recordmgr {

extern bool rmOk;
extern int16_t rmError;
// The first DOS error met during the last operation, 0 when none.
extern int16_t rmDosError;
// The DOS function (AX value, e.g. 0x3D02) of the first failing DOS call.
// Unsigned because the network functions (E3xxh and the like) do not fit a
// signed 16-bit value.
extern uint16_t rmDosFunction;

// What a caller makes of a status code.
enum class ErrorClass : uint8_t {
  kNone = 0,    // success
  kSoft = 1,    // not found, end of key, file missing: an ordinary answer
  kBusy = 2,    // locked or busy elsewhere: worth a retry
  kUndone = 3,  // undone from the journal; the table is intact
  kFatal = 4,   // the operation failed
};
ErrorClass ErrorClassOf();
ErrorClass ErrorClassOf(int16_t code);

enum StatusCode : int16_t {
  kOk = 0,
  kLogWriteBase = 9500,      // + the I/O result of a failed restructure log write
  kDosPathNotFound = 9900,   // create: path not found; rename: not the same drive
  kDosTooManyFiles = 9901,   // create, open
  kDosFileNotFound = 9903,   // open, delete, rename
  kDosInvalidHandle = 9904,  // close, read, write, seek, flush
  kDosInvalidAccess = 9908,  // open
  kTooFewBuffers = 10000,
  kInsertRecordUndone = 10001,
  kEraseRecordUndone = 10002,
  kInsertKeyUndone = 10003,
  kRemoveKeyUndone = 10004,
  kTableDamaged = 10010,  // not closed properly, index unusable or impossible contents
  kRecordLengthTooSmall = 10020,
  kNoSectionMemory = 10030,
  kTooManyKeys = 10050,
  kBadKeyLength = 10055,
  kHeaderTooManyKeys = 10060,
  kShortRead = 10070,
  kShortWrite = 10075,
  kNotAnOpenTable = 10080,
  kNoCreateMemory = 10090,
  kNoOpenMemory = 10100,
  kCriticalError = 10110,
  kHeaderBadKeyLength = 10120,
  kHeaderBadPageSize = 10121,
  kKeyTooLong = 10125,
  kWriteRecordZero = 10130,
  kEraseRecordZero = 10135,
  kDosFailure = 10140,
  kSharedFlushFailed = 10150,
  kCloseFailed = 10160,
  kBadKeyNumber = 10164,
  kFreeChainCorrupt = 10170,
  kReplayFailed = 10180,
  kKeyNotFound = 10200,
  kNoKeyAtOrAfter = 10210,
  kRemoveKeyNotPresent = 10220,
  kInsertKeyPresent = 10230,
  kEndOfKey = 10250,
  kForwardNoPosition = 10255,
  kStartOfKey = 10260,
  kBackwardNoPosition = 10265,
  kNetSetupFailed = 10310,
  kCloseReleaseFailed = 10322,
  kTableLocked = 10330,
  kReadLockFailed = 10332,
  kUnlockFailed = 10340,
  kTemporaryUnlockFailed = 10341,
  kGateUnlockFailed = 10342,
  kOpenBusy = 10355,
  kNoNetStateMemory = 10356,
  kSharedDosFailure = 10397,
  kNoWriteLock = 10398,
  kTemporaryReadLockFailed = 10399,
  kNoDataOrSaveFile = 10410,
  kNoRestructureMemory = 10411,
  kRestructureRecordTooLong = 10412,
  // restructure: the save file beside the table is no data file of the
  // table's layout (too short, another record length, no whole number of
  // records, a link); nothing was changed
  kSaveFileNotOfTable = 10415,
  // open: a rebuild of the table did not finish (its save file is bound to
  // it beside it); run the rebuild again
  kRebuildUnfinished = 10416,
  // restructure: a save file beside the table that no rebuild of ours bound
  // to it; nothing was changed
  kSaveFileUnbound = 10417,
  // open, restructure: a file of the table is a symbolic link
  kFileIsLink = 10418,
  kNoCopyMemory = 10420,
  kReplayReadOnly = 10430,
  kReadOnlyDialog = 10440,
  kInvalidHandle = 10445,
  kCallInProgress = 10446,
  kStartedTwice = 10450,
  kNotStarted = 10455,
  kStoppedByProgress = 10460,
};

// ---- Setting the status ----

// No failure: every public operation starts so (through the call guard).
inline void ClearStatus() {
  rmOk = true;
  rmError = 0;
  rmDosError = 0;
  rmDosFunction = 0;
}

// Sets the failure unless an earlier step already failed: the first failure's
// code is the one reported.
inline void Fail(int16_t code) {
  if (!rmOk) return;
  rmOk = false;
  rmError = code;
}

// Sets the failure with this code, in place of any code an earlier step
// set: a step that knows what a failure means (a lock not had, a replay
// that failed) reports that. The DOS error and function stay.
inline void FailAs(int16_t code) {
  rmOk = false;
  rmError = code;
}

// The failure so far no longer stops the steps that follow (a retry, a
// progress routine called): `rmOk` is true again. The code stays until a
// later failure replaces it, the DOS error and function of the first
// failing DOS call stay as they are.
inline void ResumeAfterFailure() {
  rmOk = true;
}

// A DOS call of the record manager (error 0: it succeeded): the function is
// recorded while no DOS call has failed yet, the error of the first that
// fails is kept. The code of a failure is set by the caller (CheckDosResult,
// through Fail).
inline void NoteDosCall(uint16_t function, uint16_t error) {
  if (rmDosError != 0) return;
  rmDosFunction = function;
  rmDosError = static_cast<int16_t>(error);
}

// Keeps the status of an earlier failure across clean-up steps that may
// fail too: the status as it was when the keeper was made comes back when
// the keeper goes out of scope, or at once at Restore (and then not again).
// After Dismiss the status stays as the later steps set it.
class StatusKeeper {
 public:
  StatusKeeper() : ok_(rmOk), error_(rmError), dosError_(rmDosError), dosFunction_(rmDosFunction) {}
  ~StatusKeeper() {
    if (armed_) Restore();
  }
  StatusKeeper(const StatusKeeper&) = delete;
  StatusKeeper& operator=(const StatusKeeper&) = delete;

  void Restore() {
    rmOk = ok_;
    rmError = error_;
    rmDosError = dosError_;
    rmDosFunction = dosFunction_;
    armed_ = false;
  }
  void Dismiss() { armed_ = false; }
  // The code kept.
  int16_t error() const { return error_; }

 private:
  bool ok_;
  int16_t error_;
  int16_t dosError_;
  uint16_t dosFunction_;
  bool armed_ = true;
};

}  // namespace recordmgr
