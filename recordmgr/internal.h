// Inside the record manager: the control records of an open table and the
// steps shared by the table, key and page-buffer code. Not for callers above
// the record manager; they use recordmgr.h.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "recordmgr/format.h"
#include "recordmgr/recordmgr.h"
#include "recordmgr/write_behind.h"

namespace recordmgr {

inline constexpr uint32_t kValidityStamp = 0x11195851;
inline constexpr int kMaxPathDepth = 8;
// DOS paths are cut to 64 characters as DOS would; host paths are kept whole
// (cutting them would name another file).
inline constexpr size_t kDosPathLimit = 64;

// One file of a table. The position is what the engine knows of the DOS file
// pointer, so that a transfer right after another needs no seek; -1 unknown.
struct FileRef {
  platform::dos::Handle handle = platform::dos::kNoHandle;
  std::string path;
  int64_t position = -1;
  bool IsOpen() const { return handle != platform::dos::kNoHandle; }
};

struct PathEntry {
  int32_t page = 0;
  uint8_t slot = 0;
};

// The separators a page reached from its parent must lie between, copied
// out of the pages above it (their bytes may not stay in their buffers).
struct KeyBounds {
  // The separators' bytes are left as they are: only those flagged present
  // are read, and an insertion makes a row of these.
  KeyBounds() {}
  uint8_t low[kMaxItemLength];
  uint8_t high[kMaxItemLength];
  bool hasLow = false;
  bool hasHigh = false;
};

// The leaf the last insertion of a key put its entry into, with its
// separators: an entry that lies between them belongs to that leaf too, so
// keys that come in order (numbers counted up, duplicates of one text) go
// in without the way down. Valid only while no page of the key was split,
// shared or merged since (btree.cc sets it after each insertion and clears
// it at every other change), and while no other station may change the
// table (it is cleared where another station's change is read).
// A lookup between the separators takes the way down from here too.
// UseInsertHints (true) turns them off for the tests that compare.
extern bool UseInsertHints;
struct InsertHint {
  int32_t leaf = 0;  // 0: none
  KeyBounds bounds;
  PathEntry path[kMaxPathDepth];  // the pages above the leaf, root first, with the child taken
  uint8_t depth = 0;
  int32_t node = -1;  // the page buffer the leaf was last found in
};

// Section 0 describes the data file, section k key k.
struct SectionControl {
  int32_t entryCount = 0;  // keys: entries in the index
  int32_t freeHead = -1;   // first record / page of the free chain
  int32_t freeCount = 0;
  int32_t allocated = 0;  // highest record / page number ever allocated
  int32_t unitSize = 0;   // record length / page size
  int32_t root = 0;
  bool duplicates = false;
  uint8_t duplicatesByte = 0;  // as stored, written back unchanged
  uint8_t reservedByte = 0;    // key header byte 21, kept as found
  int32_t rawKeyCount = 0;     // data header: the key count field as stored
  bool headerDirty = false;
  bool headerWritten = false;
  bool reused = false;
  bool resync = true;
  bool positionValid = false;
  uint8_t keyLength = 0;
  int32_t baseOffset = 0;
  PathEntry path[kMaxPathDepth];
  uint8_t depth = 0;
  InsertHint hint;
};

// Multi-user state of a shared table; created by the multi-user open.
struct NetState {
  bool writeLocked = false;
  bool readLocked = false;
  bool temporary = false;       // the current call holds a temporary read lock
  bool noLocks = false;         // every lock operation is a no-op
  bool refreshAll = false;      // the next refresh takes every section as changed
  bool rewritePending = false;  // the station area is rewritten at the next broadcast
  bool cacheLocks = false;      // table locks also lock the data and index files
  bool cacheLocked = false;     // ... and hold those locks now
  int32_t areaSize = 0;         // slot size x (MaxStations + 1)
  int16_t slotSize = 0;         // (key count + 1) div 8 + 1
  // The slots as the write lock found them (and as this station wrote them
  // since): no other station may write them while it is held, so the
  // release need not read them again. Valid only under the write lock.
  std::vector<uint8_t> slots;
  bool slotsKnown = false;
  // The own slot still holds bits that the write acquire took in: the
  // release sets it to zero with the rest of the area.
  bool ownSlotStale = false;
};

// The journal of the change operation that is running (journal mode).
struct JournalState {
  bool active = false;
  int section = 0;         // the section the operation changes
  int16_t undoneCode = 0;  // reported when the operation was undone
  SectionControl image;    // the section's header before the operation
  bool headerLogged = false;
  bool needsFlush = false;  // records written since the dialog file was last flushed
  bool rebuildBefore = false;
  int64_t end = 1;  // where the next record goes
  // An erase writes the free-chain link over the first 4 bytes of its
  // record; the journal holds no data records, so an undo puts them back.
  int32_t erasedRecord = 0;
  uint8_t erasedBytes[4] = {};
  std::vector<std::pair<int, int32_t>> pages;  // (key, page) images written
};

// Entries of keys built in bulk (bulkkeys.cc), gathered while only this
// station may change the table: per key, the entries one after the other as
// text length, text and record number, and where each starts.
struct GatheredKeys {
  uint16_t keys = 0;  // bit k: key k is built in bulk
  bool inserting = false;
  size_t bytes = 0;  // of every key's entries together
  struct Entries {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> starts;
  };
  Entries entries[kMaxKeys + 1];
};

class TableControl {
 public:
  uint32_t stamp = 0;
  FileRef dataFile;
  FileRef indexFile;
  FileRef dialogFile;
  uint8_t keyCount = 0;
  int32_t frameSize = 0;
  int32_t frameCount = 0;
  std::vector<SectionControl> sections;
  bool modified = false;
  bool readOnly = false;
  bool journal = false;
  std::unique_ptr<NetState> netState;
  bool noLocks = false;
  // What the dialog-file steps of the open found, for the steps after the
  // data and index files are open.
  bool dialogGateHeld = false;
  bool dialogMayCreate = false;
  bool dialogCreated = false;
  bool shared = false;
  JournalState jr;
  // Set when a change failed after it may have changed an index page: the
  // index is in doubt, so byte 20 stays 1 on disk until the table is rebuilt.
  bool needsRebuild = false;
  // Set by every step that changes a page or header during one operation.
  bool touched = false;
  std::string scratchKey;  // text buffer for lookups that step internally
  // Buffers this table made dirty since its last flush (may hold buffers
  // saved or reused since).
  std::vector<int32_t> dirtyNodes;
  // Records appended to the data file while this station alone may change
  // the table, gathered in memory and written in one piece (datafile.cc):
  // one piece from the gathering's first offset, its marks the first record
  // and when it was started. That range is read and written here, not in
  // the file, until it is written.
  WriteBehind dataBehind{true};
  // Index pages saved while only this station may change the table: copied
  // here as they were when their buffers were taken for other pages, and
  // written a batch at a time (pagepool.cc). Until a batch is known
  // written, a fetch of one of its pages takes it from here.
  WriteBehind indexBehind{false};
  // Where the index file must end once its frames added while the table was
  // this station's alone are made part of it (FlushTablePages); 0: none.
  int64_t indexEnd = 0;
  int64_t indexAddedFrom = 0;  // where the first of those frames starts
  // A walk's mapping of the index file, pages are copied from (ReadKeysThrough).
  platform::dos::ReadMapping* keyMapping = nullptr;
  GatheredKeys gatheredKeys;
  // Frame 0 of the index file up to the last key header, as read once: the
  // key headers are written together in one transfer, the bytes between
  // them (the unused rest of each header's page) put back as they were.
  std::vector<uint8_t> headerFrame;
};

// ---- Low-level file access (dosfile.cc) ----
// Each sets the status on failure with the mapping of DOS errors to codes.
bool CreateFile(FileRef& f);
// linkIsMissing: a symbolic link at the name is taken for no file, so that
// the file the engine makes in its place replaces the link.
bool OpenFile(FileRef& f, uint8_t mode, bool linkIsMissing = false);
bool CloseFile(FileRef& f);
bool DeleteFile(std::string_view path);
bool ReadAt(FileRef& f, int64_t offset, void* buffer, uint32_t count);
bool WriteAt(FileRef& f, int64_t offset, const void* data, uint32_t count);
bool WriteZeros(FileRef& f, int64_t offset, int64_t count);
bool FlushFile(FileRef& f, bool sharedOnNetwork);
bool FileSize(FileRef& f, int64_t& size);
// Reads up to count bytes; got receives how many there were (a short read
// is no failure here).
bool ReadSome(FileRef& f, int64_t offset, void* buffer, uint32_t count, uint32_t& got);
// Records the call (NoteDosCall) and maps a failure to the status codes (Fail).
bool CheckDosResult(uint16_t function, const platform::dos::Result& r);

// ---- The data file's records (datafile.cc) ----
// What a station holds of appended records at most before they are written:
// no more records than a kill may cost an import (a record or two a line),
// and no more bytes than those records of the widest table (visits of 1536
// bytes). Fewer, larger writes behind cost the host less per byte and wake
// the writer less often; a write done here is cut into DOS transfers.
inline constexpr uint32_t kAppendBufferBytes = 128 * 1536;
inline constexpr int32_t kMaxGatheredRecords = 128;
// A new record at the end of the data file: gathered while the table may be
// changed by this station alone, written at once otherwise.
bool AppendRecord(TableControl& t, int32_t recNo, const void* record);
// Writes the gathered records, after those of the tables opened before
// this one; they stay gathered when the write fails.
bool FlushAppends(TableControl& t);
// Every saved page still behind (pagepool.cc) written, and waited for.
bool FlushPagesBehind(TableControl& t);
// Whether the table is this station's alone, so that its changed pages may
// be written behind (pagepool.cc).
bool PagesMayGoBehind(const TableControl& t);

// Before a page changed at `changedAt` is written: the records it names that
// are not yet in the data file are written first. False when that failed.
bool WriteRecordsNamedBy(TableControl& t, uint64_t changedAt, const PageView& page);
// Bytes of the data file as this station sees them, gathered records
// included.
bool ReadDataBytes(TableControl& t, int64_t offset, void* out, uint32_t count);
bool WriteDataBytes(TableControl& t, int64_t offset, const void* in, uint32_t count);
// Forgets the gathered records (the table is let go).
void DropAppends(TableControl& t);
// Whether the records up to `end` of the data file are in the file, none
// of them gathered or with the writer.
bool RecordsInFile(const TableControl& t, int64_t end);

// ---- Names (names.cc) ----
struct TableNames {
  std::string data;    // NAME.DAT
  std::string index;   // INDEX.IX
  std::string dialog;  // NAME.DIA
};
TableNames DeriveTableNames(std::string_view name);
std::string WithExtension(std::string_view name, std::string_view ext);

// ---- Tables (table.cc) ----
// CreateTable with the changing mark (byte 20) as given: a rebuild makes its
// new table marked, so that no program takes it before it is finished.
void CreateTableFiles(std::string_view name, int32_t recordLength, uint16_t keyCount,
                      const KeyDefs& keyDefs, uint8_t changing);
void CreateMarkedTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                       const KeyDefs& keyDefs);
// A table whose close failed, let go without writing anything more: what
// it holds stays as the disk has it (a rebuild's new table, marked).
void LetGoTable(TableHandle& handle);
// OpenTable for the rebuild's own new table: marked as changing, beside its
// bound save file, not shared.
void OpenTableForRebuild(TableHandle& handle, std::string_view name);
bool BeginChange(TableControl& t);
// Allocates a record (section 0) or page (section k) by the free-chain rules.
// appendOnly: take a new number even when the free chain holds one.
bool AllocateUnit(TableControl& t, int section, int32_t& number, bool appendOnly = false);
// Puts a record or page on its free chain.
bool ReleaseUnit(TableControl& t, int section, int32_t number);
// The on-disk header of a section as its control record holds it.
DataHeader DataHeaderOf(const SectionControl& s, uint8_t changes);
KeyHeader KeyHeaderOf(const SectionControl& s);
// The other way round: a key header read from disk (or a journal) becomes
// the section's state; the key position is lost and the frame count covers
// the key's pages.
void TakeKeyHeader(TableControl& t, SectionControl& s, const KeyHeader& h);
bool WriteDataHeader(TableControl& t, bool clean);
bool WriteKeyHeader(TableControl& t, int key);
bool WriteDirtyKeyHeaders(TableControl& t);
int64_t UnitOffset(const TableControl& t, int section, int32_t number);
bool IsOpenTable(TableControl* t);
// The open tables, in the order they were opened.
const std::vector<std::unique_ptr<TableControl>>& OpenTableList();

