// A FileBlock is the object through which the programs use one table of the
// patient database on a shared drive. Over the record manager it adds:
// repetition of calls that meet another station's lock (with a random
// back-off), counted table locks, keyed add/change/delete operations that
// keep a record and all its keys consistent and undo a half-done change, a
// check that a record was not changed elsewhere since it was read, record
// checksums, and the console reports of failures.
//
// Every operation leaves its outcome in recordmgr::rmOk / rmError; the codes
// 8100..8108 are this layer's own. That pair stays in this layer: the
// operations the layers above use also return their outcome as a
// TableStatus, which travels up to the run that tells the user. The nine
// table types derive from FileBlock and supply the key builder, record
// equality and delete.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/bytes.h"
#include "patientdb/lock_wait.h"
#include "recordmgr/recordmgr.h"

namespace patientdb {

enum FileBlockCode : int16_t {
  kTooManyRetries = 8100,
  kModifiedElsewhere = 8101,
  kDeletedElsewhere = 8102,
  kUndoingChanges = 8103,
  kNoTempMemory = 8108,
};

// The message for a code 8100..8108 (at most 40 characters; 8104..8107 are
// empty); empty for other codes.
std::string_view FileBlockMessage(int16_t code);

// What a table operation came to, as a value: the code, the DOS error behind
// it and the table's data file.
struct TableStatus {
  int16_t code = 0;          // record manager code or 8100..8108; 0 = done
  int16_t dosError = 0;      // the first DOS error of the operation; 0 = none
  uint16_t dosFunction = 0;  // the DOS function that gave it
  std::string table;         // the data file, as messages name it
  // ReadChecked: the record was read but its checksum does not match.
  bool checksumMismatch = false;

  bool Ok() const { return code == 0; }
  // Not found, end of key, no such file: an answer, not a failure.
  bool NotFound() const;
  // A failure other than "not found".
  bool Failed() const { return code != 0 && !NotFound(); }
  // Going on after it would only meet it again: no space left, a file that
  // cannot be read or written, a damaged table, a table held elsewhere. The
  // others (a key that a unique key already holds, a record another station
  // changed meanwhile) belong to the one record.
  bool EndsRun() const;
  // The cause in words: "disk full", "the table is damaged: run rmtool
  // rebuild DIR TABLE", "a unique key already holds the key", ...
  std::string Cause() const;
};

// Console reports of table failures are held while one of these lives: a
// run that takes every failure as a value and reports it at its end would
// otherwise stop for a key press on every line.
class HeldReports {
 public:
  HeldReports();
  ~HeldReports();
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  static bool Active();
};

// Record length and key descriptors of a table, in the order the keys are
// created.
struct TableLayout {
  int32_t recordLength = 0;
  std::vector<recordmgr::KeyDef> keys;

  uint16_t KeyCount() const { return static_cast<uint16_t>(keys.size()); }
  recordmgr::KeyDefs KeyDefs() const;
};

// The data file of a table name as the record manager builds it ("DATA;INDEX"
// gives DATA.DAT, spaces removed, an extension replaced).
std::string DataFileName(std::string_view name);

class FileBlock {
 public:
  static constexpr size_t kMaxName = 192;

  FileBlock() = default;
  // Closes the table (see Close).
  virtual ~FileBlock();
  FileBlock(const FileBlock&) = delete;
  FileBlock& operator=(const FileBlock&) = delete;

  // Opens the table shared, repeating while another station holds it. On
  // success AfterOpen has run; otherwise the object holds no table.
  bool Open(std::string_view name);
  // Closes the table with retries, then AfterClose. The destructor does
  // this too, but a derived type's AfterClose is reached only from here.
  void Close();
  bool IsOpen() const { return table_ != nullptr; }

