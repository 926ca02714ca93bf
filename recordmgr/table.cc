// Tables and the data file: start-up, the call guard, create, open, flush
// and close, the record and page free chains, and the record operations.
#include <algorithm>
#include <memory>
#include <optional>

#include "recordmgr/internal.h"

namespace recordmgr {
namespace dos = platform::dos;

int32_t RetryCount = 40;
int32_t RetryDelayMs = 50;
bool ResyncOnLostPosition = true;
bool UseDosCommit = true;
bool AddEmptyKeys = true;

namespace {

bool exitProcedureInstalled = false;
std::vector<std::unique_ptr<TableControl>> openTables;

void CloseQuietly(FileRef& f) {
  StatusKeeper keep;
  CloseFile(f);
}

void RemoveFromList(TableControl* t) {
  if (managerState.recentTable == t) managerState.recentTable = nullptr;
  auto it = std::find_if(openTables.begin(), openTables.end(),
                         [t](const std::unique_ptr<TableControl>& p) { return p.get() == t; });
  if (it != openTables.end()) openTables.erase(it);
}

void LetGoFiles(TableControl& t) {
  DropTablePages(t);
  DropAppends(t);
  CloseQuietly(t.dialogFile);
  CloseQuietly(t.indexFile);
  CloseQuietly(t.dataFile);
  t.stamp = 0;
}

bool KeyHeaderIsSound(const KeyHeader& h) {
  return h.allocated >= 0 && h.allocated < INT32_MAX && h.root >= 0 && h.root <= h.allocated &&
         h.freeCount >= 0 && h.freeCount <= h.allocated && h.entryCount >= 0;
}

bool DataHeaderIsSound(const DataHeader& h) {
  return h.recordLength >= kMinRecordLength && h.allocated >= 0 && h.allocated < INT32_MAX &&
         h.freeCount >= 0 && h.freeCount <= h.allocated;
}

// A header's counts held to the size of its file: no more records (pages)
// than the file holds, and a free head that agrees with the free count. A
// header that names more lets every later step read zeros as records and
// write far past the end of the file.
bool CountsFitFile(int32_t allocated, int32_t freeHead, int32_t freeCount, int64_t units) {
  if (allocated > units) return false;
  if (freeCount == 0) return freeHead == -1;
  return freeHead >= 1 && freeHead <= allocated;
}

int64_t UnitsInFile(FileRef& f, int64_t unitSize) {
  int64_t size = 0;
  if (unitSize <= 0 || !FileSize(f, size)) return -1;
  return std::max<int64_t>(size / unitSize - 1, 0);
}

}  // namespace

ManagerState managerState;

KeyDefs MakeKeyDefs(std::initializer_list<KeyDef> keys) {
  KeyDefs defs{};
  size_t i = 0;
  for (const KeyDef& k : keys) {
    if (i >= defs.size()) break;
    defs[i] = k.length;
    defs[i + 1] = k.duplicates ? 1 : 0;
    i += 2;
  }
  return defs;
}

// ---- Engine ----------------------------------------------------------------

int32_t StartRecordManager(uint8_t type, int32_t heapReserve, uint16_t emsBufferLimit) {
  ClearStatus();
  if (managerState.started) {
    Fail(kStartedTwice);
    return 0;
  }
  if (!SetUpNetwork(type)) return 0;
  dos::Version v = dos::DosVersion();
  if (v.major < 3 || (v.major == 3 && v.minor < 30)) UseDosCommit = false;
  int32_t result = 0;
  if (!PoolCreate(heapReserve, emsBufferLimit, result)) {
    EndNetwork();
    return 0;
  }
  managerState.started = true;
  managerState.emsBuffers = PoolUsesEms();
  if (!exitProcedureInstalled) {
    exitProcedureInstalled = true;
    dos::AddExitProcedure([] {
      exitProcedureInstalled = false;
      if (managerState.started) CloseAllTables();
    });
  }
  return result;
}

int32_t FreeHeapBytes() {
  return kHostHeapBytes - PoolHeapBytesUsed();
}

bool RecordManagerStarted() {
  return managerState.started;
}

void StopRecordManager() {
  if (!managerState.started) return;
  CloseAllTables();
  // Tables whose close failed are let go without writing.
  for (auto& t : openTables) LetGoFiles(*t);
  openTables.clear();
  PoolFree();
  EndNetwork();
  managerState = ManagerState{};
}

const std::vector<std::unique_ptr<TableControl>>& OpenTableList() {
  return openTables;
}

bool IsOpenTable(TableControl* t) {
  if (!t) return false;
  for (const auto& p : openTables)
    if (p.get() == t) {
      managerState.recentTable = t;
      return true;
    }
  return false;
}

// ---- Call guard --------------------------------------------------------------

// ---- Headers and free chains ---------------------------------------------------

int64_t UnitOffset(const TableControl& t, int section, int32_t number) {
  if (section == 0) return static_cast<int64_t>(number) * t.sections[0].unitSize;
  return IndexPageOffset(number, t.frameSize, t.sections[section].baseOffset);
}

bool BeginChange(TableControl& t) {
  if (t.modified) return true;
  t.modified = true;
  if (t.journal) return true;
  const uint8_t one = 1;
  if (!WriteAt(t.dataFile, DataHeader::kChangesOffset, &one, 1)) {
    t.modified = false;
    return false;
  }
  return true;
}

namespace {

// The index file's next frame, all zeros. Where the file ends before it,
// the file is made longer (a write of no bytes where it is to end, as DOS
// sets a file's size): the frame reads as zeros, and no zeros are written
// into blocks that the frame's pages are written over anyway. While no
// other station may change the table, that is left to the next flush
// (FlushTablePages), once for all the frames added since. Anything the
// file holds there already is written over with zeros.
bool AddFrame(TableControl& t) {
  const int64_t start = IndexPageOffset(t.frameCount + 1, t.frameSize, 0);
  const int64_t end = start + t.frameSize;
  const bool alone = PagesMayGoBehind(t);
  // Right after a frame added so, the file ends before this one too.
  if (alone && t.indexEnd == start) {
    t.indexEnd = end;
    return true;
  }
  int64_t size = 0;
  if (!FileSize(t.indexFile, size)) return false;
  if (size > start) return WriteZeros(t.indexFile, start, t.frameSize);
  if (alone) {
    if (t.indexEnd == 0) t.indexAddedFrom = start;
    t.indexEnd = end;
    return true;
  }
  return WriteAt(t.indexFile, end, nullptr, 0);
}

}  // namespace

bool AllocateUnit(TableControl& t, int section, int32_t& number, bool appendOnly) {
  SectionControl& s = t.sections[section];
  s.headerDirty = true;
  if (s.freeHead == -1 || appendOnly) {
    if (s.allocated >= INT32_MAX - 1) {
      Fail(kTableDamaged);
      return false;
    }
    number = ++s.allocated;
    s.reused = false;
    if (section > 0 && number > t.frameCount) {
      if (!AddFrame(t)) {
        --s.allocated;
        return false;
      }
      ++t.frameCount;
    }
    return true;
  }
  // A chain that goes on after its count is used up loops (or its count lies):
  // taking more would hand out a unit that is in use.
  if (s.freeHead < 1 || s.freeHead > s.allocated || s.freeCount <= 0) {
    Fail(kFreeChainCorrupt);
    return false;
  }
  // A page saved behind may be the one the chain names: on disk first.
  if (section != 0 && !FlushPagesBehind(t)) return false;
  uint8_t link[4];
  const int64_t at = UnitOffset(t, section, s.freeHead);
  if (!(section == 0 ? ReadDataBytes(t, at, link, 4) : ReadAt(t.indexFile, at, link, 4)))
    return false;
  int32_t next = LoadInt32(link);
  if (next == 0 || next > s.allocated || next < -1) {
    Fail(kFreeChainCorrupt);
    return false;
  }
  number = s.freeHead;
  s.freeHead = next;
  --s.freeCount;
  s.reused = true;
  return true;
}

bool ReleaseUnit(TableControl& t, int section, int32_t number) {
  SectionControl& s = t.sections[section];
  s.headerDirty = true;
  // A copy of the page saved behind must not land over its link.
  if (section != 0 && !FlushPagesBehind(t)) return false;
  uint8_t link[4];
  StoreInt32(link, s.freeHead);
  const int64_t at = UnitOffset(t, section, number);
  if (!(section == 0 ? WriteDataBytes(t, at, link, 4) : WriteAt(t.indexFile, at, link, 4)))
    return false;
  s.freeHead = number;
  ++s.freeCount;
  return true;
}

DataHeader DataHeaderOf(const SectionControl& s, uint8_t changes) {
  DataHeader h;
  h.freeHead = s.freeHead;
  h.freeCount = s.freeCount;
  h.allocated = s.allocated;
  h.recordLength = s.unitSize;
  h.keyCount = s.rawKeyCount;
  h.changes = changes;
  return h;
}

void TakeKeyHeader(TableControl& t, SectionControl& s, const KeyHeader& h) {
  s.freeHead = h.freeHead;
  s.freeCount = h.freeCount;
  s.allocated = h.allocated;
  s.root = h.root;
  s.duplicatesByte = h.duplicates;
  s.duplicates = h.duplicates != 0;
  s.entryCount = h.entryCount;
  s.positionValid = false;
  s.depth = 0;
  s.hint.leaf = 0;
  t.frameCount = std::max(t.frameCount, h.allocated);
}

KeyHeader KeyHeaderOf(const SectionControl& s) {
  KeyHeader h;
  h.freeHead = s.freeHead;
  h.freeCount = s.freeCount;
  h.allocated = s.allocated;
  h.pageSize = s.unitSize;
  h.root = s.root;
  h.duplicates = s.duplicatesByte;
  h.reserved = s.reservedByte;
  h.entryCount = s.entryCount;
  return h;
}

bool WriteDataHeader(TableControl& t, bool clean) {
  // The header's record count must never name a record the file lacks.
  if (!FlushAppends(t)) return false;
  SectionControl& s = t.sections[0];
  const DataHeader h = DataHeaderOf(s, clean && !t.needsRebuild ? 0 : 1);
  uint8_t bytes[DataHeader::kEncodedLength];
  h.EncodeTo(bytes);
  if (!WriteAt(t.dataFile, 0, bytes, sizeof bytes)) return false;
  s.headerDirty = false;
  s.headerWritten = true;
  return true;
}

bool WriteKeyHeader(TableControl& t, int key) {
  SectionControl& s = t.sections[key];
  const KeyHeader h = KeyHeaderOf(s);
  uint8_t bytes[KeyHeader::kEncodedLength];
  h.EncodeTo(bytes);
  if (!WriteAt(t.indexFile, s.baseOffset, bytes, sizeof bytes)) return false;
  s.headerDirty = false;
  s.headerWritten = true;
  return true;
}

bool WriteDirtyKeyHeaders(TableControl& t) {
  int first = 0, last = 0;
  for (int k = 1; k <= t.keyCount; ++k) {
    if (!t.sections[k].headerDirty) continue;
    if (first == 0) first = k;
    last = k;
  }
  if (first == 0) return true;
  const int64_t from = t.sections[first].baseOffset;
  const int64_t to = t.sections[last].baseOffset + KeyHeader::kEncodedLength;
  if (first == last ||
      t.sections[t.keyCount].baseOffset + KeyHeader::kEncodedLength > kHeaderSpanLimit) {
    for (int k = first; k <= last; ++k)
      if (t.sections[k].headerDirty && !WriteKeyHeader(t, k)) return false;
    return true;
  }
  // Every header between them is written as this station holds it, which
  // is as the file holds it: the others' changes were read at the lock.
  std::vector<uint8_t>& frame = t.headerFrame;
  if (frame.empty()) {
    frame.resize(
        static_cast<size_t>(t.sections[t.keyCount].baseOffset + KeyHeader::kEncodedLength));
    if (!ReadAt(t.indexFile, 0, frame.data(), static_cast<uint32_t>(frame.size()))) {
      frame.clear();
      return false;
    }
  }
  for (int k = first; k <= last; ++k)
    KeyHeaderOf(t.sections[k]).EncodeTo(frame.data() + t.sections[k].baseOffset);
  if (!WriteAt(t.indexFile, from, frame.data() + from, static_cast<uint32_t>(to - from)))
    return false;
  for (int k = first; k <= last; ++k) {
    SectionControl& s = t.sections[k];
    if (!s.headerDirty) continue;
    s.headerDirty = false;
    s.headerWritten = true;
  }
  return true;
}

// ---- Tables ----------------------------------------------------------------------

void EraseTableFiles(std::string_view name) {
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  TableNames names = DeriveTableNames(name);
  DeleteFile(names.index);
  ClearStatus();
  DeleteFile(names.dialog);
  ClearStatus();
  DeleteFile(names.data);
}

namespace {

// A new table's data file: its header and nothing else.
bool WriteNewDataFile(FileRef& data, int32_t recordLength, uint16_t keyCount, uint8_t changing) {
  DataHeader h;
  h.recordLength = recordLength;
  h.keyCount = keyCount;
  h.changes = changing;
  uint8_t bytes[DataHeader::kEncodedLength];
  h.EncodeTo(bytes);
  return WriteZeros(data, 0, recordLength) && WriteAt(data, 0, bytes, sizeof bytes) &&
         CloseFile(data);
}

// A new table's index file: one empty header frame per key.
bool WriteNewIndexFile(FileRef& index, uint16_t keyCount, const KeyDefs& keyDefs) {
  KeyHeader headers[kMaxKeys];
  int32_t base[kMaxKeys];
  int32_t frameSize = 0;
  for (int k = 0; k < keyCount; ++k) {
    int length = keyDefs[2 * k];
    if (length < 1 || length > kMaxKeyLength) {
      Fail(kBadKeyLength);
      return false;
    }
    headers[k].pageSize = PageSizeFor(length);
    headers[k].duplicates = keyDefs[2 * k + 1];
    base[k] = frameSize;
    frameSize += headers[k].pageSize;
  }
  if (!WriteZeros(index, 0, frameSize)) return false;
  for (int k = 0; k < keyCount; ++k) {
    uint8_t kb[KeyHeader::kEncodedLength];
    headers[k].EncodeTo(kb);
    if (!WriteAt(index, base[k], kb, sizeof kb)) return false;
  }
  return CloseFile(index);
}

}  // namespace

void CreateTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                 const KeyDefs& keyDefs) {
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  CreateTableFiles(name, recordLength, keyCount, keyDefs, 0);
}

void CreateMarkedTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                       const KeyDefs& keyDefs) {
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  CreateTableFiles(name, recordLength, keyCount, keyDefs, 1);
}

void CreateTableFiles(std::string_view name, int32_t recordLength, uint16_t keyCount,
                      const KeyDefs& keyDefs, uint8_t changing) {
  int16_t code = 0;
  if (recordLength < kMinRecordLength) code = kRecordLengthTooSmall;
  if (keyCount > kMaxKeys) code = kTooManyKeys;
  if (code != 0) {
    Fail(code);
    return;
  }
  TableNames names = DeriveTableNames(name);
  DeleteFile(names.index);
  DeleteFile(names.dialog);
  DeleteFile(names.data);
  ClearStatus();

  FileRef data;
  data.path = names.data;
  FileRef index;
  index.path = names.index;
  bool indexCreated = false;
  auto undo = [&] {
    StatusKeeper keep;
    CloseFile(index);
    CloseFile(data);
    if (indexCreated) DeleteFile(index.path);
    DeleteFile(data.path);
  };
  if (!CreateFile(data)) return;
  if (!WriteNewDataFile(data, recordLength, keyCount, changing)) return undo();
  if (keyCount == 0) return;
  if (!CreateFile(index)) return undo();
  indexCreated = true;
  if (!WriteNewIndexFile(index, keyCount, keyDefs)) undo();
}