// ---- Page buffers (pagepool.cc) ----
// A buffer handed out by the pool; valid until three further pages are
// fetched (the pool never chooses one of the three most recently used
// buffers as a victim). Builds with assertions enabled check that rule at
// every use of a reference and stop the program on a stale one; release
// builds keep no more than the buffer.
class PageRef;
// The buffer itself and the three fetched after it.
inline constexpr int kPageRefWindow = 4;
#ifndef NDEBUG
void CheckPageRef(const PageRef& ref);
#endif
class PageRef {
 public:
  PageRef() = default;
  PageRef(int32_t node, uint8_t* bytes, [[maybe_unused]] uint32_t generation)
      : node_(node), bytes_(bytes) {
#ifndef NDEBUG
    generation_ = generation;
#endif
  }
  int32_t Node() const {
    return node_;
  }
  uint8_t* Bytes() const {
#ifndef NDEBUG
    CheckPageRef(*this);
#endif
    return bytes_;
  }
#ifndef NDEBUG
  // How often the buffer had changed hands when the reference was made.
  uint32_t Generation() const {
    return generation_;
  }
#endif

 private:
  int32_t node_ = -1;
  uint8_t* bytes_ = nullptr;
#ifndef NDEBUG
  uint32_t generation_ = 0;
#endif
};
bool PoolCreate(int32_t heapReserve, uint16_t emsBufferLimit, int32_t& result);
void PoolFree();
bool PoolActive();
bool PoolUsesEms();
int32_t PoolHeapBytesUsed();
// The page found last. Its buffer is the most recently used one, so finding
// it again changes nothing in the ring: the pool clears this whenever the
// ring or the buffer's owner changes.
struct LastPage {
  const TableControl* owner = nullptr;
  int key = 0;
  int32_t page = 0;
  PageRef ref;
};
extern LastPage lastPage;
// Counts the changes of page buffers, so that a buffer tells whether it
// changed since a given moment.
extern uint64_t changeClock;
bool FetchPage(TableControl& t, int key, int32_t page, PageRef& ref);
inline bool GetPage(TableControl& t, int key, int32_t page, PageRef& ref) {
  if (lastPage.page == page && lastPage.owner == &t && lastPage.key == key) {
    ref = lastPage.ref;
    return true;
  }
  return FetchPage(t, key, page, ref);
}
// GetPage for a page last found in buffer `node`: looked up only when it is
// no longer there (`node` then names the buffer it is in now; -1: unknown).
bool FetchPageIn(TableControl& t, int key, int32_t page, int32_t& node, PageRef& ref);
bool NewPage(TableControl& t, int key, int32_t& page, PageRef& ref);
// Journal mode: the before-image of a page about to change (once per
// operation); a no-op outside journal mode.
bool JournalPage(TableControl& t, int key, int32_t page, const PageRef& ref);
void MarkDirty(const PageRef& ref);
bool ReleasePage(TableControl& t, int key, int32_t page);
bool FlushTablePages(TableControl& t, bool detach);
void DropTablePages(TableControl& t);
void DropKeyPages(TableControl& t, int key);