  // ---- Operations of the table types -----------------------------------
  // Key text of key keyNr of a record image; false (with rmOk false) when it
  // cannot be built.
  virtual bool BuildKey(Bytes record, int keyNr, std::string& key) = 0;
  virtual bool SameRecord(Bytes a, Bytes b);
  virtual bool CopyRecord(Bytes source, MutableBytes target, int32_t length);
  virtual bool ShouldRetry();
  virtual void ProgressHook(int keyNr, int32_t position, int32_t accepted, Bytes record) {}
  virtual void ReportError();
  virtual void AfterOpen() {}
  virtual void AfterClose() {}
  virtual bool MayAccess() { return true; }
  virtual bool IsDeleted(Bytes record);
  virtual int32_t DataLength(int32_t recNo);
  virtual void GetRecord(int32_t recNo, MutableBytes buffer);
  virtual TableStatus Lock();
  virtual void LockShared();
  virtual TableStatus Unlock();
  virtual void DeleteEntry(int32_t recNo, MutableBytes image);
  virtual void PutRecord(int32_t recNo, MutableBytes record);
  // Under the write lock AddEntry takes.
  virtual void AddRecordData(MutableBytes record, int32_t& recNo);
  virtual void EraseRecordData(int32_t recNo);
  // Rebuilds a closed table from its data file with this type's keys.
  virtual void Rebuild(std::string_view name, const TableLayout& layout);
  // Rebuilds a closed table into a new layout, converting every record.
  virtual void Restructure(std::string_view name, const TableLayout& newLayout,
                           int32_t oldRecordLength);

  // ---- Keyed changes ------------------------------------------------------
  // Reads a record and tests its checksum; a mismatch is reported as a
  // corrupt file (and flagged in the result) and the record is used as read.
  TableStatus ReadChecked(int32_t recNo, MutableBytes buffer);
  // The checks ReadChecked makes of a record read by other means (where the
  // record manager's RecordOnDisk says it lies), as ReadChecked answers.
  TableStatus CheckRead(MutableBytes buffer);
  // Stores a new record and all its keys under one take of the write lock;
  // recNo receives its number. `underLock`, when given, runs first under
  // that lock and may still change the record; its failure ends the add.
  TableStatus AddEntry(MutableBytes record, int32_t& recNo,
                       const std::function<TableStatus()>& underLock = {});
  // Rewrites a record read earlier as oldImage, with its changed keys; fails
  // with 8101/8102 when another station changed or deleted it meanwhile.
  TableStatus ChangeEntry(int32_t recNo, Bytes oldImage, MutableBytes newImage);

  // Keys built in bulk while a run that adds many records holds the table
  // (the record manager's BuildKeyInBulk): the entries of `keys` are
  // gathered from now on, and EndKeysInBulk puts them into the index and
  // ends it, with the outcome of that.
  void BuildKeysInBulk(std::initializer_list<int> keys);
  TableStatus EndKeysInBulk();

  // ---- Retried record-manager calls -------------------------------------
  int32_t LiveRecordCount();
  TableStatus LiveRecordCount(int32_t& count);
  TableStatus RewindKey(int keyNr);
  TableStatus StepKeyForward(int keyNr, int32_t& recNo, std::string& key);
  TableStatus StepKeyBackward(int keyNr, int32_t& recNo, std::string& key);
  TableStatus LocateKey(int keyNr, int32_t& recNo, std::string_view key);
  TableStatus LocateKeyAtOrAfter(int keyNr, int32_t& recNo, std::string& key);

  // The outcome of the last operation, from the status pair.
  TableStatus Status();