namespace {

// The steps of opening a table, in order; each returns the code to fail
// with (0: the status already set, or none when `ok` is true).
struct OpenStep {
  bool ok = true;
  int16_t code = 0;
  static OpenStep Failed(int16_t code = 0) { return {false, code}; }
};

// A file of the table that is a link is refused: a change through it
// would land outside the data directory, and a rebuild would replace the
// link by a file, leaving the copy it pointed at behind.
OpenStep RefuseLinkedFiles(std::string_view name) {
  if (!LinkedTableFile(name).empty()) return OpenStep::Failed(kFileIsLink);
  // A rebuild that stopped: the table beside its save file is incomplete.
  if (!BoundSaveFile(name).empty()) return OpenStep::Failed(kRebuildUnfinished);
  return {};
}

OpenStep ReadDataHeader(TableControl& t, uint8_t mode, DataHeader& h) {
  if (!OpenFile(t.dataFile, mode)) return OpenStep::Failed();
  uint8_t bytes[DataHeader::kEncodedLength];
  if (!ReadAt(t.dataFile, 0, bytes, sizeof bytes)) return OpenStep::Failed();
  h.DecodeFrom(bytes);
  const int keyCount = h.keyCount & 0xFF;
  if (keyCount > kMaxKeys) return OpenStep::Failed(kHeaderTooManyKeys);
  if (!DataHeaderIsSound(h)) return OpenStep::Failed(kTableDamaged);
  const int64_t records = UnitsInFile(t.dataFile, h.recordLength);
  if (records < 0) return OpenStep::Failed();
  // The header takes the first record's room: a file shorter than that
  // names a record length it cannot hold.
  int64_t dataBytes = 0;
  if (!FileSize(t.dataFile, dataBytes)) return OpenStep::Failed();
  if (dataBytes < h.recordLength) return OpenStep::Failed(kTableDamaged);
  if (!CountsFitFile(h.allocated, h.freeHead, h.freeCount, records))
    return OpenStep::Failed(kTableDamaged);
  t.keyCount = static_cast<uint8_t>(keyCount);
  t.sections.resize(keyCount + 1);
  SectionControl& s0 = t.sections[0];
  s0.freeHead = h.freeHead;
  s0.freeCount = h.freeCount;
  s0.allocated = h.allocated;
  s0.unitSize = h.recordLength;
  s0.rawKeyCount = h.keyCount;
  return {};
}

OpenStep ReadKeyHeaderAt(TableControl& t, int k, int32_t base) {
  uint8_t kb[KeyHeader::kEncodedLength];
  if (!ReadAt(t.indexFile, base, kb, sizeof kb)) return OpenStep::Failed();
  KeyHeader kh;
  kh.DecodeFrom(kb);
  if (kh.pageSize < kPageHeaderLength || (kh.pageSize - kPageHeaderLength) % kMaxItems != 0)
    return OpenStep::Failed(kHeaderBadPageSize);
  const int length = (kh.pageSize - kPageHeaderLength) / kMaxItems - kItemFixedLength;
  if (length < 1 || length > kMaxKeyLength) return OpenStep::Failed(kHeaderBadKeyLength);
  if (!KeyHeaderIsSound(kh)) return OpenStep::Failed(kTableDamaged);
  SectionControl& s = t.sections[k];
  TakeKeyHeader(t, s, kh);
  s.unitSize = kh.pageSize;
  s.reservedByte = kh.reserved;
  s.keyLength = static_cast<uint8_t>(length);
  s.baseOffset = base;
  s.resync = ResyncOnLostPosition;
  return {};
}

OpenStep ReadIndexHeaders(TableControl& t, uint8_t mode) {
  if (t.keyCount == 0) return {};
  if (!OpenFile(t.indexFile, mode))
    return OpenStep::Failed(
        rmError == kDosTooManyFiles || rmError == kCriticalError ? 0 : kTableDamaged);
  int32_t base = 0;
  for (int k = 1; k <= t.keyCount; ++k) {
    if (OpenStep step = ReadKeyHeaderAt(t, k, base); !step.ok) return step;
    base += t.sections[k].unitSize;
  }
  t.frameSize = base;
  const int64_t frames = UnitsInFile(t.indexFile, base);
  if (frames < 0) return OpenStep::Failed();
  for (int k = 1; k <= t.keyCount; ++k) {
    const SectionControl& s = t.sections[k];
    if (!CountsFitFile(s.allocated, s.freeHead, s.freeCount, frames))
      return OpenStep::Failed(kTableDamaged);
  }
  return {};
}

void OpenTableFiles(TableHandle& handle, std::string_view name, bool readOnly, bool noLocks,
                    bool journal, bool shared, bool forRebuild) {
  if (noLocks) readOnly = true;
  if (readOnly) journal = false;
  TableNames names = DeriveTableNames(name);
  auto t = std::make_unique<TableControl>();
  t->readOnly = readOnly;
  t->noLocks = noLocks;
  t->dataFile.path = names.data;
  t->indexFile.path = names.index;
  t->dialogFile.path = names.dialog;
  t->shared = shared;
  auto fail = [&](int16_t code) {
    if (code != 0) FailAs(code);
    CloseQuietly(t->dialogFile);
    CloseQuietly(t->indexFile);
    CloseQuietly(t->dataFile);
  };
  if (!forRebuild) {
    if (OpenStep step = RefuseLinkedFiles(name); !step.ok) return fail(step.code);
  }
  if (!OpenDialogFile(*t, readOnly, noLocks, journal, shared)) return fail(0);
  uint8_t mode = readOnly ? dos::kAccessRead : dos::kAccessReadWrite;
  if (shared && net.type != kSingleUser) mode |= dos::kShareDenyNone;
  DataHeader h;
  if (OpenStep step = ReadDataHeader(*t, mode, h); !step.ok) return fail(step.code);
  if (OpenStep step = ReadIndexHeaders(*t, mode); !step.ok) return fail(step.code);
  // Left with changes in progress: the index may not match the data. The
  // rebuild opens its own new table so, and keeps it so to its end.
  if (h.changes != 0 && !forRebuild) return fail(kTableDamaged);
  if (!FinishSharedOpen(*t)) return fail(0);
  t->modified = false;
  t->stamp = kValidityStamp;
  handle = t.get();
  openTables.push_back(std::move(t));
}

}  // namespace

