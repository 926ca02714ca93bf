// Forwarding to the record manager's lock operations, and stand-ins for the
// engine parts still to come (rebuild, restructure, preset station number).
#include "patientdb/engine_adapter.h"

namespace patientdb::engine {

namespace {

LockCalls& Current() {
  static LockCalls calls = EngineLockCalls();
  return calls;
}

int32_t& Station() {
  static int32_t station = 0;
  return station;
}

void Unavailable() {
  recordmgr::ClearStatus();
  recordmgr::Fail(kEngineLacksOperation);
}

}  // namespace

LockCalls EngineLockCalls() {
  return {recordmgr::ReadLockTable, recordmgr::WriteLockTable,     recordmgr::ReleaseTable,
          recordmgr::TableIsShared, recordmgr::TableIsWriteLocked, recordmgr::TableIsReadLocked};
}

LockCalls SetLockCalls(LockCalls calls) {
  LockCalls previous = std::move(Current());
  Current() = calls.writeLock ? std::move(calls) : EngineLockCalls();
  return previous;
}

void ReadLockTable(TableHandle t) {
  Current().readLock(t);
}
void WriteLockTable(TableHandle t) {
  Current().writeLock(t);
}
void ReleaseTable(TableHandle t) {
  Current().release(t);
}
bool TableIsShared(TableHandle t) {
  return Current().isShared(t);
}
bool TableIsWriteLocked(TableHandle t) {
  return Current().isWriteLocked(t);
}
bool TableIsReadLocked(TableHandle t) {
  return Current().isReadLocked(t);
}

void RebuildTable(std::string_view, int32_t, uint16_t, const recordmgr::KeyDefs&,
                  const KeyBuilder&) {
  Unavailable();
}

void RestructureTable(std::string_view, int32_t, uint16_t, const recordmgr::KeyDefs&, int32_t,
                      const KeyBuilder&, const Converter&, const ProgressRoutine&) {
  Unavailable();
}

void SetStationNumber(int32_t station) {
  Station() = station;
}
int32_t StationNumber() {
  return Station();
}

}  // namespace patientdb::engine
