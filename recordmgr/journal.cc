// The change journal: before a change operation in journal mode alters a
// header or an index page, the old image goes to the dialog file (from
// offset 1, after the gate byte), and reaches the disk before the page it
// protects. A change that completes truncates the journal; one that fails,
// or a program that stopped half-way, is undone by writing the images back.
// The records are laid out in format.h.
#include <algorithm>
#include <cstring>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace {

constexpr int32_t kNoLink = JournalHeaderRecord::kNoLink;

void EncodeImage(int section, const SectionControl& s, uint8_t* out) {
  std::memset(out, 0, JournalHeaderRecord::kImageLength);
  if (section == 0) {
    DataHeaderOf(s, 0).EncodeTo(out);
    return;
  }
  KeyHeaderOf(s).EncodeTo(out);
}

bool Truncate(TableControl& t) {
  const uint8_t none = 0;
  if (!WriteAt(t.dialogFile, kJournalOffset, &none, 0)) return false;
  t.jr.end = kJournalOffset;
  t.jr.needsFlush = false;
  if (!SharedOnNetwork(t) && !FlushFile(t.dialogFile, false)) return false;
  return true;
}

bool RestorePage(TableControl& t, const JournalPageRecord& r) {
  const SectionControl& s = t.sections[r.key];
  if (r.page < 1 || r.count < 1 || r.count > kMaxItems) {
    Fail(kReplayFailed);
    return false;
  }
  uint8_t bytes[kMaxPageLength];
  size_t itemBytes = static_cast<size_t>(r.count) * ItemLength(s.keyLength);
  PageHeader{r.count, r.leftmost}.EncodeTo(bytes);
  std::memcpy(bytes + kPageHeaderLength, r.items, itemBytes);
  return WriteAt(t.indexFile, UnitOffset(t, r.key, r.page), bytes,
                 static_cast<uint32_t>(kPageHeaderLength + itemBytes));
}

bool RestoreHeader(TableControl& t, int section, const uint8_t* image, int32_t link) {
  SectionControl& s = t.sections[section];
  int32_t oldHead = LoadInt32(image);
  if (link != kNoLink) {
    // The unit the operation took goes back on the chain with its link.
    if (oldHead < 1) {
      Fail(kReplayFailed);
      return false;
    }
    s.freeHead = link;
    uint8_t bytes[4];
    StoreInt32(bytes, link);
    FileRef& f = section == 0 ? t.dataFile : t.indexFile;
    if (!WriteAt(f, UnitOffset(t, section, oldHead), bytes, 4)) return false;
  }
  if (section == 0) {
    DataHeader h;
    h.DecodeFrom(image);
    s.freeHead = h.freeHead;
    s.freeCount = h.freeCount;
    s.allocated = h.allocated;
    s.unitSize = h.recordLength;
    s.rawKeyCount = h.keyCount;
    return WriteDataHeader(t, true);
  }
  KeyHeader h;
  h.DecodeFrom(image);
  if (h.pageSize != s.unitSize) {
    Fail(kReplayFailed);
    return false;
  }
  TakeKeyHeader(t, s, h);
  return WriteKeyHeader(t, section);
}

// How reading one journal record went: put back, the journal's end (a
// record cut short ends it too), or a failure.
enum class Replayed { kRestored, kEnd, kFailed };

// A page's image; `record` holds its type, read already at `at`.
Replayed ReplayPageRecord(TableControl& t, uint16_t type, uint8_t* record, int64_t& at) {
  constexpr uint32_t kKeyFieldsLength = JournalPageRecord::kHeadLength - kJournalTypeLength;
  uint32_t got = 0;
  if (!ReadSome(t.dialogFile, at, record + kJournalTypeLength, kKeyFieldsLength, got))
    return Replayed::kFailed;
  if (got < kKeyFieldsLength) return Replayed::kEnd;
  JournalPageRecord r;
  r.DecodeHeadFrom(record);
  if (r.key < 1 || r.key > t.keyCount) {
    Fail(kReplayFailed);
    return Replayed::kFailed;
  }
  at += kKeyFieldsLength;
  const int keyLength = t.sections[r.key].keyLength;
  uint32_t rest = static_cast<uint32_t>(JournalPageRecord::EncodedLength(type, keyLength) -
                                        JournalPageRecord::kHeadLength);
  if (!ReadSome(t.dialogFile, at, record + JournalPageRecord::kHeadLength, rest, got))
    return Replayed::kFailed;
  if (got < rest) return Replayed::kEnd;
  at += rest;
  r.DecodeFrom(record, keyLength);
  return RestorePage(t, r) ? Replayed::kRestored : Replayed::kFailed;
}

// A section header's image; `record` holds its type, read already at `at`.
Replayed ReplayHeaderRecord(TableControl& t, uint8_t* record, int64_t& at) {
  constexpr uint32_t kRest = JournalHeaderRecord::kEncodedLength - kJournalTypeLength;
  uint32_t got = 0;
  if (!ReadSome(t.dialogFile, at, record + kJournalTypeLength, kRest, got))
    return Replayed::kFailed;
  if (got < kRest) return Replayed::kEnd;
  at += kRest;
  JournalHeaderRecord r;
  r.DecodeFrom(record);
  if (r.section < 0 || r.section > t.keyCount) {
    Fail(kReplayFailed);
    return Replayed::kFailed;
  }
  return RestoreHeader(t, r.section, r.image, r.link) ? Replayed::kRestored : Replayed::kFailed;
}

