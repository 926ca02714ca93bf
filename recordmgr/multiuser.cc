// Several stations on one table: the network kinds and station numbers, the
// locks of a table on its dialog file (gate, area, own slot), the station
// area through which a station that changed a table tells the others what to
// drop from their caches, and the dialog-file steps of opening, flushing and
// closing a shared table.
//
// The station area is laid out in format.h. A read lock is the own slot, a
// write lock the gate plus the whole area, so readers share and a writer
// excludes everyone.
//
// On a network file system a station's cached pages of a file are
// revalidated only when a lock on that same file is taken, and written back
// when one is released. So, there, every table lock also locks a byte of the
// station's own far above any data in the data and index files (the cache
// locks), taken after the dialog-file lock and let go before it, the files
// flushed first when the station changed the table.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace dos = platform::dos;

NetConfig net;
bool CacheLocksEverywhere = false;

namespace {

constexpr int32_t kMaxStations = 100;
constexpr int64_t kAreaOffset = StationArea::kSlotsOffset;
// Room for the slot of any table.
constexpr int kMaxSlotBytes = kMaxKeys / 8 + 2;
static_assert(kMaxSlotBytes >= StationArea::SlotSize(kMaxKeys));
// What a station reads of the area in one piece at most.
constexpr int64_t kOneReadLimit = 512;
// A chunk of the area rewrite holds at most this many bytes of slots.
constexpr int32_t kChunkBytes = 513;
constexpr int kGateAttempts = 3;
constexpr int kOwnSlotAttempts = 2;
// Cache lock bytes: one per station, beyond any DOS file offset and below
// the sharing-mode bytes of the DOS layer.
constexpr int64_t kCacheLockBase = int64_t{1} << 39;

int32_t presetStation = 0;

// The trailing decimal digits of the machine name (15 characters at most,
// trailing blanks removed); -1 when it ends in none.
int32_t MachineNameNumber() {
  std::string name = dos::MachineName();
  if (name.size() > 15) name.resize(15);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  std::string digits = name.substr(i);
  if (digits.empty()) return -1;
  // Any number beyond three digits is out of range anyway.
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() > 4) return 100000;
  return std::atoi(digits.c_str());
}

// The kinds whose DOS network calls (connection number, station address
// interrupts) have no host counterpart take their number from VESTRA_STATION.
int32_t StationSetting() {
  std::string v = dos::GetEnv("VESTRA_STATION");
  if (v.empty() || v.size() > 4) return -1;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  return std::atoi(v.c_str());
}

// ---- Lock ranges -------------------------------------------------------------

bool LockOnce(FileRef& f, int64_t offset, uint32_t length) {
  if (net.type == kSingleUser) return true;
  dos::Result r = dos::LockRange(f.handle, offset, length);
  return CheckDosResult(net.type == kServerStation ? dos::kFnNetLockRecord : dos::kFnLock, r);
}

bool UnlockOnce(FileRef& f, int64_t offset, uint32_t length) {
  if (net.type == kSingleUser) return true;
  dos::Result r = dos::UnlockRange(f.handle, offset, length);
  return CheckDosResult(net.type == kServerStation ? dos::kFnNetUnlockRecord : dos::kFnUnlock, r);
}

// Up to `attempts` tries, RetryDelayMs apart. A lock that is won after
// failed tries leaves no failure behind.
bool LockRetrying(FileRef& f, int64_t offset, uint32_t length, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (LockOnce(f, offset, length)) {
      if (i > 0) ClearStatus();
      return true;
    }
    if (i + 1 < attempts) {
      ResumeAfterFailure();
      dos::WaitMilliseconds(RetryDelayMs);
    }
  }
  return false;
}

int32_t SlotSize(const TableControl& t) {
  return StationArea::SlotSize(t.keyCount);
}
int64_t OwnSlotOffset(const TableControl& t) {
  return StationArea::SlotOffset(net.station, t.netState->slotSize);
}
uint32_t AreaLength(const TableControl& t) {
  return static_cast<uint32_t>(t.netState->areaSize);
}