// Pool figures for tests and tools.
struct PoolStats {
  int32_t buffers = 0;
  int32_t emsBuffers = 0;
  int64_t reads = 0;
  int64_t writes = 0;
};
PoolStats GetPoolStats();

// ---- Multi-user and journal steps (multiuser.cc, journal.cc) ----

// The network kind chosen at start: station number, stations, and whether
// the network's critical-error handler is in force.
struct NetConfig {
  uint8_t type = 0;
  int32_t station = 0;
  int32_t maxStations = 0;
  bool networkHandler = false;
};
extern NetConfig net;
bool SetUpNetwork(uint8_t type);  // 10310 when the kind is not available
void EndNetwork();
inline bool SharedOnNetwork(const TableControl& t) {
  return t.netState != nullptr && net.type != kSingleUser;
}

// Guard: the table is shared and does not hold its write lock.
bool NeedsWriteLock(const TableControl& t);
// Guard: a read on a shared table that holds no lock takes a temporary read
// lock for the call (false with the code set when it cannot).
bool TakeTemporaryReadLock(TableControl& t, bool& taken);
void ReleaseTemporaryReadLock(TableControl& t);
// OpenTable: the dialog-file steps before the data file is opened, and the
// station-area steps once the table's files are open.
bool OpenDialogFile(TableControl& t, bool readOnly, bool noLocks, bool journal, bool shared);
bool FinishSharedOpen(TableControl& t);
// CloseTable: a shared table still holding a lock releases it first (10322).
bool ReleaseForClose(TableControl& t);
// FlushTable of a shared table: the broadcast under the write lock.
bool FlushShared(TableControl& t);
// Reads the header of a section again from disk.
bool ReadSectionHeader(TableControl& t, int section);
// Reads again the headers of the keys whose bits are set in a slot: in one
// transfer where they lie within kHeaderSpanLimit of frame 0.
bool ReadKeyHeaders(TableControl& t, const uint8_t* bits);
// Key headers closer together than this go to and come from the file in one
// transfer.
constexpr int64_t kHeaderSpanLimit = 8192;

