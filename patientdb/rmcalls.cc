// Forwarding to the record manager's locks, rebuild and restructure, and the
// station number handed to it before it starts.
#include "patientdb/rmcalls.h"

#include <utility>

#include "patientdb/audit_log.h"

namespace patientdb::rmcalls {

namespace {

// Passes table locks, rebuilds, restructures and the station number on to the record manager. Lock
// calls go through the replaceable set of functions held here, while rebuild and restructure call
// the record manager directly, with the caller's routines wrapped so that raw pointers arrive as
// byte views. Both finish with an audit entry.
LockCalls& Current() {
  static LockCalls calls = RecordManagerLockCalls();
  return calls;
}

// Kept here so that StationNumber can answer without asking the record manager; 0 until one is
// set.
int32_t& Station() {
  static int32_t station = 0;
  return station;
}

// The record manager's progress hook for the length of one rebuild; it
// keeps a single hook for every caller, so it must not outlive the routine
// it points into.
class ScopedProgress {
 public:
  // The hook refers to the caller's routine without copying it, so that routine must outlive this
  // object. An empty routine installs no hook.
  explicit ScopedProgress(const ProgressRoutine& progress) {
    if (!progress) return;
    recordmgr::SetProgressRoutine([&progress](uint16_t keyNr, int32_t position, int32_t accepted,
                                              const uint8_t* record, uint16_t length) {
      // A null record is handed on as an empty view, whatever length came with it.
      progress(keyNr, position, accepted,
               record == nullptr ? Bytes() : Bytes(record, static_cast<size_t>(length)));
    });
  }
  // Also runs when the rebuild throws, so the hook never keeps a reference to a routine that has
  // gone.
  ~ScopedProgress() { recordmgr::SetProgressRoutine({}); }
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;
};

// The builder is held by reference and must live as long as the returned routine is used. The
// length is copied in because the record manager passes none with the record.
recordmgr::BuildKeyRoutine KeyRoutine(const KeyBuilder& buildKey, int32_t recordLength) {
  return [&buildKey, recordLength](const uint8_t* record, uint16_t keyNr) {
    return buildKey(Bytes(record, static_cast<size_t>(recordLength)), keyNr);
  };
}

}  // namespace

LockCalls RecordManagerLockCalls() {
  return {recordmgr::ReadLockTable, recordmgr::WriteLockTable, recordmgr::ReleaseTable,
          recordmgr::TableIsShared};
}

LockCalls SetLockCalls(LockCalls calls) {
  LockCalls previous = std::move(Current());
  // writeLock stands for the whole set: without it the record manager's own calls return. A set
  // that has it must fill the other three too, since calling an empty std::function throws.
  Current() = calls.writeLock ? std::move(calls) : RecordManagerLockCalls();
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

void RebuildTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                  const recordmgr::KeyDefs& keyDefs, const KeyBuilder& buildKey,
                  const ProgressRoutine& progress) {
  const ScopedProgress scoped(progress);
  recordmgr::RebuildTable(name, recordLength, keyCount, keyDefs,
                          KeyRoutine(buildKey, recordLength));
  // Reached only when the rebuild returns normally; an exception leaves no entry.
  AuditTableRun(name, "rebuild");
}

void RestructureTable(std::string_view name, int32_t newRecordLength, uint16_t keyCount,
                      const recordmgr::KeyDefs& keyDefs, int32_t oldRecordLength,
                      const KeyBuilder& buildKey, const Converter& convert,
                      const ProgressRoutine& progress) {
  const ScopedProgress scoped(progress);
  // Keys are built from records of the new length. The converter sees the old record at the length
  // passed with each call and writes into a view of exactly newRecordLength bytes.
  recordmgr::RestructureTable(name, newRecordLength, keyCount, keyDefs, oldRecordLength,
                              KeyRoutine(buildKey, newRecordLength),
                              [&convert, newRecordLength](const uint8_t* oldRecord,
                                                          uint8_t* newRecord, uint16_t oldLength) {
                                return convert(
                                    Bytes(oldRecord, oldLength),
                                    MutableBytes(newRecord, static_cast<size_t>(newRecordLength)));
                              });
  AuditTableRun(name, "restructure");
}

void SetStationNumber(int32_t station) {
  Station() = station;
  recordmgr::SetStationNumber(station);
}
int32_t StationNumber() {
  return Station();
}

}  // namespace patientdb::rmcalls