bool LockGate(TableControl& t, int attempts) {
  return LockRetrying(t.dialogFile, 0, 1, attempts);
}
bool UnlockGate(TableControl& t) {
  return UnlockOnce(t.dialogFile, 0, 1);
}
bool LockArea(TableControl& t) {
  return LockRetrying(t.dialogFile, kAreaOffset, AreaLength(t), RetryCount + 1);
}
// Once the area is let go, another station may write it: what this one
// knew of the slots holds no longer.
bool UnlockArea(TableControl& t) {
  t.netState->slotsKnown = false;
  return UnlockOnce(t.dialogFile, kAreaOffset, AreaLength(t));
}
bool LockOwnSlot(TableControl& t) {
  return LockRetrying(t.dialogFile, OwnSlotOffset(t), t.netState->slotSize, kOwnSlotAttempts);
}
bool UnlockOwnSlot(TableControl& t) {
  return UnlockOnce(t.dialogFile, OwnSlotOffset(t), t.netState->slotSize);
}

// Gate, then area; the gate is let go again when the area cannot be had.
bool TakeGateAndArea(TableControl& t) {
  if (!LockGate(t, kGateAttempts)) {
    FailAs(kTableLocked);
    return false;
  }
  if (!LockArea(t)) {
    {
      StatusKeeper keep;
      UnlockGate(t);
    }
    FailAs(kTableLocked);
    return false;
  }
  return true;
}

// The end of a write lock: the area and the gate. On a local file system
// both go in one call, which no other station can tell from the two in
// their order (the gate is never held without the area meanwhile); on a
// network file system each goes as it was taken.
bool UnlockAreaAndGate(TableControl& t) {
  if (net.type == kSingleUser) return true;
  t.netState->slotsKnown = false;
  if (t.netState->cacheLocks) {
    bool ok = UnlockArea(t);
    return UnlockGate(t) && ok;
  }
  dos::Result r = dos::UnlockRanges(t.dialogFile.handle, kAreaOffset, AreaLength(t), 0, 1);
  return CheckDosResult(net.type == kServerStation ? dos::kFnNetUnlockRecord : dos::kFnUnlock, r);
}

void ReleaseAreaAndGate(TableControl& t) {
  StatusKeeper keep;
  UnlockArea(t);
  UnlockGate(t);
}

// ---- Cache locks on the data and index files ---------------------------------

bool CacheLocksWanted(const TableControl& t) {
  if (CacheLocksEverywhere || dos::GetEnv("VESTRA_CACHE_LOCKS") == "always") return true;
  return dos::IsNetworkFileSystem(t.dataFile.path);
}

int64_t CacheLockOffset() {
  return kCacheLockBase + net.station;
}

// After the dialog-file lock, before anything of the table is read.
bool LockTableFiles(TableControl& t) {
  NetState& ns = *t.netState;
  if (!ns.cacheLocks || ns.cacheLocked) return true;
  if (!LockOnce(t.dataFile, CacheLockOffset(), 1)) return false;
  if (t.keyCount > 0 && !LockOnce(t.indexFile, CacheLockOffset(), 1)) {
    StatusKeeper keep;
    UnlockOnce(t.dataFile, CacheLockOffset(), 1);
    return false;
  }
  ns.cacheLocked = true;
  return true;
}

// What this station wrote is on the server before another station can
// take the table; a write error shows here, naming its file, rather than
// being lost in the unlock.
bool FlushTableFiles(TableControl& t) {
  if (!t.netState || !t.netState->cacheLocks || t.readOnly) return true;
  if (!FlushPagesBehind(t)) return false;
  return FlushFile(t.dataFile, true) && (t.keyCount == 0 || FlushFile(t.indexFile, true));
}

// Before the dialog-file lock is let go.
bool UnlockTableFiles(TableControl& t) {
  NetState& ns = *t.netState;
  if (!ns.cacheLocked) return true;
  bool ok = UnlockOnce(t.dataFile, CacheLockOffset(), 1);
  if (t.keyCount > 0) ok = UnlockOnce(t.indexFile, CacheLockOffset(), 1) && ok;
  ns.cacheLocked = false;
  return ok;
}

// ---- The station area ----------------------------------------------------------