// Journal mode: a section header's before-image (link -2 when nothing was
// taken from its free chain), the end of a change (journal truncated on
// success, replayed on failure), and the replay of a journal found in the
// dialog file.
bool BeginJournal(TableControl& t, int section, int16_t undoneCode);
bool JournalHeader(TableControl& t, int section, int32_t link);
bool EndJournal(TableControl& t, bool succeeded);
bool ReplayJournal(TableControl& t);
// The undo rule of an import (patientdb/undo.h): the undo data of a record
// reaches its file before the record's change is handed to the table, so
// before it is gathered, before the writer thread gets the piece holding
// it and before an index page naming it is written.
//
// The write-ahead rule: the journal reaches the disk before a page it
// protects is written.
bool JournalWriteAhead(TableControl& t);

// Ends the journal of a change when the operation returns, whatever way.
class JournalScope {
 public:
  JournalScope(TableControl& t, int section, int16_t undoneCode) : table_(t) {
    if (t.journal) BeginJournal(t, section, undoneCode);
  }
  ~JournalScope() {
    if (table_.journal) EndJournal(table_, rmOk);
  }
  JournalScope(const JournalScope&) = delete;
  JournalScope& operator=(const JournalScope&) = delete;

 private:
  TableControl& table_;
};

// ---- The call guard (table.cc) ----
// Every public operation runs inside one: it clears the status, checks that
// the engine is started, the handle valid, the access allowed and the key
// number in range, and on the way out turns a plain DOS failure on a
// read-only table into the retry code. The multi-user steps (write lock
// needed, temporary read lock) hook in here.
enum class Access { kNone, kRead, kWrite };
inline constexpr int kNoKeyNamed = INT32_MIN;

