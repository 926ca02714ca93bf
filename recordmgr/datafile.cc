// The data file's records as this station sees them.
//
// Gathered appends: while a table may be changed by this station alone (not
// shared, or shared and write-locked here), new records at the end of the
// data file are kept in memory and written in one transfer when the buffer
// is full, before an index page naming one of them is written, before the
// data header is written, and so at every flush, release and close.
//
// The transfer of a full buffer is handed to a writer thread, and the table
// gathers on into a new one; the write is waited for at those same points
// (and before another of the table's is handed in, or its range is read).
// The writer keeps the order of every table's transfers, so records still
// reach the disk in the order they were gathered, across the tables too. A
// kill loses at most two buffers of records per table (the last 256 at
// most); a write that failed, behind or not, leaves its records gathered, so
// the next flush, release or close fails too and says why.
#include <algorithm>
#include <cstring>
#include <memory>

#include "recordmgr/internal.h"

namespace recordmgr {

bool GatherAppends = true;
bool WriteAppendsBehind = true;

platform::dos::BehindWriter& Writer() {
  static auto* writer = new platform::dos::BehindWriter;  // outlives the exit chain
  return *writer;
}

namespace {

bool MayGather(const TableControl& t) {
  return GatherAppends && !t.journal && !t.readOnly &&
         (t.netState == nullptr || t.netState->writeLocked) &&
         static_cast<uint32_t>(t.sections[0].unitSize) <= kAppendBufferBytes;
}

int64_t PendingEnd(const TableControl& t) {
  return t.appends.start + static_cast<int64_t>(t.appends.bytes.size());
}

bool WriteAppends(TableControl& t) {
  PendingAppends& a = t.appends;
  if (a.empty()) return true;
  if (!WriteAt(t.dataFile, a.start, a.bytes.data(), static_cast<uint32_t>(a.bytes.size())))
    return false;
  a.bytes.clear();
  return true;
}

// Waits for the table's records in flight. When their write failed they are
// gathered again, ahead of those gathered since (which start where they
// end), and written here, which says why it fails when it does.
bool Land(TableControl& t) {
  AppendsInFlight& f = t.inFlight;
  if (!f.active()) return true;
  Writer().Await(f.ticket);
  if (f.written) {
    f.data.clear();
    return true;
  }
  // Records gathered since start where these end (AppendRecord sees to it).
  PendingAppends& a = t.appends;
  f.data.insert(f.data.end(), a.bytes.begin(), a.bytes.end());
  a.bytes.swap(f.data);
  f.data = std::vector<uint8_t>();  // none in flight
  a.start = f.start;
  a.firstRecord = f.firstRecord;
  a.startedAt = f.startedAt;
  return WriteAppends(t);
}

// Hands the table's gathered records to the writer thread (those in flight
// before them landed first); written here when there is no writer, or when
// the caller waits for them at once (`behind` false): a hand-over that is
// waited for costs two thread wake-ups, and while a station holds a shared
// table's write lock every other station waits for them too.
bool SendAppends(TableControl& t, bool behind) {
  if (!Land(t)) return false;
  PendingAppends& a = t.appends;
  if (a.empty()) return true;
  // A test's call routine must see every write, even one put in place
  // after the writer took the file.
  if (!behind || !WriteAppendsBehind || !platform::dos::HostRoutineInPlace())
    return WriteAppends(t);
  if (t.writeTarget == -2) t.writeTarget = Writer().AddTarget(t.dataFile.handle);
  if (t.writeTarget < 0) return WriteAppends(t);
  AppendsInFlight& f = t.inFlight;
  f.start = a.start;
  f.firstRecord = a.firstRecord;
  f.startedAt = a.startedAt;
  // The buffer of the last piece written serves the next records.
  f.data.swap(a.bytes);
  f.written = false;
  f.ticket = Writer().Write(t.writeTarget, f.start, f.data.data(), f.data.size(), &f.written);
  return true;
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
// records of the tables opened earlier first keeps that order on disk, so a
// kill never leaves a visit whose patient was still in memory.
bool FlushAppends(TableControl& t) {
  if (t.appends.empty() && !t.inFlight.active()) return true;
  if (!SendAppendsInOrder(t, false)) return false;
  for (const auto& table : OpenTableList()) {
    if (!Land(*table)) return false;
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
  PendingAppends& a = t.appends;
  // New records gathered start where those in flight end.
  const AppendsInFlight& f = t.inFlight;
  if (a.empty() && f.active() && offset != f.End() && !Land(t)) return false;
  const bool full =
      a.bytes.size() + length > kAppendBufferBytes || recNo - a.firstRecord >= kMaxGatheredRecords;
  if (!a.empty() && offset != PendingEnd(t) && !FlushAppends(t)) return false;
  if (!a.empty() && full && !SendAppendsInOrder(t, true)) return false;
  if (a.empty()) {
    a.bytes.reserve(kAppendBufferBytes);
    a.start = offset;
    a.firstRecord = recNo;
    a.startedAt = changeClock;
  }
  const auto* in = static_cast<const uint8_t*>(record);
  a.bytes.insert(a.bytes.end(), in, in + length);
  return true;
}

bool WriteRecordsNamedBy(TableControl& t, uint64_t changedAt, const PageView& page) {
  // The first record not yet in the file, and when it was gathered.
  int32_t first;
  uint64_t gatheredAt;
  if (t.inFlight.active()) {
    first = t.inFlight.firstRecord;
    gatheredAt = t.inFlight.startedAt;
  } else if (!t.appends.empty()) {
    first = t.appends.firstRecord;
    gatheredAt = t.appends.startedAt;
  } else {
    return true;
  }
  // A page last changed before the records were gathered names none of them.
  if (changedAt <= gatheredAt) return true;
  const int count = page.Count();
  for (int i = 1; i <= count; ++i)
    if (page.RecNo(i) >= first) return FlushAppends(t);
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
  const AppendsInFlight& f = t.inFlight;
  if (f.active() && end > f.start && offset < f.End() && !Land(t)) return false;
  if (t.appends.empty()) return true;
  if (end <= t.appends.start || offset >= PendingEnd(t)) return true;
  if (offset >= t.appends.start && end <= PendingEnd(t)) {
    held = t.appends.bytes.data() + (offset - t.appends.start);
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
  if (t->inFlight.active()) {
    StatusKeeper kept;
    Land(*t);
  }
  if (t->appends.empty()) return 0;
  return t->appends.firstRecord;
}

void DropAppends(TableControl& t) {
  if (t.inFlight.active()) {
    Writer().Await(t.inFlight.ticket);
    t.inFlight = AppendsInFlight{};
  }
  if (t.writeTarget >= 0) Writer().RemoveTarget(t.writeTarget);
  t.writeTarget = -2;
  t.appends = PendingAppends{};
}

}  // namespace recordmgr