// The own slot, and whether the area is valid (marker 2000, slot present).
// A write acquire reads every slot in the same call where they fit in one
// read, for the release (NetState::slots).
bool ReadOwnSlot(TableControl& t, uint8_t* slot, bool& valid, bool write) {
  NetState& ns = *t.netState;
  const int32_t z = ns.slotSize;
  valid = false;
  ns.slotsKnown = false;
  const int64_t upTo = StationArea::SlotOffset(net.station + 1, z);
  const int64_t wholeArea = kAreaOffset + ns.areaSize;
  const bool readAll = write && wholeArea <= kOneReadLimit && upTo <= wholeArea;
  uint8_t head[kOneReadLimit];
  uint32_t got = 0;
  if (upTo <= kOneReadLimit) {
    const int64_t asked = readAll ? wholeArea : upTo;
    if (!ReadSome(t.dialogFile, 0, head, static_cast<uint32_t>(asked), got)) return false;
    if (got < upTo || !StationArea::HasMarker(head)) return true;
    std::memcpy(slot, head + OwnSlotOffset(t), static_cast<size_t>(z));
    valid = true;
    if (readAll && got == wholeArea) {
      ns.slots.assign(head + kAreaOffset, head + wholeArea);
      ns.slotsKnown = true;
    }
    return true;
  }
  if (!ReadSome(t.dialogFile, 0, head, static_cast<uint32_t>(kAreaOffset), got)) return false;
  if (got < kAreaOffset || !StationArea::HasMarker(head)) return true;
  if (!ReadSome(t.dialogFile, OwnSlotOffset(t), slot, static_cast<uint32_t>(z), got)) return false;
  valid = got == static_cast<uint32_t>(z);
  return true;
}

// Drops what another station changed: the headers of the sections whose
// bits are set are read again, and the cached pages of those keys go.
bool Refresh(TableControl& t, const uint8_t* slot, bool write = false) {
  NetState& ns = *t.netState;
  const int32_t z = ns.slotSize;
  uint8_t bits[kMaxSlotBytes];
  std::memcpy(bits, slot, static_cast<size_t>(z));
  if (ns.refreshAll) {
    std::memset(bits, 0xFF, static_cast<size_t>(z));
    ns.refreshAll = false;
  }
  if (!StationArea::BitSet(bits, StationArea::SummaryBit(t.keyCount))) return true;
  bool ok = true;
  if (!t.readOnly && write && ns.slotsKnown) {
    // Under the write lock the release rewrites the area anyway.
    ns.ownSlotStale = true;
  } else if (!t.readOnly) {
    uint8_t zeros[kMaxSlotBytes] = {};
    ok = WriteAt(t.dialogFile, OwnSlotOffset(t), zeros, static_cast<uint32_t>(z));
  }
  for (int s = 1; ok && s <= t.keyCount; ++s)
    if (StationArea::BitSet(bits, s)) DropKeyPages(t, s);
  if (ok && StationArea::BitSet(bits, 0)) ok = ReadSectionHeader(t, 0);
  // Every changed key's header in one read where they lie close together.
  ok = ok && ReadKeyHeaders(t, bits);
  if (!ok) ns.refreshAll = true;
  return ok;
}

bool RefreshAll(TableControl& t) {
  uint8_t all[kMaxSlotBytes];
  std::memset(all, 0xFF, sizeof all);
  return Refresh(t, all);
}

constexpr size_t kMarkerBytes = kAreaOffset - StationArea::kMarkerOffset;

// Slots first .. first + n - 1 as the release leaves them: every other
// station's slot receives the bits, the own slot becomes zero, slot 0 stays
// as it is (it belongs to the single-user kind).
bool MergeChunk(TableControl& t, const uint8_t* bits, bool allOnes, int32_t first, int32_t n,
                uint8_t* chunk) {
  const int32_t z = t.netState->slotSize;
  const size_t bytes = static_cast<size_t>(n) * z;
  std::memset(chunk, 0, bytes);
  // Slot 0 must keep its content, so the first chunk is always read.
  NetState& ns = *t.netState;
  if (ns.slotsKnown && first == 0 && bytes == ns.slots.size()) {
    std::memcpy(chunk, ns.slots.data(), bytes);
  } else if (!allOnes || (first == 0 && net.station != 0)) {
    ns.slotsKnown = false;
    uint32_t got = 0;
    if (!ReadSome(t.dialogFile, StationArea::SlotOffset(first, z), chunk,
                  static_cast<uint32_t>(bytes), got))
      return false;
  }
  for (int32_t s = first; s < first + n; ++s) {
    uint8_t* slot = chunk + static_cast<size_t>(s - first) * z;
    if (s == net.station) {
      std::memset(slot, 0, static_cast<size_t>(z));
    } else if (s != 0) {
      for (int i = 0; i < z; ++i) slot[i] = static_cast<uint8_t>(slot[i] | bits[i]);
    }
  }
  return true;
}

