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
#include <initializer_list>
#include <string>
#include <string_view>

#include "recordmgr/status.h"

namespace recordmgr {

// ---- Tunables (program constants; tests and tools may change them) ---------

extern int32_t RetryCount;         // lock retries (40)
extern int32_t RetryDelayMs;       // wait between lock retries (50)
extern bool ResyncOnLostPosition;  // steps resynchronise from the caller's key (true)
extern bool UseDosCommit;          // flush with DOS commit 68h (true)
extern bool AddEmptyKeys;          // rebuild enters empty key texts (true)

inline constexpr int kMaxKeys = 10;
inline constexpr int kMaxKeyLength = 42;
inline constexpr int32_t kMinRecordLength = 21;

// ---- Engine ----------------------------------------------------------------

// Starts the engine and builds the page-buffer pool. NetType 0 is the single
// user kind. Result: low word = page buffers from the heap, high word = the
// buffers of the expanded-memory store (here ordinary memory too). Bit 30 of
// HeapReserve limits heap buffers to a total of 8. Fails with 10000 when
// fewer than 8 buffers are available, 10450 when already started. Installs
// `CloseAllTables` on the program's exit chain.
int32_t StartRecordManager(uint8_t netType, int32_t heapReserve, uint16_t emsBufferLimit);

// Free heap as the pool measures it on the host. The host has no 640 KB
// heap to run short of, so the pool counts against a fixed budget: the free
// heap is kHostHeapBytes minus what the pool holds (3180 bytes per heap
// buffer and 25 per ring node, the expanded-memory store's buffers counting
// only their node). The heap reserve is the part of that budget the pool
// must leave alone. The patient database computes its reserve from it (free
// heap minus 50000 bytes: about a dozen heap buffers beside the 300 of the
// store); a reserve of 0 gives the largest pool, kMaxPageBuffers buffers.
int32_t FreeHeapBytes();
inline constexpr int32_t kHostHeapBytes = 32 * 1024 * 1024;
inline constexpr int32_t kMaxPageBuffers = 10000;
inline constexpr int32_t kPageBufferBytes = 3180;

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
// Shared and Journal are accepted; the multi-user and journal steps are not
// present yet (a Shared table behaves as a table of network kind 0 without
// locks, Journal is ignored).
void OpenTable(TableHandle& t, std::string_view name, bool readOnly, bool noLocks, bool journal,
               bool shared);

// Writes pending changes, closes the files, t := nil. 10080 for a handle that
// is not an open table; a failed write keeps the table open.
void CloseTable(TableHandle& t);
// Closes every open table, continuing after failures; the first code stays.
void CloseAllTables();
// Writes pending changes to disk; the table is clean afterwards.
void FlushTable(TableHandle t);
// Path of the data file (at most 64 characters); empty when the call fails.
std::string TableDataPath(TableHandle t);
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
uint8_t TableKeyCount(TableHandle t);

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

// Figures of a key, for tools and tests.
int32_t KeyEntryCount(TableHandle t, int keyNr);
int KeyLength(TableHandle t, int keyNr);
bool KeyAllowsDuplicates(TableHandle t, int keyNr);

// ---- Multi-user ----------------------------------------------------------
// Locks of a shared table. Until the network kinds arrive no table carries
// multi-user state, so these succeed without doing anything.

void ReadLockTable(TableHandle t);
void WriteLockTable(TableHandle t);
void ReleaseTable(TableHandle t);
bool TableIsShared(TableHandle t);
bool TableIsWriteLocked(TableHandle t);
bool TableIsReadLocked(TableHandle t);

}  // namespace recordmgr
