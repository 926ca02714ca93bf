// Reading a table's files directly, without opening it in the engine: the
// integrity check, the header figures, the dumps and the compacted copy of
// the table tool. They must read tables the engine refuses (left with
// changes in progress, damaged), so nothing here trusts a figure it read:
// every walk is bounded and every problem becomes a line of text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "recordmgr/format.h"

namespace recordmgr {

struct KeySummary {
  KeyHeader header;
  int32_t baseOffset = 0;
  int keyLength = 0;  // 0 when the page size is impossible
  bool duplicates = false;
  int depth = 0;            // levels from the root to the leaves (0: empty)
  int32_t pagesInTree = 0;  // pages reached from the root
  std::vector<int32_t> freeChain;
};

struct TableSummary {
  std::string dataPath;
  std::string indexPath;
  std::string dialogPath;
  int64_t dataSize = -1;  // -1: the file is missing
  int64_t indexSize = -1;
  int64_t dialogSize = -1;
  // The DOS error of a data file that could not be opened (2 or 3 missing,
  // 5 permissions, 32 or 33 held open by another program or station).
  uint16_t dataOpenError = 0;
  int32_t recordsInFile = 0;  // whole records after the header slot
  DataHeader header;
  int keyCount = 0;
  std::vector<int32_t> freeChain;  // in chain order
  int32_t frameSize = 0;
  int32_t frameCount = 0;        // frames after frame 0 named by the headers
  std::vector<KeySummary> keys;  // keys[0] is key 1
  int32_t LiveRecords() const { return header.allocated - static_cast<int32_t>(freeChain.size()); }
  // The highest record number that can be read: the header's count, or
  // fewer when the file holds fewer.
  int32_t LastRecord() const { return std::min(header.allocated, recordsInFile); }
};

struct KeyEntry {
  int32_t recNo = 0;
  std::string text;
};

struct TableNames;

class TableReader {
 public:
  TableReader() = default;
  ~TableReader();
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // Reads the headers and both free chains, and walks every key once to
  // fill in the summary. False when the data file cannot be read at all;
  // everything found wrong is added to `problems`.
  bool Open(std::string_view name, std::vector<std::string>& problems);
  const TableSummary& summary() const { return summary_; }
  // Only the data header (no chains, no keys); false when it cannot be read.
  bool OpenHeaderOnly(std::string_view name, std::vector<std::string>& problems);
  // The new table of a rebuild is marked as changing until it is checked:
  // the mark is then no problem.
  void ExpectChangingMark() { changingExpected_ = true; }
  // Open keeps the entries of every key its walk found, for a caller that
  // needs them too: walking a large index again costs as much as the walk.
  void KeepEntries() { keepEntries_ = true; }
  // Open found a data file with a header to read.
  bool Opened() const { return opened_; }
  // The entries of key k (1-based) that Open kept, handed over once; empty
  // without KeepEntries or when the key's headers could not be read.
  std::vector<KeyEntry> TakeKeptEntries(int k);

  // Live: within 1..allocated and not on the free chain.
  bool IsLive(int32_t recNo) const;
  bool ReadRecord(int32_t recNo, std::vector<uint8_t>& out);
  // Every entry of key k (1-based) in tree order; the structure checks add
  // their findings to `problems`.
  bool ReadKey(int k, std::vector<KeyEntry>& entries, std::vector<std::string>& problems);

 private:
  struct Walk;
  // The steps of Open, in order; the bool ones are false when the steps
  // after them cannot be taken.
  bool OpenDataFile(const TableNames& names, std::vector<std::string>& problems);
  bool CheckDataHeader(std::vector<std::string>& problems);
  void CountRecordsInFile(std::vector<std::string>& problems);
  void ReadFreeRecordChain(std::vector<std::string>& problems);
  bool ReadKeyHeaders(const TableNames& names, std::vector<std::string>& problems);
  bool ReadBytes(platform::dos::Handle h, int64_t offset, void* buffer, uint32_t count);
  void WalkPage(Walk& w, int32_t page, int level);
  bool MayVisit(Walk& w, int32_t page, int level);
  void TakeEntry(Walk& w, std::string_view text, int32_t recNo, int32_t page);