// The first chunk goes out together with the marker in front of it.
bool WriteFirstChunk(TableControl& t, uint8_t* buffer, size_t bytes) {
  const uint8_t* chunk = buffer + kMarkerBytes;
  StationArea::EncodeMarkerTo(buffer);
  NetState& ns = *t.netState;
  const bool known = ns.slotsKnown && bytes == ns.slots.size();
  // The area as the write lock found it, marker included, is still what
  // the file holds (outside journal mode nothing else writes it under
  // the lock): a release that would write the same bytes, as the next
  // of a run of changes by one station does, has nothing to tell.
  if (known && !t.journal && std::memcmp(ns.slots.data(), chunk, bytes) == 0) {
    ns.ownSlotStale = false;
    return true;
  }
  ns.slotsKnown = false;
  if (!WriteAt(t.dialogFile, StationArea::kMarkerOffset, buffer,
               static_cast<uint32_t>(bytes + kMarkerBytes)))
    return false;
  // What is on disk now, for a later release under the same lock.
  if (known) {
    std::memcpy(ns.slots.data(), chunk, bytes);
    ns.slotsKnown = true;
  }
  ns.ownSlotStale = false;
  return true;
}

// The station area rewritten a chunk of slots at a time.
bool RewriteArea(TableControl& t, const uint8_t* bits) {
  const int32_t z = t.netState->slotSize;
  const int32_t slots = net.maxStations + 1;
  const int32_t perChunk = std::max(1, kChunkBytes / z);
  bool allOnes = true;
  for (int i = 0; i < z; ++i) allOnes = allOnes && bits[i] == 0xFF;
  std::vector<uint8_t> buffer(kMarkerBytes + static_cast<size_t>(perChunk) * z);
  uint8_t* chunk = buffer.data() + kMarkerBytes;
  for (int32_t first = 0; first < slots; first += perChunk) {
    const int32_t n = std::min(perChunk, slots - first);
    const size_t bytes = static_cast<size_t>(n) * z;
    if (!MergeChunk(t, bits, allOnes, first, n, chunk)) return false;
    if (first == 0) {
      if (!WriteFirstChunk(t, buffer.data(), bytes)) return false;
    } else if (!WriteAt(t.dialogFile, StationArea::SlotOffset(first, z), chunk,
                        static_cast<uint32_t>(bytes))) {
      return false;
    }
  }
  return true;
}

bool RewriteAreaAllOnes(TableControl& t) {
  uint8_t all[kMaxSlotBytes];
  std::memset(all, 0xFF, sizeof all);
  return RewriteArea(t, all);
}

// The end of a write lock: what this station changed goes to disk, and every
// other station is told which sections to drop.
bool Broadcast(TableControl& t) {
  // Entries gathered for a key built in bulk are in the index before any
  // other station may look.
  if (!InsertAllGathered(t)) return false;
  NetState& ns = *t.netState;
  const int32_t z = ns.slotSize;
  uint8_t bits[kMaxSlotBytes] = {};
  if (t.journal) {
    std::memset(bits, 0xFF, sizeof bits);
    ns.rewritePending = false;
  } else {
    if (!t.modified) {
      if (!ns.ownSlotStale) return true;
      // Nothing changed, but the bits the write acquire took in go.
      uint8_t zeros[kMaxSlotBytes] = {};
      if (!WriteAt(t.dialogFile, OwnSlotOffset(t), zeros, static_cast<uint32_t>(z))) return false;
      if (ns.slotsKnown)
        std::memset(ns.slots.data() + (OwnSlotOffset(t) - kAreaOffset), 0, static_cast<size_t>(z));
      ns.ownSlotStale = false;
      return true;
    }
    StationArea::SetBit(bits, StationArea::SummaryBit(t.keyCount));
    for (int s = 0; s <= t.keyCount; ++s)
      if (t.sections[s].headerDirty || t.sections[s].headerWritten) StationArea::SetBit(bits, s);
    if (ns.rewritePending) {
      std::memset(bits, 0xFF, sizeof bits);
      ns.rewritePending = false;
    }
    if (t.keyCount > 0 && (!FlushTablePages(t, false) || !WriteDirtyKeyHeaders(t))) return false;
    SectionControl& s0 = t.sections[0];
    if (!s0.headerDirty && !s0.headerWritten) {
      const uint8_t changes = t.needsRebuild ? 1 : 0;
      if (!WriteAt(t.dataFile, DataHeader::kChangesOffset, &changes, 1)) return false;
    } else if (!WriteDataHeader(t, true)) {
      return false;
    }
  }
  (void)z;
  return RewriteArea(t, bits);
}