// The record manager's own state, read by the call guard on every call.
struct ManagerState {
  bool started = false;
  bool emsBuffers = false;  // page buffers live in the expanded-memory store
  // Set while a call runs with buffers in the expanded-memory store, to
  // refuse a call made from inside another (a progress routine, say).
  bool callInProgress = false;
  TableControl* recentTable = nullptr;  // the handle last found in the open list
};
extern ManagerState managerState;

class CallGuard {
 public:
  // t may be null for the calls that name no table (create, open, start).
  CallGuard(TableControl* t, bool namesTable, Access access, int keyNr = kNoKeyNamed)
      : table_(nullptr) {
    ClearStatus();
    if (!managerState.started) {
      Fail(kNotStarted);
      return;
    }
    if (managerState.emsBuffers && managerState.callInProgress) {
      Fail(kCallInProgress);
      return;
    }
    if (namesTable) {
      // The open list is asked first: a stale handle is never dereferenced.
      if (t == nullptr || (t != managerState.recentTable && !IsOpenTable(t)) ||
          t->stamp != kValidityStamp) {
        Fail(kInvalidHandle);
        return;
      }
      table_ = t;
      if (access == Access::kWrite && t->netState && NeedsWriteLock(*t)) {
        Fail(kNoWriteLock);
        return;
      }
      if (keyNr != kNoKeyNamed && (keyNr < 1 || keyNr > t->keyCount)) {
        Fail(kBadKeyNumber);
        return;
      }
      if (access == Access::kRead && t->netState && !TakeTemporaryReadLock(*t, temporaryLock_))
        return;
    }
    if (managerState.emsBuffers) {
      managerState.callInProgress = true;
      inProgressSet_ = true;
    }
    passed_ = true;
  }
  ~CallGuard() {
    if (inProgressSet_) managerState.callInProgress = false;
    if (temporaryLock_) ReleaseTemporaryReadLock(*table_);
    // On a read-only or shared table a plain DOS failure may be another
    // station's doing: the caller retries.
    if (table_ && !rmOk && rmError == kDosFailure && (table_->readOnly || table_->netState))
      FailAs(kSharedDosFailure);
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  bool ok() const { return passed_; }

 private:
  TableControl* table_;
  bool passed_ = false;
  bool inProgressSet_ = false;
  bool temporaryLock_ = false;
};

// ---- Keys (btree.cc) ----
// InsertKey past its guard: the entry goes into the index at once.
void InsertEntry(TableControl& t, int keyNr, int32_t recNo, std::string_view key);

// ---- Keys built in bulk (bulkkeys.cc) ----
// The bytes of gathered entries a table holds at most (tests lower it).
extern size_t GatheredKeysLimit;
// Takes the entry when its key is built in bulk and may be now (true: the
// call is done, its outcome in the status).
bool GatherKeyEntry(TableControl& t, int keyNr, int32_t recNo, std::string_view key);
// The gathered entries of one key, or of every key, into the index.
bool InsertGatheredEntries(TableControl& t, int keyNr);
bool InsertAllGathered(TableControl& t);
// A file read front to back a large piece at a time: ReadAt as the one in
// dosfile.cc (kShortRead when the file ends first), one read call per 64 KB.
class FileInPieces {
 public:
  explicit FileInPieces(FileRef& f) : file_(f) {}
  bool ReadAt(int64_t offset, void* out, uint32_t count);

 private:
  FileRef& file_;
  std::vector<uint8_t> piece_;
  int64_t start_ = 0;  // where piece_ starts in the file
};
inline bool KeyHasGathered(const TableControl& t, int keyNr) {
  return !t.gatheredKeys.entries[keyNr].starts.empty();
}
// A call that reads a key or removes from it sees the entries gathered for
// it: they go in first. False when that failed.
inline bool GatheredEntriesIn(TableControl& t, int keyNr) {
  return !KeyHasGathered(t, keyNr) || InsertGatheredEntries(t, keyNr);
}

}  // namespace recordmgr