  TableSummary summary_;
  platform::dos::Handle data_ = platform::dos::kNoHandle;
  platform::dos::Handle index_ = platform::dos::kNoHandle;
  // Records read in file order come from a piece of the data file read at
  // once (ReadRecord).
  std::vector<uint8_t> recordPiece_;
  int64_t recordPieceStart_ = 0;
  bool keepEntries_ = false;
  bool opened_ = false;
  std::vector<std::vector<KeyEntry>> keptEntries_;
  std::vector<bool> freeRecord_;
  std::vector<std::string> keyProblems_;  // found while filling the summary
  bool changingExpected_ = false;
};

// The integrity check: data header, record free chain, index headers, and
// every key: order under the key comparison, fill 31..62 except the root,
// equal leaf depth, entry counts, free page chain, record numbers of live
// records; and that no save file of a rebuild lies beside the table. True
// when clean; otherwise a line per problem.
bool CheckTable(std::string_view name, std::vector<std::string>& problems);
// The same with the caller's reader, left open on the table for checks of
// its own (Opened() says whether it could be read at all).
bool CheckTable(std::string_view name, std::vector<std::string>& problems, TableReader& reader);

// The table's own files check clean (CheckTable without the save file).
bool TableStructureIsSound(std::string_view name);

// The structure check of a rebuild's new table before its changing mark
// comes off: CheckTable without the mark and without the save file.
bool CheckRebuiltTable(std::string_view name, std::vector<std::string>& problems);

// What lies at a table's save name (NAME.SAV) and what a rebuild makes of it.
struct SaveFileReport {
  enum Kind {
    kNone,        // no save file
    kLink,        // a symbolic link: never ours, never followed
    kNotOfTable,  // no data file of the table's layout
    kBound,       // a rebuild of ours that did not finish: the rebuild takes it
    kStale,       // unbound, and the sound table holds every live record of it
    kForeign,     // unbound, and it holds records the table lacks (or the table is unsound)
  };
  Kind kind = kNone;
  std::string path;
  int32_t saveRecords = 0;   // live records in the save file
  int32_t tableRecords = 0;  // live records in the table
  int32_t missing = 0;       // live records of the save file the table lacks
};
// `tableSound`: the table's own check found nothing wrong.
SaveFileReport ExamineSaveFile(std::string_view name, bool tableSound);
// The problem line for a save file (empty for kNone).
std::string SaveFileProblem(const SaveFileReport& report);
// Moves a stale save file to the first free name NAME.S01 .. NAME.S99;
// the new name, or empty when it could not be moved.
std::string MoveSaveFileAside(const std::string& path);
// The live records (first 4 bytes 0) of a data or save file read directly,
// by their bytes; empty when the file cannot be read.
std::vector<std::string> LiveRecordsOfFile(const std::string& path);
// Live records of `of` that `in` lacks, counted with their repeats.
int32_t RecordsLacking(std::vector<std::string> of, std::vector<std::string> in);

// A compacted copy, as made before a table is handed on: a new table with the
// same record length and keys, every live record inserted in record-number
// order, and every key entry of the source inserted for its new record
// number. The engine must be started. Problems met while reading the source
// (entries of records that are not live) are listed; false when there were
// any or the copy failed.
bool CopyTable(std::string_view source, std::string_view target,
               std::vector<std::string>& problems);

// Why a file of a table could not be opened, in words, from the DOS error
// ("does not exist", "is in use by another program or station", ...).
std::string OpenFailureText(uint16_t dosError);
// True for the DOS errors of a file another program or station holds open.
bool IsInUseError(uint16_t dosError);
// The name of a rebuild's save file beside a data file (NAME.DAT: NAME.SAV).
std::string WithSaveExtension(std::string_view dataFile);
// True when a save file is a data file of a table with this record length, so
// that a rebuild would take it as its source (see RebuildTable).
bool SaveFileFits(const std::string& path, int32_t recordLength);

// Text of a key for people: bytes below 20h or from 7Fh, the quote and the
// backslash as \xNN; other bytes as they are.
std::string PrintableKey(std::string_view text);
std::string HexOf(const uint8_t* bytes, size_t n);

}  // namespace recordmgr