std::string LinkedTableFile(std::string_view name) {
  const TableNames names = DeriveTableNames(name);
  const std::string save = WithExtension(names.data, "SAV");
  for (const std::string* path : {&names.data, &names.index, &names.dialog, &save})
    if (dos::IsLink(*path)) return *path;
  return {};
}

void OpenTable(TableHandle& handle, std::string_view name, bool readOnly, bool noLocks,
               bool journal, bool shared) {
  handle = nullptr;
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  OpenTableFiles(handle, name, readOnly, noLocks, journal, shared, false);
}

void OpenTableForRebuild(TableHandle& handle, std::string_view name) {
  handle = nullptr;
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  OpenTableFiles(handle, name, false, false, false, false, true);
}

void FlushTable(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  if (!InsertAllGathered(t)) return;
  if (!t.modified || t.journal) return;
  if (t.netState) {
    FlushShared(t);
    return;
  }
  if (t.keyCount > 0 && (!FlushTablePages(t, false) || !WriteDirtyKeyHeaders(t))) return;
  if (!WriteDataHeader(t, true)) return;
  if (!FlushFile(t.dataFile, false)) return;
  if (t.keyCount > 0 && !FlushFile(t.indexFile, false)) return;
  t.modified = false;
}

void CloseTable(TableHandle& handle) {
  CallGuard guard(nullptr, false, Access::kNone);
  if (!guard.ok()) return;
  if (!IsOpenTable(handle)) {
    Fail(kNotAnOpenTable);
    return;
  }
  TableControl& t = *handle;
  // Entries gathered for a key built in bulk go in before anything is let go.
  if (!InsertAllGathered(t)) return;
  if (!ReleaseForClose(t)) return;
  if (!t.journal && !t.readOnly && !SharedOnNetwork(t)) {
    if (t.keyCount > 0 && (!FlushTablePages(t, true) || !WriteDirtyKeyHeaders(t))) return;
    if (!WriteDataHeader(t, true)) return;
  }
  if (!FlushAppends(t)) return;
  DropAppends(t);
  bool ok = true;
  if (t.dialogFile.IsOpen()) ok = CloseFile(t.dialogFile) && ok;
  DropTablePages(t);
  if (t.indexFile.IsOpen()) ok = CloseFile(t.indexFile) && ok;
  ok = CloseFile(t.dataFile) && ok;
  t.stamp = 0;
  RemoveFromList(&t);
  handle = nullptr;
  if (!ok) FailAs(kCloseFailed);
}