// Read acquire (own slot locked) or write acquire (gate and area held):
// refresh from the own slot, or repair a journal left by a station that
// stopped in the middle of a change.
bool AcquireLocked(TableControl& t, bool write) {
  NetState& ns = *t.netState;
  uint8_t slot[kMaxSlotBytes] = {};
  bool valid = false;
  if (!ReadOwnSlot(t, slot, valid, write)) {
    if (!write) {
      StatusKeeper keep;
      UnlockOwnSlot(t);
    }
    return false;
  }
  if (valid) return Refresh(t, slot, write);
  if (!write && !UnlockOwnSlot(t)) return false;
  ClearStatus();
  if (!write && !TakeGateAndArea(t)) return false;
  bool ok = ReplayJournal(t) && RefreshAll(t);
  if (ok) {
    if (write && t.journal)
      ns.rewritePending = true;
    else
      ok = RewriteAreaAllOnes(t);
  }
  if (!write) {
    if (!ok) {
      ReleaseAreaAndGate(t);
      return false;
    }
    if (!FlushTableFiles(t) || !UnlockArea(t) || !UnlockGate(t)) return false;
    if (!LockOwnSlot(t)) return false;
  }
  return ok;
}

bool Acquire(TableControl& t, bool write) {
  if (!write && !LockOwnSlot(t)) return false;
  if (!LockTableFiles(t)) {
    if (!write) {
      StatusKeeper keep;
      UnlockOwnSlot(t);
    }
    return false;
  }
  if (AcquireLocked(t, write)) return true;
  StatusKeeper keep;
  UnlockTableFiles(t);
  return false;
}

bool Release(TableControl& t) {
  NetState& ns = *t.netState;
  if (ns.writeLocked) {
    if (!t.readOnly && !Broadcast(t)) return false;
    if (!FlushTableFiles(t)) return false;
    bool ok = UnlockTableFiles(t);
    ok = UnlockAreaAndGate(t) && ok;
    if (!ok) {
      FailAs(kUnlockFailed);
      return false;
    }
    ns.writeLocked = false;
    // The broadcast wrote the data header with no changes in progress: the
    // next change must mark the table again, also for the single-user kind.
    t.modified = false;
  } else if (ns.readLocked) {
    bool filesUnlocked = UnlockTableFiles(t);
    if (!UnlockOwnSlot(t) || !filesUnlocked) {
      FailAs(kUnlockFailed);
      return false;
    }
    ns.readLocked = false;
  }
  return true;
}

bool LocksApply(TableControl& t) {
  return t.netState && !t.netState->noLocks;
}

}  // namespace

// ---- Network kinds ---------------------------------------------------------------

void SetStationNumber(int32_t station) {
  presetStation = station;
}

int32_t StationNumber() {
  return managerState.started ? net.station : presetStation;
}

int32_t MaxStations() {
  return net.maxStations;
}

bool SetUpNetwork(uint8_t type) {
  NetConfig c;
  c.type = type;
  int32_t station = 0;
  switch (type) {
    case kSingleUser:
      break;
    case kPresetStation:
      station = presetStation;
      break;
    case kMachineNameStation:
      station = MachineNameNumber();
      break;
    case kMachineNamePlusOne:
      station = MachineNameNumber();
      if (station >= 0) ++station;
      break;
    case kServerStation:
    case kStationCall:
    case kInterrupt38Station:
    case kInterrupt7FStation:
    case kInterrupt15Station:
      station = StationSetting();
      break;
    default:
      Fail(kNetSetupFailed);
      return false;
  }
  if (type != kSingleUser) {
    if (station < 1 || station > kMaxStations) {
      Fail(kNetSetupFailed);
      return false;
    }
    c.maxStations = kMaxStations;
    c.networkHandler = type != kServerStation && type != kInterrupt38Station;
  }
  c.station = station;
  net = c;
  return true;
}

void EndNetwork() {
  net = NetConfig{};
}

// ---- Headers ---------------------------------------------------------------------

namespace {

// A key's header as read from the index file, held to what the table knows.
bool TakeKeyHeaderBytes(TableControl& t, int key, const uint8_t* bytes) {
  SectionControl& s = t.sections[key];
  KeyHeader h;
  h.DecodeFrom(bytes);
  if (h.allocated < 0 || h.root < 0 || h.root > h.allocated || h.freeCount < 0 ||
      h.freeCount > h.allocated || h.entryCount < 0 || h.pageSize != s.unitSize) {
    Fail(kTableDamaged);
    return false;
  }
  TakeKeyHeader(t, s, h);
  s.reservedByte = h.reserved;
  s.headerDirty = false;
  return true;
}

}  // namespace

