// The record manager: tables of fixed-length records with up to ten B-tree
// keys, kept in a data file (.DAT), an index file (.IX) and a dialog file
// (.DIA) per table, with index pages cached in a pool of page buffers shared
// by all open tables.
//
// Every operation reports through the status pair of status.h (`rmOk`,
// `rmError`, plus `rmDosError` and `rmDosFunction` for DOS failures); none
// throws. The files are shared byte for byte with the tracking program.
//
// Names: "DATA;INDEX" gives DATA.DAT, DATA.DIA and INDEX.IX; spaces are
// removed; without ";" both parts are the whole name. An existing extension
// is replaced. DOS paths and host paths both work (platform/dos).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "recordmgr/format.h"  // kMaxKeyLength
#include "recordmgr/status.h"

namespace platform::dos {
class ReadMapping;
}

namespace recordmgr {

// ---- Tunables (program constants; tests and tools may change them) ---------

extern int32_t RetryCount;         // lock retries (40)
extern int32_t RetryDelayMs;       // wait between lock retries (50)
extern bool ResyncOnLostPosition;  // steps resynchronise from the caller's key (true)
extern bool UseDosCommit;          // flush with DOS commit 68h (true)
extern bool AddEmptyKeys;          // rebuild enters empty key texts (true)
// New records gathered and written in large pieces while only this station
// may change the table (true).
extern bool GatherAppends;
// Gathered records, and index pages saved to free their buffers, written by
// a thread of their own while the program goes on, and waited for where
// they must be on disk (true).
extern bool WriteAppendsBehind;

inline constexpr int kMaxKeys = 10;
inline constexpr int32_t kMinRecordLength = 21;

// ---- Engine ----------------------------------------------------------------

// Starts the engine and builds the page-buffer pool. NetType 0 is the single
// user kind (no locks); kinds 1..8 lock byte ranges of the dialog files
// through the DOS layer, between processes and across network file systems
// that forward byte-range locks. Station numbers: kind 2 the preset number
// (SetStationNumber), kinds 3 and 6 the trailing digits of the machine name
// (plus 1 for kind 6), kinds 1, 4, 5, 7 and 8 the setting VESTRA_STATION;
// a number outside 1..100, or none, fails the start with 10310. Result: low word = page buffers
// from the heap, high word = the buffers of the expanded-memory store (here ordinary memory too).
// Bit 30 of HeapReserve limits heap buffers to a total of 8. Fails with 10000 when fewer than 8
// buffers are available, 10450 when already started. Installs `CloseAllTables` on the program's
// exit chain.
int32_t StartRecordManager(uint8_t netType, int32_t heapReserve, uint16_t emsBufferLimit);

// The network kinds of StartRecordManager, named after where each finds the
// station number; every kind but kSingleUser locks byte ranges of the dialog
// files.
enum NetworkKind : uint8_t {
  kSingleUser = 0,          // one station: no station number, no locks
  kServerStation = 1,       // the file server's station call; its own lock calls
  kPresetStation = 2,       // the number set with SetStationNumber
  kMachineNameStation = 3,  // the trailing digits of the machine name
  kStationCall = 4,         // the station call of kind 1, with the DOS locks
  kInterrupt38Station = 5,  // interrupt 38h
  kMachineNamePlusOne = 6,  // as kind 3, plus 1
  kInterrupt7FStation = 7,  // interrupt 7Fh
  kInterrupt15Station = 8,  // interrupt 15h, after the multiplex checks
};

// The station number kind 2 uses; set before StartRecordManager (the /W-
// value of the database start-up). StationNumber is the running engine's
// station (0 for kind 0), or the preset one while the engine is stopped.
void SetStationNumber(int32_t station);
int32_t StationNumber();
int32_t MaxStations();  // 0 for kind 0, otherwise 100
// Shared tables lock their data and index files too, with every table lock,
// also on local file systems (false: only on network file systems, or when
// the setting VESTRA_CACHE_LOCKS is "always").
extern bool CacheLocksEverywhere;

// Free heap as the pool measures it on the host. The host has no 640 KB
// heap to run short of, so the pool counts against a fixed budget: the free
// heap is kHostHeapBytes minus what the pool holds (3180 bytes per heap
// buffer and 25 per ring node, the expanded-memory store's buffers counting
// only their node). The heap reserve is the part of that budget the pool
// must leave alone; a reserve of 0 gives the largest pool, kMaxPageBuffers
// buffers.
int32_t FreeHeapBytes();
inline constexpr int32_t kHostHeapBytes = 32 * 1024 * 1024;
inline constexpr int32_t kMaxPageBuffers = 10000;
inline constexpr int32_t kPageBufferBytes = 3180;
// What one ring node costs on the heap, as the DOS program counted it.
inline constexpr int32_t kBufferNodeBytes = 25;

// Closes every open table and frees the pool, so that the engine can be
// started again (tests, tools). Not part of the DOS program's life cycle.
void StopRecordManager();
bool RecordManagerStarted();

// ---- Tables ----------------------------------------------------------------

class TableControl;
using TableHandle = TableControl*;

// KeyDefs: for key k (1..10) the pair at 2(k-1): key length 1..42, and a
// duplicates flag (nonzero = equal key texts allowed).
using KeyDefs = std::array<uint8_t, 20>;
struct KeyDef {
  uint8_t length;
  bool duplicates;
};
KeyDefs MakeKeyDefs(std::initializer_list<KeyDef> keys);

// Creates the data file (and the index file when KeyCount > 0), erasing any
// old files of the name first; the table is not left open. 10020, 10050,
// 10055 (then no file is left behind).
void CreateTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                 const KeyDefs& keyDefs);