  int TableKeyCount() { return MayAccess() ? keyCount_ : 0; }
  int32_t TableRecordLength() { return MayAccess() ? recordLength_ : 0; }
  // Full path of the data file (at most 64 characters), for messages; the
  // table name as given while the table is not open.
  std::string TableName() {
    if (!MayAccess()) return {};
    return dataPath_.empty() ? name_ : dataPath_;
  }
  const std::string& Name() const { return name_; }
  recordmgr::TableHandle Handle() const { return table_; }
  // The first new record not yet on disk (kept in memory by the record
  // manager until its next write); 0 when every record is written.
  int32_t FirstUnwrittenRecord() const { return recordmgr::FirstUnwrittenRecord(table_); }
  // Whether a write done behind for the table failed: a later failure is
  // that write's.
  bool WriteBehindFailed() const { return recordmgr::WriteBehindFailed(table_); }
  // Puts the table's files on the disk (recordmgr::SyncTable).
  TableStatus Sync() {
    if (!MayAccess()) return {};
    recordmgr::SyncTable(table_);
    return Status();
  }

  bool IndexEmptyKeys() const { return indexEmptyKeys_; }
  void SetIndexEmptyKeys(bool on) { indexEmptyKeys_ = on; }
  int LockLevel() const { return lockLevel_; }
  int SharedLockLevel() const { return sharedLockLevel_; }
  int32_t RetryCounter() const { return retryCount_; }

 protected:
  // Lock, then the stored copy of a record into `copy`. On success the lock
  // is still held.
  bool ReadStoredCopy(int32_t recNo, RecordImage& copy);
  void GenericDelete(int32_t recNo, MutableBytes image);

  template <typename Call>
  void Retried(Call call) {
    retryCount_ = 0;
    lockWait_.reset();
    do {
      call();
    } while (ShouldRetry());
  }

 private:
  static void SetFailure(int16_t code);
  void TakeLock(int& level, int& otherLevel, void (*take)(recordmgr::TableHandle));
  bool KeyWanted(const std::string& key) const { return indexEmptyKeys_ || !key.empty(); }
  // Takes back keys 1..keysDone of a change that failed: the keys of
  // `inserted` come out, those of `removed` go back in (either may be empty),
  // and with `eraseRecord` the record added goes too. Then the lock level of
  // the change is given back and the failure (8103 when the undo failed
  // itself) is reported.
  void Undo(int32_t recNo, Bytes inserted, Bytes removed, int keysDone, bool eraseRecord);
  void ReportCode(int16_t code);

  recordmgr::TableHandle table_ = nullptr;
  std::string name_;
  int lockLevel_ = 0;
  int sharedLockLevel_ = 0;
  bool indexEmptyKeys_ = true;
  int32_t retryCount_ = 0;
  // An unattended run's wait for a table held elsewhere, once the tries
  // are used up.
  std::optional<LockWait> lockWait_;
  int keyCount_ = 0;
  int32_t recordLength_ = 0;
  std::string dataPath_;
  std::minstd_rand random_{std::random_device{}()};
};

// How an attempt to open a table ended.
enum class OpenOutcome {
  kOpened,        // the table was there and is open
  kCreated,       // there was no data file: the table was created empty and opened
  kOpenFailed,    // the table exists but cannot be opened; nothing was changed
  kCreateFailed,  // no data file, and creating or opening the new table failed
  kRestructureFailed,
};

// Opens the table `name` into `block`. A table is created only when its data
// file does not exist, so that a table that cannot be opened (left damaged by
// a crash, held elsewhere past the retries, unreadable) is never replaced by
// an empty one. With `restructure` the table is first rebuilt in place.
OpenOutcome TryOpenOrCreate(FileBlock& block, std::string_view name, const TableLayout& layout,
                            bool restructure);

// The same, but a table that cannot be opened ends the program with exit
// code 100 after "Could not Open" (or "Could not Reorganize"), the table name,
// the error number, the cause in words (OpenFailureAdvice), and "Fatal Error".
void OpenOrCreate(FileBlock& block, std::string_view name, const TableLayout& layout,
                  bool restructure);

// The repair advice shown when a table cannot be opened.
std::string RepairAdvice(std::string_view name);
// "the table is damaged: run rmtool rebuild DIR TABLE", for a table named by
// its data file or by its name.
std::string DamagedAdvice(std::string_view table);

}  // namespace patientdb