bool ReadSectionHeader(TableControl& t, int section) {
  SectionControl& s = t.sections[section];
  if (section == 0) {
    uint8_t bytes[DataHeader::kEncodedLength];
    if (!ReadAt(t.dataFile, 0, bytes, sizeof bytes)) return false;
    DataHeader h;
    h.DecodeFrom(bytes);
    if (h.allocated < 0 || h.freeCount < 0 || h.freeCount > h.allocated) {
      Fail(kTableDamaged);
      return false;
    }
    s.freeHead = h.freeHead;
    s.freeCount = h.freeCount;
    s.allocated = h.allocated;
    s.headerDirty = false;
    return true;
  }
  uint8_t bytes[KeyHeader::kEncodedLength];
  if (!ReadAt(t.indexFile, s.baseOffset, bytes, sizeof bytes)) return false;
  return TakeKeyHeaderBytes(t, section, bytes);
}

bool ReadKeyHeaders(TableControl& t, const uint8_t* bits) {
  int first = 0, last = 0;
  for (int k = 1; k <= t.keyCount; ++k) {
    if (!StationArea::BitSet(bits, k)) continue;
    if (first == 0) first = k;
    last = k;
  }
  if (first == 0) return true;
  const int64_t from = t.sections[first].baseOffset;
  const int64_t to = t.sections[last].baseOffset + KeyHeader::kEncodedLength;
  if (first == last || to - from > kHeaderSpanLimit) {
    for (int k = first; k <= last; ++k)
      if (StationArea::BitSet(bits, k) && !ReadSectionHeader(t, k)) return false;
    return true;
  }
  // The headers lie in frame 0, as one write of the release put them there.
  uint8_t span[kHeaderSpanLimit];
  if (!ReadAt(t.indexFile, from, span, static_cast<uint32_t>(to - from))) return false;
  for (int k = first; k <= last; ++k)
    if (StationArea::BitSet(bits, k) &&
        !TakeKeyHeaderBytes(t, k, span + (t.sections[k].baseOffset - from)))
      return false;
  return true;
}

// ---- Guard steps -------------------------------------------------------------------

bool NeedsWriteLock(const TableControl& t) {
  return t.netState && !t.netState->writeLocked;
}

bool TakeTemporaryReadLock(TableControl& t, bool& taken) {
  taken = false;
  if (!LocksApply(t) || t.netState->readLocked || t.netState->writeLocked) return true;
  if (!Acquire(t, false)) {
    if (rmError == kDosFailure) FailAs(kTemporaryReadLockFailed);
    return false;
  }
  t.netState->temporary = true;
  taken = true;
  return true;
}

void ReleaseTemporaryReadLock(TableControl& t) {
  t.netState->temporary = false;
  bool unlocked;
  {
    StatusKeeper keep;
    unlocked = UnlockTableFiles(t);
    unlocked = UnlockOwnSlot(t) && unlocked;
  }
  // An earlier failure of the call stays the outcome.
  if (!unlocked) Fail(kTemporaryUnlockFailed);
}

// ---- Open, flush, close -------------------------------------------------------------

bool OpenDialogFile(TableControl& t, bool readOnly, bool noLocks, bool journal, bool shared) {
  t.journal = journal;
  const bool networked = net.type != kSingleUser && shared;
  t.dialogGateHeld = false;
  t.dialogMayCreate = shared ? !noLocks : journal;
  t.dialogCreated = false;
  uint8_t mode = readOnly ? dos::kAccessRead : dos::kAccessReadWrite;
  if (networked) mode |= dos::kShareDenyNone;
  // A sharing conflict here is another station opening the same table.
  auto busy = [&] {
    if (networked && rmError == kDosFailure) FailAs(kOpenBusy);
    return false;
  };
  // The dialog file is written and truncated: never through a planted link.
  if (!OpenFile(t.dialogFile, mode, true)) {
    if (rmError != kDosFileNotFound) return busy();
    ClearStatus();
    if (!t.dialogMayCreate) return true;
    if (readOnly) {
      Fail(kReadOnlyDialog);
      return false;
    }
    // Created only when still missing: two stations opening a new table at
    // once must not truncate each other's station area.
    dos::Call c;
    c.function = dos::kFnCreateNew;
    c.path = t.dialogFile.path;
    c.replaceLink = true;
    dos::Result r = dos::DosCall(c);
    if (r.ok()) {
      t.dialogFile.handle = static_cast<dos::Handle>(r.value);
      t.dialogFile.position = 0;
      const uint8_t gate = 0;
      if (!WriteAt(t.dialogFile, 0, &gate, 1) || !CloseFile(t.dialogFile)) return busy();
      t.dialogCreated = true;
    } else if (r.error != dos::kErrFileExists) {
      CheckDosResult(c.function, r);
      return busy();
    }
    if (!OpenFile(t.dialogFile, mode, true)) return busy();
  }
  if (networked && !noLocks) {
    if (!LockGate(t, 1)) {
      FailAs(kOpenBusy);
      return false;
    }
    t.dialogGateHeld = true;
  }
  return true;
}