// The next record of the journal at `at`, put back.
Replayed ReplayRecord(TableControl& t, std::vector<uint8_t>& buffer, int64_t& at) {
  uint8_t* record = buffer.data();
  uint32_t got = 0;
  if (!ReadSome(t.dialogFile, at, record, kJournalTypeLength, got)) return Replayed::kFailed;
  if (got < kJournalTypeLength) return Replayed::kEnd;
  at += kJournalTypeLength;
  uint16_t type = LoadUint16(record);
  if (type == kJournalEndType) return Replayed::kEnd;
  if (JournalPageRecord::IsPageType(type)) return ReplayPageRecord(t, type, record, at);
  if (type == JournalHeaderRecord::kType) return ReplayHeaderRecord(t, record, at);
  Fail(kReplayFailed);
  return Replayed::kFailed;
}

bool Replay(TableControl& t) {
  DropTablePages(t);
  const uint8_t gate = 0;
  if (!WriteAt(t.dialogFile, 0, &gate, 1)) return false;
  int64_t at = kJournalOffset;
  // A record is read in the pieces that tell how long the next one is.
  std::vector<uint8_t> buffer(JournalPageRecord::kMaxEncodedLength);
  Replayed replayed;
  while ((replayed = ReplayRecord(t, buffer, at)) == Replayed::kRestored) {
  }
  if (replayed == Replayed::kFailed) return false;
  if (!SharedOnNetwork(t)) {
    if ((t.sections[0].headerDirty || !t.journal) && !WriteDataHeader(t, true)) return false;
    if (!FlushFile(t.dataFile, false)) return false;
    if (t.keyCount > 0 && !FlushFile(t.indexFile, false)) return false;
  }
  return Truncate(t);
}

}  // namespace

bool ReplayJournal(TableControl& t) {
  if (t.readOnly) {
    Fail(kReplayReadOnly);
    return false;
  }
  if (!t.dialogFile.IsOpen()) return true;
  if (!Replay(t)) {
    FailAs(kReplayFailed);
    return false;
  }
  return true;
}

bool BeginJournal(TableControl& t, int section, int16_t undoneCode) {
  JournalState& j = t.jr;
  j.active = true;
  j.section = section;
  j.undoneCode = undoneCode;
  j.image = t.sections[section];
  j.headerLogged = false;
  j.needsFlush = false;
  j.rebuildBefore = t.needsRebuild;
  j.end = kJournalOffset;
  j.pages.clear();
  j.erasedRecord = 0;
  return true;
}

bool JournalHeader(TableControl& t, int section, int32_t link) {
  JournalState& j = t.jr;
  if (!t.journal || !j.active || j.headerLogged) return true;
  JournalHeaderRecord r;
  r.section = static_cast<int16_t>(section);
  EncodeImage(section, j.image, r.image);
  r.link = link;
  uint8_t record[JournalHeaderRecord::kEncodedLength];
  r.EncodeTo(record);
  if (!WriteAt(t.dialogFile, j.end, record, sizeof record)) return false;
  j.end += sizeof record;
  j.needsFlush = true;
  j.headerLogged = true;
  return true;
}

bool JournalWriteAhead(TableControl& t) {
  if (!t.journal || !t.jr.needsFlush || SharedOnNetwork(t)) return true;
  if (!FlushFile(t.dialogFile, false)) return false;
  t.jr.needsFlush = false;
  return true;
}

bool EndJournal(TableControl& t, bool succeeded) {
  JournalState& j = t.jr;
  if (!j.active) return true;
  // A duplicate or missing key changed nothing.
  bool completed = succeeded || rmError == kInsertKeyPresent || rmError == kRemoveKeyNotPresent;
  if (completed) {
    StatusKeeper keep;
    ClearStatus();
    bool ok = JournalHeader(t, j.section, kNoLink) && JournalWriteAhead(t);
    if (ok && j.section > 0) {
      ok = FlushTablePages(t, false) && WriteDirtyKeyHeaders(t) &&
           (SharedOnNetwork(t) || FlushFile(t.indexFile, false));
    } else if (ok) {
      ok = WriteDataHeader(t, true) && (SharedOnNetwork(t) || FlushFile(t.dataFile, false));
    }
    j.active = false;
    ok = ok && Truncate(t);
    if (ok) return true;
    // Fall through to the undo with this failure as the cause.
    j.active = true;
  }
  {
    StatusKeeper keep;
    ClearStatus();
    // Without a header image the in-memory header would keep what the
    // operation did to it.
    JournalHeader(t, j.section, kNoLink);
    j.active = false;
  }
  bool replayed;
  {
    StatusKeeper keep;
    ClearStatus();
    replayed = Replay(t);
  }
  if (replayed && j.erasedRecord > 0) {
    StatusKeeper keep;
    ClearStatus();
    replayed = WriteAt(t.dataFile, UnitOffset(t, 0, j.erasedRecord), j.erasedBytes, 4);
  }
  if (replayed) {
    t.needsRebuild = j.rebuildBefore;
    FailAs(j.undoneCode);
    return false;
  }
  // The index is in doubt now: it must be rebuilt.
  t.needsRebuild = true;
  {
    StatusKeeper keep;
    const uint8_t one = 1;
    WriteAt(t.dataFile, DataHeader::kChangesOffset, &one, 1);
  }
  FailAs(kReplayFailed);
  return false;
}

}  // namespace recordmgr
