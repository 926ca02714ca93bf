// The data file's records as this station sees them.
//
// Gathered appends: while a table may be changed by this station alone (not
// shared, or shared and write-locked here), new records at the end of the
// data file are kept in memory and written in one transfer when the buffer
// is full, before an index page naming one of them is written, before the
// data header is written, and so at every flush, release and close. A kill
// loses at most one buffer of records per table (the last 128 at most); a
// failed write leaves them gathered, so the next flush, release or close
// fails too and says why.
#include <algorithm>
#include <cstring>

#include "recordmgr/internal.h"

namespace recordmgr {

bool GatherAppends = true;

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

}  // namespace

// The tables of a run are opened in the order their records name each other
// (a patient's chart before the visits and therapies that name the patient),
// and a run stores a line's records in that order. Writing the gathered
// records of the tables opened earlier first keeps that order on disk, so a
// kill never leaves a visit whose patient was still in memory.
bool FlushAppends(TableControl& t) {
  if (t.appends.empty()) return true;
  for (const auto& table : OpenTableList()) {
    if (table.get() == &t) break;
    if (!WriteAppends(*table)) return false;
  }
  return WriteAppends(t);
}

bool AppendRecord(TableControl& t, int32_t recNo, const void* record) {
  const uint32_t length = static_cast<uint32_t>(t.sections[0].unitSize);
  const int64_t offset = UnitOffset(t, 0, recNo);
  if (!MayGather(t)) {
    if (!FlushAppends(t)) return false;
    return WriteAt(t.dataFile, offset, record, length);
  }
  PendingAppends& a = t.appends;
  const bool full =
      a.bytes.size() + length > kAppendBufferBytes || recNo - a.firstRecord >= kMaxGatheredRecords;
  if (!a.empty() && (offset != PendingEnd(t) || full) && !FlushAppends(t)) return false;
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

bool PageNamesGatheredRecord(const TableControl& t, const PageView& page) {
  if (t.appends.empty()) return false;
  const int count = page.Count();
  for (int i = 1; i <= count; ++i)
    if (page.RecNo(i) >= t.appends.firstRecord) return true;
  return false;
}

namespace {

// Where the bytes [offset, offset + count) of the data file are: `held`
// points at them when all of them are gathered, and is null when they are
// to be found in the file, the gathered records that some of them are part
// of written there first. False when that write failed.
bool FindBytes(TableControl& t, int64_t offset, uint32_t count, uint8_t*& held) {
  held = nullptr;
  if (t.appends.empty()) return true;
  const int64_t end = offset + count;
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
  if (t == nullptr || t->appends.empty()) return 0;
  return t->appends.firstRecord;
}

void DropAppends(TableControl& t) {
  t.appends = PendingAppends{};
}

}  // namespace recordmgr