namespace {

// What the dialog file holds when a table is opened.
enum class DialogState {
  kNone,         // no dialog file
  kAreaClean,    // a station area as the last station left it
  kAreaToWrite,  // new or short: the station area is to be written
  kJournal,      // a journal a failed change left behind
};

// Reads the dialog file's head to tell what it holds; fails where a
// read-only open would have to change it.
bool ReadDialogState(TableControl& t, int32_t z, DialogState& state) {
  state = DialogState::kNone;
  if (!t.dialogFile.IsOpen()) return true;
  int64_t size = 0;
  if (!FileSize(t.dialogFile, size)) return false;
  uint8_t head[kAreaOffset] = {};
  uint32_t got = 0;
  if (size >= kAreaOffset &&
      !ReadSome(t.dialogFile, 0, head, static_cast<uint32_t>(kAreaOffset), got))
    return false;
  bool marker = size >= kAreaOffset && StationArea::HasMarker(head);
  if (t.dialogCreated || size <= kJournalOffset)
    state = DialogState::kAreaToWrite;
  else if (size == StationArea::EncodedLength(z, net.maxStations) && marker)
    state = DialogState::kAreaClean;
  else
    state = DialogState::kJournal;
  // Offset 1 holding the marker is an empty journal: nothing to replay.
  const bool holdsJournal = state == DialogState::kJournal && !marker;
  if (t.readOnly && (holdsJournal || (t.dialogMayCreate && state != DialogState::kAreaClean))) {
    FailAs(kReadOnlyDialog);
    return false;
  }
  return true;
}

void StartNetState(TableControl& t, bool networked, int32_t z, int32_t areaSize) {
  t.netState = std::make_unique<NetState>();
  t.netState->noLocks = t.noLocks;
  t.netState->slotSize = static_cast<int16_t>(z);
  t.netState->areaSize = areaSize;
  t.netState->cacheLocks = networked && !t.noLocks && CacheLocksWanted(t);
  // Every lock of a station reads, and every change writes, the data header
  // and the key headers: on a local disk they are copied through a shared
  // mapping of the head of each file, which is the file for every other
  // station and the tracking program at once, without the system calls.
  // Where the files are not kept mapped, the calls serve as before.
  if (networked && !t.noLocks && !t.netState->cacheLocks) {
    dos::MapFileHead(t.dataFile.handle, DataHeader::kEncodedLength);
    if (t.keyCount > 0)
      dos::MapFileHead(t.indexFile.handle, static_cast<uint32_t>(t.sections[t.keyCount].baseOffset +
                                                                 KeyHeader::kEncodedLength));
  }
}

// Puts back what a failed change left in the dialog file.
bool ReplayLeftJournal(TableControl& t, int32_t areaSize) {
  if (t.dialogGateHeld) {
    // No other station may hold a lock while the journal is put back.
    if (!LockRetrying(t.dialogFile, kAreaOffset, static_cast<uint32_t>(areaSize), RetryCount + 1) ||
        !UnlockOnce(t.dialogFile, kAreaOffset, static_cast<uint32_t>(areaSize))) {
      FailAs(kDosFailure);
      return false;
    }
  }
  return t.readOnly || (ReplayJournal(t) && FlushTableFiles(t));
}

// Lets go of the gate and of a dialog file the table does not keep.
bool LeaveDialogFile(TableControl& t) {
  if (t.dialogGateHeld) {
    if (!UnlockGate(t)) {
      FailAs(kGateUnlockFailed);
      return false;
    }
    t.dialogGateHeld = false;
  }
  if (t.dialogFile.IsOpen() && !t.dialogMayCreate) {
    if (!CloseFile(t.dialogFile)) return false;
    if (!t.readOnly && !DeleteFile(t.dialogFile.path)) return false;
  }
  return true;
}

}  // namespace

