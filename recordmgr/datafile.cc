// The data file's records as this station sees them.
//
// Gathered appends: while a table may be changed by this station alone (not
// shared, or shared and write-locked here), new records at the end of the
// data file are kept in memory and written in one transfer when the buffer
// is full, before an index page naming one of them is written, before the
// data header is written, and so at every flush, release and close.
//
// The transfer of a full buffer is handed to the writer thread
// (write_behind.h), and the table gathers on into a new one; the write is
// waited for at those same points (and before another of the table's is
// handed in, or its range is read or written). The writer keeps the order
// of every table's transfers, so records are handed to the host in the
// order they were gathered, across the tables too.
//
// What a kill can lose: the records not yet handed to the host, at most two
// buffers per table (the last 256 records at most), and the keys on the
// pages that name them, whose writes wait for theirs; never a key without
// its record. A power loss can lose more: the host orders the writes into
// its page cache, not onto the disk, and puts them on the disk later in an
// order of its own, so anything written since it last did so may be lost,
// a key's page possibly without its record. A write that failed, behind or
// not, keeps its records gathered and says why once; the next flush,
// release or close writes them again.
#include <algorithm>
#include <cstring>
#include <memory>

#include "recordmgr/internal.h"

namespace recordmgr {

bool GatherAppends = true;
bool WriteAppendsBehind = true;

namespace {

bool MayGather(const TableControl& t) {
  return GatherAppends && !t.journal && !t.readOnly &&
         (t.netState == nullptr || t.netState->writeLocked) &&
         static_cast<uint32_t>(t.sections[0].unitSize) <= kAppendBufferBytes;
}

// The gathered records: one piece, from Start() to End().
int64_t Start(const WriteBehind& w) {
  return w.gathering.pieces.front().offset;
}

// Hands the table's gathered records to the writer thread (those in flight
// before them landed first); written here when there is no writer, or when
// the caller waits for them at once (`behind` false): a hand-over that is
// waited for costs two thread wake-ups, and while a station holds a shared
// table's write lock every other station waits for them too. A test's call
// routine must see every write, even one put in place after the writer took
// the file.
bool SendAppends(TableControl& t, bool behind) {
  return t.dataBehind.Send(t.dataFile,
                           behind && WriteAppendsBehind && platform::dos::HostRoutineInPlace());
}

// The tables of a run are opened in the order their records name each other
// (see FlushAppends): those opened before t hand theirs in first.
bool SendAppendsInOrder(TableControl& t, bool behind) {
  for (const auto& table : OpenTableList()) {
    if (table.get() == &t) break;
    if (!SendAppends(*table, behind)) return false;
  }
  return SendAppends(t, behind);
}

}  // namespace

// The tables of a run are opened in the order their records name each other
// (a patient's chart before the visits and therapies that name the patient),
// and a run stores a line's records in that order. Writing the gathered
// records of the tables opened earlier first keeps that order, so a kill
// never leaves a visit whose patient was still in memory.
bool FlushAppends(TableControl& t) {
  if (t.dataBehind.Empty()) return true;
  if (!SendAppendsInOrder(t, false)) return false;
  for (const auto& table : OpenTableList()) {
    if (!table->dataBehind.Land()) return false;
    if (table.get() == &t) break;
  }
  return true;
}

bool AppendRecord(TableControl& t, int32_t recNo, const void* record) {
  const uint32_t length = static_cast<uint32_t>(t.sections[0].unitSize);
  const int64_t offset = UnitOffset(t, 0, recNo);
  if (!MayGather(t)) {
    if (!FlushAppends(t)) return false;
    return WriteAt(t.dataFile, offset, record, length);
  }
  WriteBehind& w = t.dataBehind;
  // New records gathered start where those in flight end.
  if (w.gathering.empty() && w.InFlight() && offset != w.InFlightEnd() && !w.Land()) return false;
  const bool gathered = !w.gathering.empty();
  const bool full = w.gathering.bytes.size() + length > kAppendBufferBytes ||
                    recNo - w.gatheringMarks.firstRecord >= kMaxGatheredRecords;
  if (gathered && offset != w.gathering.End() && !FlushAppends(t)) return false;
  if (!w.gathering.empty() && full && !SendAppendsInOrder(t, true)) return false;
  if (w.gathering.empty()) {
    w.gathering.bytes.reserve(kAppendBufferBytes);
    w.gatheringMarks.firstRecord = recNo;
    w.gatheringMarks.startedAt = changeClock;
  }
  w.Add(offset, record, length);
  return true;
}

bool WriteRecordsNamedBy(TableControl& t, uint64_t changedAt, const PageView& page) {
  // The first record not yet in the file, and when it was gathered.
  const WriteBehind& w = t.dataBehind;
  const WriteBehind::Marks* marks = nullptr;
  if (w.InFlight())
    marks = &w.InFlightMarks();
  else if (!w.gathering.empty())
    marks = &w.gatheringMarks;
  else
    return true;
  // A page last changed before the records were gathered names none of them.
  if (changedAt <= marks->startedAt) return true;
  const int count = page.Count();
  for (int i = 1; i <= count; ++i)
    if (page.RecNo(i) >= marks->firstRecord) return FlushAppends(t);
  return true;
}

namespace {

// Where the bytes [offset, offset + count) of the data file are: `held`
// points at them when all of them are gathered, and is null when they are
// to be found in the file, the gathered records that some of them are part
// of written there first. False when that write failed.
bool FindBytes(TableControl& t, int64_t offset, uint32_t count, uint8_t*& held) {
  held = nullptr;
  const int64_t end = offset + count;
  WriteBehind& w = t.dataBehind;
  if (w.InFlight() && end > w.InFlightStart() && offset < w.InFlightEnd() && !w.Land())
    return false;
  if (w.gathering.empty()) return true;
  const int64_t start = Start(w);
  if (end <= start || offset >= w.gathering.End()) return true;
  if (offset >= start && end <= w.gathering.End()) {
    held = w.gathering.bytes.data() + (offset - start);
    return true;
  }
  return FlushAppends(t);
}

}  // namespace

bool ReadDataBytes(TableControl& t, int64_t offset, void* out, uint32_t count) {
  uint8_t* held;
  if (!FindBytes(t, offset, count, held)) return false;
  if (held == nullptr) return ReadAt(t.dataFile, offset, out, count);
  std::memcpy(out, held, count);
  return true;
}

bool WriteDataBytes(TableControl& t, int64_t offset, const void* in, uint32_t count) {
  uint8_t* held;
  if (!FindBytes(t, offset, count, held)) return false;
  if (held == nullptr) return WriteAt(t.dataFile, offset, in, count);
  std::memcpy(held, in, count);
  return true;
}

int32_t FirstUnwrittenRecord(TableHandle t) {
  if (t == nullptr) return 0;
  WriteBehind& w = t->dataBehind;
  if (w.InFlight()) {
    // A wait, not a write: a failed batch comes back gathered.
    StatusKeeper kept;
    w.Land();
  }
  if (w.gathering.empty()) return 0;
  return w.gatheringMarks.firstRecord;
}

bool WriteBehindFailed(TableHandle t) {
  return t != nullptr && (t->dataBehind.Failed() || t->indexBehind.Failed());
}

bool RecordsInFile(const TableControl& t, int64_t end) {
  const WriteBehind& w = t.dataBehind;
  if (!w.gathering.empty() && end > Start(w)) return false;
  return !(w.InFlight() && end > w.InFlightStart());
}

void SyncTable(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  if (t.readOnly) return;
  if (!FlushAppends(t) || !FlushPagesBehind(t)) return;
  // The commit itself, whose failure is the point: FlushFile's ways around
  // a DOS without it would hide one.
  for (FileRef* f : {&t.dataFile, &t.indexFile, &t.dialogFile})
    if (f->IsOpen() && !CheckDosResult(platform::dos::kFnCommit, platform::dos::Commit(f->handle)))
      return;
}

void DropAppends(TableControl& t) {
  t.dataBehind.Drop();
}

}  // namespace recordmgr
