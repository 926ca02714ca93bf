// The record-manager services the file blocks need beyond tables, records
// and keys: table locks, rebuild and restructure, and the station number.
//
// They are reached through this one place, the only one where the file
// blocks meet the record manager's multi-user and rebuild parts. Locks,
// rebuild and restructure forward to the record manager; the station number
// is handed to it before it starts.
//
// Tests replace the lock calls to produce conflicts and failures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "patientdb/bytes.h"
#include "recordmgr/recordmgr.h"

namespace patientdb::rmcalls {

using recordmgr::TableHandle;

struct LockCalls {
  std::function<void(TableHandle)> readLock;
  std::function<void(TableHandle)> writeLock;
  std::function<void(TableHandle)> release;
  std::function<bool(TableHandle)> isShared;
};
// The record manager's own lock operations.
LockCalls RecordManagerLockCalls();
// Returns the previous set; an empty set restores the record manager's.
LockCalls SetLockCalls(LockCalls calls);

class ScopedLockCalls {
 public:
  explicit ScopedLockCalls(LockCalls calls) : previous_(SetLockCalls(std::move(calls))) {}
  ~ScopedLockCalls() { SetLockCalls(std::move(previous_)); }
  ScopedLockCalls(const ScopedLockCalls&) = delete;
  ScopedLockCalls& operator=(const ScopedLockCalls&) = delete;

 private:
  LockCalls previous_;
};

void ReadLockTable(TableHandle t);
void WriteLockTable(TableHandle t);
void ReleaseTable(TableHandle t);
bool TableIsShared(TableHandle t);

// Caller routines of a rebuild: the key text of a record, and the new
// record made from an old one (false drops it). Progress: key number (0
// during the record copy), position, records accepted, the record. The
// progress routine is the record manager's for the length of the call only.
using KeyBuilder = std::function<std::string(Bytes record, int keyNr)>;
using Converter = std::function<bool(Bytes oldRecord, MutableBytes newRecord)>;
using ProgressRoutine =
    std::function<void(int keyNr, int32_t position, int32_t accepted, Bytes record)>;

void RebuildTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                  const recordmgr::KeyDefs& keyDefs, const KeyBuilder& buildKey,
                  const ProgressRoutine& progress = {});
void RestructureTable(std::string_view name, int32_t newRecordLength, uint16_t keyCount,
                      const recordmgr::KeyDefs& keyDefs, int32_t oldRecordLength,
                      const KeyBuilder& buildKey, const Converter& convert,
                      const ProgressRoutine& progress);

// The station number a network kind that needs a preset one will use
// (kind 2); 0 = none. Set before the record manager starts; StationNumber
// gives the number set, whether or not the running record manager uses it.
void SetStationNumber(int32_t station);
int32_t StationNumber();

}  // namespace patientdb::rmcalls