// Opens a table; t receives the handle (nil on failure). NoLocks implies
// ReadOnly; ReadOnly forces Journal off. 10010 when the table was not closed
// properly or its index cannot be opened or is damaged; 10060, 10120, 10121.
// Shared gives the table its station area in the dialog file: every change
// then needs the write lock (10398), and reads take a temporary read lock
// when no lock is held. Journal keeps before-images in the dialog file so
// that a failed change is undone (10001..10004). A journal found in the
// dialog file is replayed whatever the opener's mode (10430 when ReadOnly).
void OpenTable(TableHandle& t, std::string_view name, bool readOnly, bool noLocks, bool journal,
               bool shared);
// The same for this station alone: read and write, locks kept, no journal,
// not shared (the way tools and tests open a table they own).
inline void OpenTable(TableHandle& t, std::string_view name) {
  OpenTable(t, name, false, false, false, false);
}

// Writes pending changes, closes the files, t := nil. 10080 for a handle that
// is not an open table; a failed write keeps the table open.
void CloseTable(TableHandle& t);
// Closes every open table, continuing after failures; the first code stays.
void CloseAllTables();
// Writes pending changes to disk; the table is clean afterwards.
void FlushTable(TableHandle t);
// Path of the data file (at most 64 characters); empty when the call fails.
std::string TableDataPath(TableHandle t);
// The data file a table name stands for ("DATA;INDEX" gives DATA.DAT), by
// the same rule OpenTable and CreateTable follow; the table need not exist.
std::string TableDataFileName(std::string_view name);
// Deletes the index, dialog and data files of a name; the result is that of
// deleting the data file (9903 when it did not exist).
void EraseTableFiles(std::string_view name);

// ---- Records ---------------------------------------------------------------
// A record is TableRecordLength bytes; its first 4 bytes belong to the record
// manager and are 0 in a live record. The length comes from the data file's
// header: a caller whose buffers follow its own record layout compares the
// two after OpenTable, since every transfer moves that many bytes.