void LetGoTable(TableHandle& handle) {
  if (!IsOpenTable(handle)) return;
  LetGoFiles(*handle);
  RemoveFromList(handle);
  handle = nullptr;
}

void CloseAllTables() {
  ClearStatus();
  if (!managerState.started) return;
  std::vector<TableControl*> list;
  for (auto& p : openTables) list.push_back(p.get());
  // The first close that fails is the outcome, with its DOS error.
  std::optional<StatusKeeper> firstFailure;
  for (TableControl* t : list) {
    TableHandle h = t;
    CloseTable(h);
    if (!rmOk && !firstFailure) firstFailure.emplace();
  }
  ClearStatus();
  if (firstFailure) firstFailure->Restore();
}

std::string TableDataPath(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return {};
  return handle->dataFile.path;
}

// ---- Records ---------------------------------------------------------------------

void InsertRecord(TableHandle handle, int32_t& recNo, const void* buffer) {
  CallGuard guard(handle, true, Access::kWrite);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  if (!BeginChange(t)) return;
  JournalScope journal(t, 0, kInsertRecordUndone);
  SectionControl& s = t.sections[0];
  int32_t n;
  if (!AllocateUnit(t, 0, n)) return;
  // A reused record's link is overwritten by the record: its image must be
  // on disk first.
  if (t.journal && (!JournalHeader(t, 0, s.reused ? s.freeHead : -2) || !JournalWriteAhead(t)))
    return;
  const bool written =
      s.reused ? WriteDataBytes(t, UnitOffset(t, 0, n), buffer, static_cast<uint32_t>(s.unitSize))
               : AppendRecord(t, n, buffer);
  if (!written) {
    if (s.reused) {
      // Back on the chain; a partial write may have hit the link, so it is
      // written again.
      int32_t link = s.freeHead;
      s.freeHead = n;
      ++s.freeCount;
      StatusKeeper keep;
      uint8_t bytes[4];
      StoreInt32(bytes, link);
      if (!WriteDataBytes(t, UnitOffset(t, 0, n), bytes, 4)) t.needsRebuild = true;
    } else {
      --s.allocated;
    }
    return;
  }
  recNo = n;
}