bool FinishSharedOpen(TableControl& t) {
  const bool networked = net.type != kSingleUser && t.shared;
  const int32_t z = SlotSize(t);
  const int32_t areaSize = StationArea::SlotsLength(z, net.maxStations);
  auto fail = [&] {
    if (networked && rmError == kDosFailure) FailAs(kOpenBusy);
    t.netState.reset();
    return false;
  };
  DialogState state;
  if (!ReadDialogState(t, z, state)) return fail();
  if (t.shared) StartNetState(t, networked, z, areaSize);
  if (state == DialogState::kJournal) {
    if (!ReplayLeftJournal(t, areaSize)) return fail();
    state = DialogState::kAreaToWrite;
  }
  if (t.shared && state == DialogState::kAreaToWrite && !t.readOnly) {
    if (!RewriteAreaAllOnes(t)) return fail();
    if (t.journal && net.type == kSingleUser && !FlushFile(t.dialogFile, false)) return fail();
  }
  if (!LeaveDialogFile(t)) return fail();
  return true;
}

bool ReleaseForClose(TableControl& t) {
  if (!LocksApply(t)) return true;
  if (!t.netState->writeLocked && !t.netState->readLocked) return true;
  if (!Release(t)) {
    FailAs(kCloseReleaseFailed);
    return false;
  }
  return true;
}

bool FlushShared(TableControl& t) {
  NetState& ns = *t.netState;
  if (!ns.noLocks && !ns.writeLocked) return true;
  if (!Broadcast(t)) return false;
  if (!FlushPagesBehind(t)) return false;
  if (!FlushFile(t.dataFile, SharedOnNetwork(t))) return false;
  if (t.keyCount > 0 && !FlushFile(t.indexFile, SharedOnNetwork(t))) return false;
  if (!FlushFile(t.dialogFile, SharedOnNetwork(t))) return false;
  for (auto& s : t.sections) s.headerWritten = false;
  t.modified = false;
  return true;
}

// ---- Lock operations ---------------------------------------------------------------

void ReadLockTable(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok() || !LocksApply(*handle)) return;
  TableControl& t = *handle;
  NetState& ns = *t.netState;
  if (ns.readLocked) return;
  if (!ns.writeLocked) {
    if (!Acquire(t, false)) {
      if (rmError == kDosFailure) FailAs(kReadLockFailed);
      return;
    }
    ns.readLocked = true;
    return;
  }
  if (!Broadcast(t) || !FlushTableFiles(t)) return;
  if (!UnlockArea(t)) {
    FailAs(kUnlockFailed);
    return;
  }
  if (!LockOwnSlot(t)) {
    bool relocked = LockArea(t);
    FailAs(relocked ? kReadLockFailed : kUnlockFailed);
    return;
  }
  if (!UnlockGate(t)) {
    FailAs(kUnlockFailed);
    return;
  }
  ns.writeLocked = false;
  ns.readLocked = true;
  t.modified = false;
}

void WriteLockTable(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok() || !LocksApply(*handle)) return;
  TableControl& t = *handle;
  NetState& ns = *t.netState;
  if (ns.writeLocked) return;
  if (ns.readLocked) {
    if (!LockGate(t, 1)) {
      FailAs(kTableLocked);
      return;
    }
    if (!UnlockOwnSlot(t)) {
      {
        StatusKeeper keep;
        UnlockGate(t);
      }
      FailAs(kUnlockFailed);
      return;
    }
    if (!LockArea(t)) {
      bool relocked;
      {
        StatusKeeper keep;
        relocked = LockOwnSlot(t);
        UnlockGate(t);
      }
      FailAs(relocked ? kTableLocked : kUnlockFailed);
      return;
    }
    ns.readLocked = false;
  } else {
    if (!TakeGateAndArea(t)) return;
    if (!Acquire(t, true)) {
      ReleaseAreaAndGate(t);
      return;
    }
  }
  if (t.journal) {
    const uint8_t none = 0;
    if (!WriteAt(t.dialogFile, kJournalOffset, &none, 0)) {
      {
        StatusKeeper keep;
        UnlockTableFiles(t);
      }
      ReleaseAreaAndGate(t);
      return;
    }
  }
  ns.writeLocked = true;
  for (auto& s : t.sections) s.headerWritten = false;
}

void ReleaseTable(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok() || !LocksApply(*handle)) return;
  Release(*handle);
}

bool TableIsShared(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  return guard.ok() && handle->netState != nullptr;
}
bool TableIsWriteLocked(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  return guard.ok() && handle->netState && handle->netState->writeLocked;
}
bool TableIsReadLocked(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  return guard.ok() && handle->netState && handle->netState->readLocked;
}

}  // namespace recordmgr