// Stores a new record (reusing the last erased one first); recNo receives it.
void InsertRecord(TableHandle t, int32_t& recNo, const void* buffer);
// Puts the record on the free chain (its first 4 bytes become the link).
void EraseRecord(TableHandle t, int32_t recNo);
void ReadRecord(TableHandle t, int32_t recNo, void* buffer, bool noLockNeeded = false);
void WriteRecord(TableHandle t, int32_t recNo, const void* buffer, bool noLockNeeded = false);
int32_t LiveRecordCount(TableHandle t);  // allocated minus free count
int32_t TableRecordLength(TableHandle t);
// The first of the new records still gathered in memory, not yet written to
// the data file (it and every later record number); 0 when none are. Leaves
// the status as it was: a caller asks after a failure.
int32_t FirstUnwrittenRecord(TableHandle t);
// Whether a write done behind for the table failed and was reported, and
// nothing was handed to the writer since: a failure met by the last call
// is that earlier write's, not the call's own.
bool WriteBehindFailed(TableHandle t);
// Puts what the table's files hold on the disk (the host's commit of the
// data, index and dialog files), after what is gathered or behind is
// written: what a power loss would otherwise take along. Sets the status.
void SyncTable(TableHandle t);
uint8_t TableKeyCount(TableHandle t);
// Where record recNo lies in the data file, for a caller that reads it by
// other means (ahead of time, on another thread) and can vouch that nobody
// changes it before it is used: the data file's DOS handle, the offset and
// TableRecordLength bytes. False when the record must be read with
// ReadRecord: no such record, the record still gathered in memory, or a
// shared table that this station holds no lock on. Leaves the status as
// it was.
bool RecordOnDisk(TableHandle t, int32_t recNo, platform::dos::Handle& file, int64_t& offset);
// The key file's DOS handle, for a caller that will walk the keys of a
// table it holds and wants the host told so ahead; false as RecordOnDisk.
bool KeysOnDisk(TableHandle t, platform::dos::Handle& file);
// For such a caller: the key pages the table fetches from its key file
// (that of KeysOnDisk) are copied out of `mapping` where it holds them, not
// read, until it is called again with null; false as KeysOnDisk. A page the
// mapping does not give is read as before, which reports any failure.
bool ReadKeysThrough(TableHandle t, platform::dos::ReadMapping* mapping);

void WaitMilliseconds(int32_t ms);

// ---- Keys ------------------------------------------------------------------
// Key numbers are 1..TableKeyCount (10164 otherwise). Texts longer than 42
// bytes are cut to 42; they compare as unsigned bytes, a shorter text before
// a longer one with the same start; with duplicates, equal texts are ordered
// by record number. Every key keeps a current position for the steps.

// 10125 when the text is longer than the key length; 10230 when present.
void InsertKey(TableHandle t, int keyNr, int32_t recNo, std::string_view key);
// 10220 when absent. Without duplicates the record number is not compared.
void RemoveKey(TableHandle t, int keyNr, int32_t recNo, std::string_view key);
// Exact text; with duplicates the lowest record number with that text. 10200.
void LocateKey(TableHandle t, int keyNr, int32_t& recNo, std::string_view key);
// First entry >= key; recNo and key receive it. 10210.
void LocateKeyAtOrAfter(TableHandle t, int keyNr, int32_t& recNo, std::string& key);
// Next / previous entry. 10250 at the end, 10260 at the start (the next step
// starts over); without a valid position the step resynchronises from the
// given (key, recNo), or fails with 10255 / 10265 when resync is off.
void StepKeyForward(TableHandle t, int keyNr, int32_t& recNo, std::string& key);
void StepKeyBackward(TableHandle t, int keyNr, int32_t& recNo, std::string& key);
// The next forward step returns the first entry, the next backward step the last.
void RewindKey(TableHandle t, int keyNr);

// Keys built in bulk. While this station alone may change the table (it
// holds the write lock, or the table is not shared), the new entries of a
// key marked here are gathered in memory instead of being inserted one by
// one, and go into the index in key order: when the gathered entries reach
// a bound (so memory stays flat however many records a run adds), before
// the key is read or an entry of it removed, and before the table is
// flushed, released or closed, so no other station or program ever sees
// the index without them. The index holds the same entries in the same
// order as when they were inserted one by one. Only keys that allow
// duplicates are gathered (a duplicate must fail at its insertion), and
// none in journal mode (each change is undone on its own there). A failure
// to put them into the index fails that call with its cause, keeps the
// entries not yet inserted, and leaves the table marked as being changed.
void BuildKeyInBulk(TableHandle t, int keyNr, bool on);
// Puts every gathered entry of the table into the index now.
void InsertGatheredKeys(TableHandle t);

// Figures of a key, for tools and tests.
int32_t KeyEntryCount(TableHandle t, int keyNr);
int KeyLength(TableHandle t, int keyNr);
bool KeyAllowsDuplicates(TableHandle t, int keyNr);

// ---- Multi-user ----------------------------------------------------------
// Locks of a shared table: a read lock (shared with other readers) for reading
// cached index pages, a write lock (exclusive) for every change; each turns
// into the other. Taking a lock drops what other stations changed since; the
// release of a write lock writes the changes and tells the other stations.
// 10330 another station holds the table, 10332 no read lock, 10340 an unlock
// failed. Tables without Shared, or opened with NoLocks: no-ops.