void EraseRecord(TableHandle handle, int32_t recNo) {
  CallGuard guard(handle, true, Access::kWrite);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  if (recNo == 0) {
    Fail(kEraseRecordZero);
    return;
  }
  if (!BeginChange(t)) return;
  JournalScope journal(t, 0, kEraseRecordUndone);
  // An erase takes nothing from the chain: its image always carries -2.
  // The reused flag of the last allocation would name the current free head,
  // and replaying that would link the head to itself.
  if (t.journal) {
    if (!JournalHeader(t, 0, -2) || !JournalWriteAhead(t)) return;
    if (!ReadDataBytes(t, UnitOffset(t, 0, recNo), t.jr.erasedBytes, 4)) return;
    t.jr.erasedRecord = recNo;
  }
  ReleaseUnit(t, 0, recNo);
}

void ReadRecord(TableHandle handle, int32_t recNo, void* buffer, bool noLockNeeded) {
  CallGuard guard(handle, true, noLockNeeded ? Access::kNone : Access::kRead);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  ReadDataBytes(t, UnitOffset(t, 0, recNo), buffer, static_cast<uint32_t>(t.sections[0].unitSize));
}

void WriteRecord(TableHandle handle, int32_t recNo, const void* buffer, bool noLockNeeded) {
  CallGuard guard(handle, true, noLockNeeded ? Access::kNone : Access::kWrite);
  if (!guard.ok()) return;
  TableControl& t = *handle;
  if (recNo == 0) {
    Fail(kWriteRecordZero);
    return;
  }
  if (!WriteDataBytes(t, UnitOffset(t, 0, recNo), buffer,
                      static_cast<uint32_t>(t.sections[0].unitSize)))
    return;
  if (t.journal && !SharedOnNetwork(t)) FlushFile(t.dataFile, false);
}

