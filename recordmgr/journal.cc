// The change journal: before a change operation in journal mode alters a
// header or an index page, the old image goes to the dialog file (from
// offset 1, after the gate byte), and reaches the disk before the page it
// protects. A change that completes truncates the journal; one that fails,
// or a program that stopped half-way, is undone by writing the images back.
//
// Records, each after a 16-bit type word:
//   1..62  page image: key (int16), 2 bytes not significant, the type's
//          count of items (L + 9 bytes each), page number, leftmost child
//   1000   header image: section (int16), 26 header bytes, link (int32):
//          -2, or the free-chain link of the unit the operation took first
//   2000   end (also the marker of a valid station area)
#include <algorithm>
#include <cstring>

#include "recordmgr/engine.h"

namespace recordmgr {
namespace {

constexpr uint16_t kHeaderRecord = 1000;
constexpr uint16_t kEndRecord = 2000;
constexpr int kHeaderImageLength = 26;
constexpr int32_t kNoLink = -2;

void EncodeImage(const TableControl& t, int section, const SectionControl& s, uint8_t* out) {
  std::memset(out, 0, kHeaderImageLength);
  if (section == 0) {
    DataHeaderOf(s, 0).EncodeTo(out);
    return;
  }
  KeyHeaderOf(s).EncodeTo(out);
  (void)t;
}

bool Truncate(TableControl& t) {
  const uint8_t none = 0;
  if (!WriteAt(t.dialogFile, 1, &none, 0)) return false;
  t.jr.end = 1;
  t.jr.needsFlush = false;
  if (!SharedOnNetwork(t) && !FlushFile(t.dialogFile, false)) return false;
  return true;
}

bool RestorePage(TableControl& t, int key, const uint8_t* items, int count, int32_t page,
                 int32_t leftmost) {
  const SectionControl& s = t.sections[key];
  if (page < 1 || count < 1 || count > kMaxItems) {
    Fail(kReplayFailed);
    return false;
  }
  uint8_t bytes[kMaxPageLength];
  size_t itemBytes = static_cast<size_t>(count) * ItemLength(s.keyLength);
  StoreUint16(bytes, static_cast<uint16_t>(count));
  StoreInt32(bytes + 2, leftmost);
  std::memcpy(bytes + kPageHeaderLength, items, itemBytes);
  int64_t offset = static_cast<int64_t>(page) * t.frameSize + s.baseOffset;
  return WriteAt(t.indexFile, offset, bytes, static_cast<uint32_t>(kPageHeaderLength + itemBytes));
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

bool Replay(TableControl& t) {
  DropTablePages(t);
  const uint8_t gate = 0;
  if (!WriteAt(t.dialogFile, 0, &gate, 1)) return false;
  int64_t at = 1;
  std::vector<uint8_t> buffer(4 + kMaxItems * kMaxItemLength + 8);
  while (true) {
    uint8_t word[2];
    uint32_t got = 0;
    if (!ReadSome(t.dialogFile, at, word, 2, got)) return false;
    if (got < 2) break;
    at += 2;
    uint16_t type = LoadUint16(word);
    if (type == kEndRecord) break;
    if (type >= 1 && type <= kMaxItems) {
      uint8_t head[4];
      if (!ReadSome(t.dialogFile, at, head, 4, got)) return false;
      if (got < 4) break;
      int key = static_cast<int16_t>(LoadUint16(head));
      if (key < 1 || key > t.keyCount) {
        Fail(kReplayFailed);
        return false;
      }
      at += 4;
      uint32_t rest = static_cast<uint32_t>(type * ItemLength(t.sections[key].keyLength) + 8);
      if (!ReadSome(t.dialogFile, at, buffer.data(), rest, got)) return false;
      if (got < rest) break;
      at += rest;
      int32_t page = LoadInt32(buffer.data() + rest - 8);
      int32_t leftmost = LoadInt32(buffer.data() + rest - 4);
      if (!RestorePage(t, key, buffer.data(), type, page, leftmost)) return false;
    } else if (type == kHeaderRecord) {
      uint8_t record[2 + kHeaderImageLength + 4];
      if (!ReadSome(t.dialogFile, at, record, sizeof record, got)) return false;
      if (got < sizeof record) break;
      at += sizeof record;
      int section = static_cast<int16_t>(LoadUint16(record));
      if (section < 0 || section > t.keyCount) {
        Fail(kReplayFailed);
        return false;
      }
      if (!RestoreHeader(t, section, record + 2, LoadInt32(record + 2 + kHeaderImageLength)))
        return false;
    } else {
      Fail(kReplayFailed);
      return false;
    }
  }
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
    SetError(kReplayFailed);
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
  j.end = 1;
  j.pages.clear();
  j.erasedRecord = 0;
  return true;
}

bool JournalHeader(TableControl& t, int section, int32_t link) {
  JournalState& j = t.jr;
  if (!t.journal || !j.active || j.headerLogged) return true;
  uint8_t record[2 + 2 + kHeaderImageLength + 4];
  StoreUint16(record, kHeaderRecord);
  StoreUint16(record + 2, static_cast<uint16_t>(section));
  EncodeImage(t, section, j.image, record + 4);
  StoreInt32(record + 4 + kHeaderImageLength, link);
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
    SetError(j.undoneCode);
    return false;
  }
  // The index is in doubt now: it must be rebuilt.
  t.needsRebuild = true;
  {
    StatusKeeper keep;
    const uint8_t one = 1;
    WriteAt(t.dataFile, DataHeader::kChangesOffset, &one, 1);
  }
  SetError(kReplayFailed);
  return false;
}

}  // namespace recordmgr
