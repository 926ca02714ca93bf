// The status pair and the classes of its codes.
#include "recordmgr/status.h"
#include "recordmgr/engine.h"

namespace recordmgr {

bool rmOk = true;
int16_t rmError = 0;
int16_t rmDosError = 0;
uint16_t rmDosFunction = 0;

void ClearStatus() {
  rmOk = true;
  rmError = 0;
  rmDosError = 0;
  rmDosFunction = 0;
}

void Fail(int16_t code) {
  if (!rmOk) return;
  rmOk = false;
  rmError = code;
}

void SetError(int16_t code) {
  rmOk = false;
  rmError = code;
}

uint8_t ErrorClassOf(int16_t code) {
  if (code == 0) return 0;
  if (code == kDosPathNotFound || code == kDosFileNotFound || (code >= 10200 && code <= 10299) ||
      code == kNoDataOrSaveFile)
    return 1;
  switch (code) {
    case kCriticalError:
    case 10305:
    case kTableLocked:
    case kReadLockFailed:
    case 10335:
    case kOpenBusy:
    case kSharedDosFailure:
    case kTemporaryReadLockFailed:
      return 2;
    default:
      break;
  }
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

uint8_t ErrorClassOf() {
  return ErrorClassOf(rmError);
}

}  // namespace recordmgr