bool RecordOnDisk(TableHandle t, int32_t recNo, platform::dos::Handle& file, int64_t& offset) {
  if (t == nullptr || !IsOpenTable(t) || t->stamp != kValidityStamp) return false;
  if (t->netState && !t->netState->writeLocked && !t->netState->readLocked) return false;
  if (recNo < 1 || recNo > t->sections[0].allocated || !t->dataFile.IsOpen()) return false;
  offset = UnitOffset(*t, 0, recNo);
  if (!RecordsInFile(*t, offset + t->sections[0].unitSize)) return false;
  file = t->dataFile.handle;
  return true;
}

bool KeysOnDisk(TableHandle t, platform::dos::Handle& file) {
  if (t == nullptr || !IsOpenTable(t) || t->stamp != kValidityStamp) return false;
  if (t->netState && !t->netState->writeLocked && !t->netState->readLocked) return false;
  if (!t->indexFile.IsOpen()) return false;
  file = t->indexFile.handle;
  return true;
}

bool ReadKeysThrough(TableHandle t, platform::dos::ReadMapping* mapping) {
  if (t == nullptr || !IsOpenTable(t) || t->stamp != kValidityStamp) return false;
  if (mapping == nullptr) {
    t->keyMapping = nullptr;
    return true;
  }
  platform::dos::Handle file = platform::dos::kNoHandle;
  if (!KeysOnDisk(t, file)) return false;
  t->keyMapping = mapping;
  return true;
}

int32_t LiveRecordCount(TableHandle handle) {
  CallGuard guard(handle, true, Access::kRead);
  if (!guard.ok()) return 0;
  return handle->sections[0].allocated - handle->sections[0].freeCount;
}

int32_t TableRecordLength(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return 0;
  return handle->sections[0].unitSize;
}

uint8_t TableKeyCount(TableHandle handle) {
  CallGuard guard(handle, true, Access::kNone);
  if (!guard.ok()) return 0;
  return handle->keyCount;
}

void WaitMilliseconds(int32_t ms) {
  ClearStatus();
  dos::WaitMilliseconds(ms);
}

}  // namespace recordmgr