void ReadLockTable(TableHandle t);
void WriteLockTable(TableHandle t);
void ReleaseTable(TableHandle t);
bool TableIsShared(TableHandle t);
bool TableIsWriteLocked(TableHandle t);
bool TableIsReadLocked(TableHandle t);

// ---- Rebuild and restructure ---------------------------------------------
// Name: "DATA;INDEX;SAVE" (SAVE defaults to DATA): DATA.DAT becomes SAVE.SAV
// (copied when a rename cannot reach it, e.g. on another drive), a new table
// is created, every record accepted by Convert is inserted, and the keys are
// built anew through BuildKey. A record whose key text would be a duplicate
// in a key without duplicates is dropped and logged in DATA.MSG. A run
// stopped half-way is resumed by running it again (SAVE.SAV is the source).
// The table must not be open anywhere. 10410 no data and no save file, 10411
// / 10420 no memory, 10412 a record length of 65536 or more (nothing
// touched), 10460 stopped by the progress routine, 9500 + DOS error for the
// log.

// The key text of key keyNr (1..) for a record; cut to 42 bytes.
using BuildKeyRoutine = std::function<std::string(const uint8_t* record, uint16_t keyNr)>;
// Builds a new record from an old one; false drops the record.
using ConvertRoutine =
    std::function<bool(const uint8_t* oldRecord, uint8_t* newRecord, uint16_t oldLength)>;
// Called after each record of the copy (keyNr 0), and after each record the
// copy accepted once for each of its keys (keyNr 1..): the key texts are
// taken as the record is copied. Clearing rmOk stops the operation with
// 10460.
using ProgressRoutine = std::function<void(uint16_t keyNr, int32_t position, int32_t accepted,
                                           const uint8_t* record, uint16_t length)>;
// The engine-wide progress hook; an empty routine removes it.
void SetProgressRoutine(ProgressRoutine progress);

void RestructureTable(std::string_view name, int32_t newRecordLength, uint16_t keyCount,
                      const KeyDefs& keyDefs, int32_t oldRecordLength,
                      const BuildKeyRoutine& buildKey, const ConvertRoutine& convert);
// When a save file and a data file are both there, the save file is taken
// as the source only once it is known to be a data file of this layout
// (10415 otherwise, nothing changed), and the data file is first kept
// aside under a free name (DATA.D01, DATA.D02, ...): a stray or older save
// file never costs the data. KeptDataFile gives that name after the call
// (empty when nothing was kept aside).
//
// Before anything is touched the disk must have room for the new table
// (RebuildRoomNeeded); otherwise 10075 and nothing changed.
std::string KeptDataFile();

// The side file that binds a rebuild's save file to its table (DATA.RBD),
// written before the data file moves and removed once the new table is
// sound. While it and the save file it names are there, OpenTable refuses
// the table (10416), and only such a save file is a rebuild's source: any
// other save file fails the rebuild with 10417, nothing changed.
std::string RebuildMarkPath(std::string_view dataFile);
// The save file bound to the table `name` ("DATA;INDEX"), empty when none is.
std::string BoundSaveFile(std::string_view name);
// The first file of the table (data, index, dialog, save) that is a
// symbolic link; empty when none is. OpenTable and RestructureTable refuse
// such a table (10418).
std::string LinkedTableFile(std::string_view name);

// Bytes the new table of a rebuild needs at most: its data file for every
// record of the source, and an index whose pages are at least half full.
// sourceBytes: the size of the data file (or the save file).
int64_t RebuildRoomNeeded(int64_t sourceBytes, int32_t oldRecordLength, int32_t newRecordLength,
                          uint16_t keyCount, const KeyDefs& keyDefs);
// The size of the file a rebuild of `name` would read (the save file when
// there is one, else the data file); -1 when neither can be opened.
int64_t RebuildSourceBytes(std::string_view name);
// The bytes free on the disk of the table's data file; -1 when unknown.
int64_t RebuildFreeBytes(std::string_view name);

// Same layout: live records (first 4 bytes 0) are copied unchanged.
void RebuildTable(std::string_view name, int32_t recordLength, uint16_t keyCount,
                  const KeyDefs& keyDefs, const BuildKeyRoutine& buildKey);

}  // namespace recordmgr
