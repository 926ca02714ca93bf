// The status pair and the classes of its codes.
#include "recordmgr/status.h"

namespace recordmgr {

bool rmOk = true;
int16_t rmError = 0;
int16_t rmDosError = 0;
uint16_t rmDosFunction = 0;

ErrorClass ErrorClassOf(int16_t code) {
  if (code == 0) return ErrorClass::kNone;
  // The range takes in key results such as 10210, no entry at or after a text, and 10250, the end
  // of a key.
  if (code == kDosPathNotFound || code == kDosFileNotFound || (code >= 10200 && code <= 10299) ||
      code == kNoDataOrSaveFile)
    return ErrorClass::kSoft;
  // Retry loops such as Retried in rmstation repeat a call only for this class, so a code added
  // here gets retried.
  switch (code) {
    case kCriticalError:
    case 10305:
    case kTableLocked:
    case kReadLockFailed:
    case 10335:
    case kOpenBusy:
    case kSharedDosFailure:
    case kTemporaryReadLockFailed:
      return ErrorClass::kBusy;
    default:
      break;
  }
  if (code >= 10001 && code <= 10009) return ErrorClass::kUndone;
  // Any code not matched above counts as fatal, such as 10010, just past the undone range.
  return ErrorClass::kFatal;
}

ErrorClass ErrorClassOf() {
  return ErrorClassOf(rmError);
}

}  // namespace recordmgr
