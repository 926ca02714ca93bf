// File blocks: retries, counted locks, guarded keyed changes with undo, and
// the console reports of table failures.
#include "patientdb/fileblock.h"

#include <algorithm>
#include <array>
#include <new>

#include "patientdb/data_directory.h"
#include "patientdb/integrity.h"
#include "patientdb/keys.h"
#include "patientdb/rmcalls.h"
#include "platform/dos/dos.h"
#include "recordmgr/tablecheck.h"
#include "util/console.h"
#include "util/lock_holder.h"
#include "util/text.h"

namespace patientdb {

using recordmgr::ClearStatus;
using recordmgr::rmError;
using recordmgr::rmOk;
using recordmgr::StatusKeeper;

namespace {

constexpr std::array<std::string_view, 9> kMessages = {
    "too many retries",
    "Another station modified record",
    "Another station deleted record",
    "Undoing changes after other error",
    "",
    "",
    "",
    "",
    "No Memory for a temp record",
};

constexpr int16_t kKeyAbsent = recordmgr::kRemoveKeyNotPresent;

bool RemovedOrAbsent() {
  return rmOk || rmError == kKeyAbsent;
}

int heldReports = 0;

// The directory (with its separator; empty for none) and the table of a
// table's name or data file.
struct TableNameParts {
  std::string directory;
  std::string table;
};
TableNameParts SplitTableName(std::string_view name) {
  const size_t cut = name.find_last_of("\\/:");
  TableNameParts parts;
  parts.directory = cut == std::string_view::npos ? "" : name.substr(0, cut + 1);
  parts.table = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (const size_t dot = parts.table.find('.'); dot != std::string::npos) parts.table.resize(dot);
  return parts;
}

// rmtool's command that rebuilds the tables of a directory.
std::string RebuildCommand(std::string_view directory, std::string_view tables) {
  return "rmtool rebuild " + std::string(directory.empty() ? "." : directory) + " " +
         std::string(tables);
}

std::string RebuildCommand(std::string_view name) {
  const TableNameParts parts = SplitTableName(name);
  return RebuildCommand(parts.directory, parts.table);
}

}  // namespace

HeldReports::HeldReports() {
  ++heldReports;
}
HeldReports::~HeldReports() {
  --heldReports;
}
bool HeldReports::Active() {
  return heldReports > 0;
}

bool TableStatus::NotFound() const {
  // The record manager counts a key already present as soft too, but to a
  // change it is the reason it failed.
  return code != 0 && code != recordmgr::kInsertKeyPresent &&
         recordmgr::ErrorClassOf(code) == recordmgr::ErrorClass::kSoft;
}

bool TableStatus::EndsRun() const {
  if (!Failed()) return false;
  switch (code) {
    case recordmgr::kInsertKeyPresent:
    case recordmgr::kKeyTooLong:
    case kModifiedElsewhere:
    case kDeletedElsewhere:
      return false;
    default:
      return true;
  }
}

namespace {

// The cause of a code that says no more itself: the DOS error, with the
// transfer that met it, or the kind of the code.
std::string DosOrCodeCause(const TableStatus& status) {
  if (status.dosError != 0) {
    std::string dos = "DOS error " + std::to_string(status.dosError);
    const std::string_view words =
        platform::dos::DosErrorText(static_cast<uint16_t>(status.dosError));
    if (!words.empty()) dos += ": " + std::string(words);
    const uint16_t function = status.dosFunction & 0xFF00;
    if (function == platform::dos::kFnRead) return "the file cannot be read (" + dos + ")";
    if (function == platform::dos::kFnWrite) return "the file cannot be written (" + dos + ")";
    return dos;
  }
  if (recordmgr::ErrorClassOf(status.code) == recordmgr::ErrorClass::kUndone)
    return "the change was undone (error " + std::to_string(status.code) + ")";
  return "error " + std::to_string(status.code);
}

}  // namespace

std::string TableStatus::Cause() const {
  using namespace recordmgr;
  switch (code) {
    case 0:
      return {};
    case kShortWrite:
      // DOS reports a write that found no space as a short write.
      return "disk full";
    case kShortRead:
    case kTableDamaged:
    case kFreeChainCorrupt:
    case kHeaderTooManyKeys:
    case kHeaderBadKeyLength:
    case kHeaderBadPageSize:
    case kBadKeyLength:
    case kReplayFailed:
      return DamagedAdvice(table);
    case kRebuildUnfinished:
      return "a rebuild of this table did not finish: run " + RebuildCommand(table);
    case kSaveFileUnbound:
    case kSaveFileNotOfTable:
      return "a save file beside the table was not left by a rebuild of it, and may hold data: "
             "run rmtool check on the data directory";
    case kFileIsLink: {
      // Written through, a link would carry the practice's data elsewhere.
      const std::string link = LinkedTableFile(table);
      return (link.empty() ? std::string("a file of the table") : link) +
             " is a symbolic link: the table is refused; put the file itself in its place";
    }
    case kUndoingChanges:
      return "a failed change could not be undone, " + DamagedAdvice(table);
    case kTooManyRetries:
      // What kept failing: another station's lock, or a drive that did not
      // answer.
      if (dosError != 0 && dosError != platform::dos::kErrSharingViolation &&
          dosError != platform::dos::kErrLockViolation)
        break;
      return "the table is in use " + util::HolderPhrase(table) + ": try again when it is done";
    case kModifiedElsewhere:
    case kDeletedElsewhere:
      return std::string(FileBlockMessage(code));
    case kInsertKeyPresent:
      return "a unique key of the table already holds this key";
    case kNoTempMemory:
    case kNoSectionMemory:
    case kNoCreateMemory:
    case kNoOpenMemory:
    case kTooFewBuffers:
      return "not enough memory";
    default:
      break;
  }
  return DosOrCodeCause(*this);
}

std::string DamagedAdvice(std::string_view table) {
  return "the table is damaged: run " + RebuildCommand(table);
}

std::string_view FileBlockMessage(int16_t code) {
  if (code < kTooManyRetries || code > kNoTempMemory) return {};
  return kMessages[code - kTooManyRetries];
}

recordmgr::KeyDefs TableLayout::KeyDefs() const {
  recordmgr::KeyDefs defs{};
  for (size_t k = 0; k < keys.size() && k < 10; ++k) {
    defs[2 * k] = keys[k].length;
    defs[2 * k + 1] = keys[k].duplicates ? 1 : 0;
  }
  return defs;
}

std::string DataFileName(std::string_view name) {
  return recordmgr::TableDataFileName(name);
}

// ---- Life cycle ---------------------------------------------------------------

FileBlock::~FileBlock() {
  Close();
}

bool FileBlock::Open(std::string_view name) {
  Close();
  name_ = std::string(name.substr(0, std::min(name.size(), kMaxName)));
  lockLevel_ = 0;
  sharedLockLevel_ = 0;
  indexEmptyKeys_ = true;
  retryCount_ = 0;
  recordmgr::TableHandle t = nullptr;
  for (;;) {
    recordmgr::OpenTable(t, name_, false, false, false, true);
    if (rmOk) break;
    // A table that is damaged or was undone from the journal will not open
    // by waiting; only another station's hold is worth retrying.
    const recordmgr::ErrorClass errorClass = recordmgr::ErrorClassOf();
    if (errorClass == recordmgr::ErrorClass::kUndone || errorClass == recordmgr::ErrorClass::kFatal)
      return false;
    if (!ShouldRetry()) return false;
  }
  table_ = t;
  keyCount_ = recordmgr::TableKeyCount(table_);
  recordLength_ = recordmgr::TableRecordLength(table_);
  dataPath_ = recordmgr::TableDataPath(table_);
  ClearStatus();
  AfterOpen();
  return true;
}

void FileBlock::Close() {
  if (table_ == nullptr) return;
  recordmgr::TableHandle t = table_;
  retryCount_ = 0;
  for (;;) {
    recordmgr::CloseTable(t);
    // A program that ends through the exit chain has had every table closed
    // by the engine before the blocks it still holds are destroyed: there
    // is nothing left to close, and nothing to report.
    if (!rmOk && rmError == recordmgr::kNotAnOpenTable) {
      ClearStatus();
      break;
    }
    if (!ShouldRetry()) break;
  }
  if (rmOk) {
    table_ = nullptr;
    AfterClose();
  }
}

// ---- Default operations ---------------------------------------------------------

bool FileBlock::SameRecord(Bytes a, Bytes b) {
  const size_t length = static_cast<size_t>(recordLength_);
  if (a.size() < length || b.size() < length) return false;
  return std::equal(a.begin(), a.begin() + length, b.begin());
}

bool FileBlock::CopyRecord(Bytes source, MutableBytes target, int32_t length) {
  const size_t n =
      std::min({static_cast<size_t>(std::max(length, 0)), source.size(), target.size()});
  std::copy_n(source.begin(), n, target.begin());
  return true;
}

bool FileBlock::ShouldRetry() {
  if (rmOk) return false;
  switch (recordmgr::ErrorClassOf()) {
    case recordmgr::ErrorClass::kSoft:
      return false;
    case recordmgr::ErrorClass::kBusy:
      // A file this user may not open or write is no other station's
      // doing: trying again, or waiting, changes nothing.
      if (recordmgr::rmDosError == platform::dos::kErrAccessDenied ||
          recordmgr::rmDosError == platform::dos::kErrWriteProtect) {
        ReportError();
        return false;
      }
      if (++retryCount_ > recordmgr::RetryCount) {
        // A run nobody watches waits for the other station; one on the
        // screen keeps the tries and tells its user at once.
        if (util::ConsoleUnattended()) {
          if (!lockWait_) lockWait_.emplace(TableName());
          if (lockWait_->Again()) return true;
        }
        SetFailure(kTooManyRetries);
        ReportError();
        return false;
      }
      if (recordmgr::RetryDelayMs > 0) {
        std::uniform_int_distribution<int32_t> wait(0, recordmgr::RetryDelayMs - 1);
        recordmgr::WaitMilliseconds(wait(random_) + 1);
      }
      return true;
    default:
      ReportError();
      return false;
  }
}

void FileBlock::ReportError() {
  ReportCode(rmError);
}

void FileBlock::ReportCode(int16_t code) {
  // A run that holds the reports takes the failure from the result.
  if (HeldReports::Active()) return;
  StatusKeeper saved;
  const std::string_view message =
      code >= kTooManyRetries && code <= kNoTempMemory ? FileBlockMessage(code) : "File Error";
  util::ConsoleStop(message, "Error Number : " + util::NumberText(code), TableName(), false);
  saved.Restore();
}

TableStatus FileBlock::Status() {
  TableStatus status;
  if (rmOk) return status;
  status.code = rmError;
  status.dosError = recordmgr::rmDosError;
  status.dosFunction = recordmgr::rmDosFunction;
  // A lookup that finds nothing is answered many times a run; only a
  // failure is ever shown with its table.
  if (status.NotFound()) return status;
  status.table = TableName();
  if (status.table.empty()) status.table = name_;
  return status;
}

bool FileBlock::IsDeleted(Bytes record) {
  return record.size() < 4 || LoadInt32(record.data()) != 0;
}

int32_t FileBlock::DataLength(int32_t) {
  ClearStatus();
  return recordLength_;
}

void FileBlock::GetRecord(int32_t recNo, MutableBytes buffer) {
  if (!MayAccess()) return;
  if (buffer.size() < static_cast<size_t>(recordLength_)) {
    SetFailure(recordmgr::kShortRead);
    return;
  }
  Retried([&] { recordmgr::ReadRecord(table_, recNo, buffer.data(), false); });
}

// ---- Locks ------------------------------------------------------------------------

TableStatus FileBlock::Lock() {
  TakeLock(lockLevel_, sharedLockLevel_, rmcalls::WriteLockTable);
  return Status();
}

void FileBlock::LockShared() {
  TakeLock(sharedLockLevel_, lockLevel_, rmcalls::ReadLockTable);
}

// One level more of `level`, taking the table lock at the first; the other
// kind of lock is given up.
void FileBlock::TakeLock(int& level, int& otherLevel, void (*take)(recordmgr::TableHandle)) {
  if (!MayAccess()) return;
  ClearStatus();
  const bool shared = rmcalls::TableIsShared(table_);
  ClearStatus();
  if (!shared) return;
  if (level == 0) Retried([&] { take(table_); });
  level = rmOk ? level + 1 : 0;
  otherLevel = 0;
}

// Keeps an error that was pending when it started: that error, not the
// release, is the result. The levels go down even then, so that every
// failure path of a change gives back the lock level it took.
TableStatus FileBlock::Unlock() {
  StatusKeeper pending;
  if (!MayAccess()) {
    pending.Dismiss();
    return {};
  }
  const bool shared = rmcalls::TableIsShared(table_);
  ClearStatus();
  if (!shared) {
    pending.Restore();
    return {};
  }
  if (lockLevel_ == 1 || sharedLockLevel_ == 1) rmcalls::ReleaseTable(table_);
  if (rmOk) {
    if (lockLevel_ > 0) --lockLevel_;
    if (sharedLockLevel_ > 0) --sharedLockLevel_;
  } else {
    ReportError();
  }
  // The release's own failure is the result, even where a pending error is
  // put back: writes held until the lock goes may fail only now.
  const TableStatus released = Status();
  if (pending.error() != 0 || rmOk)
    pending.Restore();
  else
    pending.Dismiss();
  return released;
}

// ---- Record writes under the lock ---------------------------------------------------

void FileBlock::SetFailure(int16_t code) {
  recordmgr::FailAs(code);
}

void FileBlock::PutRecord(int32_t recNo, MutableBytes record) {
  if (!MayAccess()) return;
  SetRecordChecksum(record.first(std::min(record.size(), static_cast<size_t>(recordLength_))));
  Lock();
  if (!rmOk) return;
  recordmgr::WriteRecord(table_, recNo, record.data(), false);
  if (!rmOk) ReportError();
  Unlock();
}

void FileBlock::AddRecordData(MutableBytes record, int32_t& recNo) {
  if (!MayAccess()) return;
  SetRecordChecksum(record.first(std::min(record.size(), static_cast<size_t>(recordLength_))));
  recordmgr::InsertRecord(table_, recNo, record.data());
  if (!rmOk) ReportError();
}

void FileBlock::EraseRecordData(int32_t recNo) {
  if (!MayAccess()) return;
  Lock();
  if (!rmOk) return;
  recordmgr::EraseRecord(table_, recNo);
  if (!rmOk) ReportError();
  Unlock();
}

// ---- Reading ---------------------------------------------------------------------

TableStatus FileBlock::ReadChecked(int32_t recNo, MutableBytes buffer) {
  GetRecord(recNo, buffer);
  if (!rmOk || !MayAccess()) return Status();
  return CheckRead(buffer);
}

TableStatus FileBlock::CheckRead(MutableBytes buffer) {
  ClearStatus();
  TableStatus status;
  if (!RecordChecksumMatches(buffer.first(static_cast<size_t>(recordLength_)))) {
    if (!HeldReports::Active())
      util::ConsoleStop("A File is Corrupt", "Please Run Integrity Checker", "File: " + TableName(),
                        false);
    ClearStatus();
    status.checksumMismatch = true;
    status.table = TableName();
  }
  return status;
}

bool FileBlock::ReadStoredCopy(int32_t recNo, RecordImage& copy) {
  Lock();
  if (!rmOk) return false;
  const int32_t length = DataLength(recNo);
  if (!rmOk) {
    ReportError();
    Unlock();
    return false;
  }
  try {
    copy.assign(static_cast<size_t>(std::max(length, recordLength_)), 0);
  } catch (const std::bad_alloc&) {
    Unlock();
    SetFailure(kNoTempMemory);
    ReportError();
    return false;
  }
  GetRecord(recNo, copy);
  if (!rmOk) {
    StatusKeeper failure;
    copy.clear();
    Unlock();
    failure.Restore();
    return false;
  }
  return true;
}

// ---- Keyed changes ------------------------------------------------------------------

TableStatus FileBlock::AddEntry(MutableBytes record, int32_t& recNo,
                                const std::function<TableStatus()>& underLock) {
  if (!MayAccess()) return {};
  Lock();
  if (!rmOk) return Status();
  if (underLock) {
    if (const TableStatus prepared = underLock(); !prepared.Ok()) {
      Unlock();
      return prepared;
    }
  }
  AddRecordData(record, recNo);
  if (!rmOk) {
    Unlock();
    return Status();
  }
  for (int k = 1; k <= keyCount_; ++k) {
    std::string key;
    if (!BuildKey(record, k, key)) {
      Undo(recNo, record, {}, k - 1, true);
      return Status();
    }
    if (KeyWanted(key)) {
      recordmgr::InsertKey(table_, k, recNo, key);
      if (!rmOk) {
        Undo(recNo, record, {}, k - 1, true);
        return Status();
      }
    }
  }
  Unlock();
  return Status();
}

void FileBlock::Undo(int32_t recNo, Bytes inserted, Bytes removed, int keysDone, bool eraseRecord) {
  StatusKeeper failure;
  int16_t code = rmError;
  ClearStatus();
  for (int k = 1; k <= keysDone; ++k) {
    std::string insertedKey, removedKey;
    if ((!inserted.empty() && !BuildKey(inserted, k, insertedKey)) ||
        (!removed.empty() && !BuildKey(removed, k, removedKey))) {
      code = kUndoingChanges;
      break;
    }
    if (!inserted.empty() && !removed.empty() && insertedKey == removedKey) continue;
    if (!inserted.empty()) {
      recordmgr::RemoveKey(table_, k, recNo, insertedKey);
      if (!RemovedOrAbsent()) {
        code = kUndoingChanges;
        break;
      }
      ClearStatus();
    }
    if (!removed.empty() && KeyWanted(removedKey)) {
      recordmgr::InsertKey(table_, k, recNo, removedKey);
      if (!rmOk) {
        code = kUndoingChanges;
        break;
      }
    }
  }
  if (eraseRecord) {
    recordmgr::EraseRecord(table_, recNo);
    if (!rmOk) code = kUndoingChanges;
  }
  Unlock();
  // The failure that started the undo is the one to tell, with its DOS error.
  failure.Restore();
  SetFailure(code);
  ReportError();
}

TableStatus FileBlock::ChangeEntry(int32_t recNo, Bytes oldImage, MutableBytes newImage) {
  ClearStatus();
  if (SameRecord(oldImage, newImage)) return {};
  if (!MayAccess()) return {};
  RecordImage stored;
  if (!ReadStoredCopy(recNo, stored)) return Status();
  if (IsDeleted(stored) || !SameRecord(oldImage, stored)) {
    const int16_t code = IsDeleted(stored) ? kDeletedElsewhere : kModifiedElsewhere;
    Unlock();
    SetFailure(code);
    ReportError();
    return Status();
  }
  stored.clear();
  const auto undo = [&](int keysDone) {
    Undo(recNo, newImage, oldImage, keysDone, false);
    return Status();
  };
  for (int k = 1; k <= keyCount_; ++k) {
    std::string newKey, oldKey;
    if (!BuildKey(newImage, k, newKey) || !BuildKey(oldImage, k, oldKey)) return undo(k - 1);
    if (newKey == oldKey) continue;
    recordmgr::RemoveKey(table_, k, recNo, oldKey);
    if (!RemovedOrAbsent()) return undo(k - 1);
    ClearStatus();
    if (KeyWanted(newKey)) {
      recordmgr::InsertKey(table_, k, recNo, newKey);
      if (!rmOk) return undo(k);
    }
  }
  PutRecord(recNo, newImage);
  if (!rmOk) return undo(keyCount_);
  Unlock();
  return Status();
}

void FileBlock::DeleteEntry(int32_t recNo, MutableBytes image) {
  GenericDelete(recNo, image);
}

void FileBlock::GenericDelete(int32_t recNo, MutableBytes image) {
  if (!MayAccess()) return;
  RecordImage stored;
  if (!ReadStoredCopy(recNo, stored)) return;
  if (IsDeleted(stored)) {
    Unlock();
    return;
  }
  if (!SameRecord(image, stored)) {
    Unlock();
    SetFailure(kModifiedElsewhere);
    ReportError();
    return;
  }
  stored.clear();
  for (int k = 1; k <= keyCount_; ++k) {
    std::string key;
    if (!BuildKey(image, k, key)) return Undo(recNo, {}, image, k - 1, false);
    if (!KeyWanted(key)) continue;
    recordmgr::RemoveKey(table_, k, recNo, key);
    if (!RemovedOrAbsent()) return Undo(recNo, {}, image, k - 1, false);
    ClearStatus();
  }
  EraseRecordData(recNo);
  if (!rmOk) return Undo(recNo, {}, image, keyCount_, false);
  Unlock();
}

// ---- Retried calls ----------------------------------------------------------------------

int32_t FileBlock::LiveRecordCount() {
  int32_t count = 0;
  LiveRecordCount(count);
  return count;
}

TableStatus FileBlock::LiveRecordCount(int32_t& count) {
  count = 0;
  if (!MayAccess()) return {};
  Retried([&] { count = recordmgr::LiveRecordCount(table_); });
  return Status();
}

void FileBlock::BuildKeysInBulk(std::initializer_list<int> keys) {
  if (!MayAccess()) return;
  // Only a speed-up: a key that cannot be gathered is inserted as before.
  StatusKeeper kept;
  for (int k : keys) recordmgr::BuildKeyInBulk(table_, k, true);
}

TableStatus FileBlock::EndKeysInBulk() {
  if (!MayAccess()) return {};
  ClearStatus();
  for (int k = 1; k <= keyCount_ && rmOk; ++k) recordmgr::BuildKeyInBulk(table_, k, false);
  if (!rmOk) ReportError();
  return Status();
}

TableStatus FileBlock::RewindKey(int keyNr) {
  if (!MayAccess()) return {};
  Retried([&] { recordmgr::RewindKey(table_, keyNr); });
  return Status();
}

TableStatus FileBlock::StepKeyForward(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return {};
  Retried([&] { recordmgr::StepKeyForward(table_, keyNr, recNo, key); });
  return Status();
}

TableStatus FileBlock::StepKeyBackward(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return {};
  Retried([&] { recordmgr::StepKeyBackward(table_, keyNr, recNo, key); });
  return Status();
}

TableStatus FileBlock::LocateKey(int keyNr, int32_t& recNo, std::string_view key) {
  if (!MayAccess()) return {};
  const std::string_view cut =
      key.substr(0, std::min<size_t>(key.size(), recordmgr::kMaxKeyLength));
  Retried([&] { recordmgr::LocateKey(table_, keyNr, recNo, cut); });
  return Status();
}

TableStatus FileBlock::LocateKeyAtOrAfter(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return {};
  Retried([&] { recordmgr::LocateKeyAtOrAfter(table_, keyNr, recNo, key); });
  return Status();
}

// ---- Rebuild -------------------------------------------------------------------------------

void FileBlock::Rebuild(std::string_view name, const TableLayout& layout) {
  rmcalls::RebuildTable(
      name, layout.recordLength, layout.KeyCount(), layout.KeyDefs(),
      [this](Bytes record, int keyNr) {
        std::string key;
        BuildKey(record, keyNr, key);
        return key;
      },
      [this](int keyNr, int32_t position, int32_t accepted, Bytes record) {
        ProgressHook(keyNr, position, accepted, record);
      });
  if (!rmOk) ReportError();
}

void FileBlock::Restructure(std::string_view name, const TableLayout& newLayout,
                            int32_t oldRecordLength) {
  rmcalls::RestructureTable(
      name, newLayout.recordLength, newLayout.KeyCount(), newLayout.KeyDefs(), oldRecordLength,
      [this](Bytes record, int keyNr) {
        std::string key;
        BuildKey(record, keyNr, key);
        return key;
      },
      [this, oldRecordLength](Bytes oldRecord, MutableBytes newRecord) {
        return CopyRecord(oldRecord, newRecord, oldRecordLength);
      },
      [this](int keyNr, int32_t position, int32_t accepted, Bytes record) {
        ProgressHook(keyNr, position, accepted, record);
      });
  if (!rmOk) ReportError();
}

// ---- Opening or creating -------------------------------------------------------------------

OpenOutcome TryOpenOrCreate(FileBlock& block, std::string_view name, const TableLayout& layout,
                            bool restructure) {
  if (restructure) {
    const bool previousAddEmpty = recordmgr::AddEmptyKeys;
    recordmgr::AddEmptyKeys = restructure;
    block.Restructure(name, layout, layout.recordLength);
    recordmgr::AddEmptyKeys = previousAddEmpty;
    if (!recordmgr::rmOk || !block.Open(name)) return OpenOutcome::kRestructureFailed;
    block.SetIndexEmptyKeys(restructure);
    return OpenOutcome::kOpened;
  }
  if (block.Open(name)) return OpenOutcome::kOpened;
  // Only a table that is not there at all is created; creating erases the
  // files of the name. A save file beside the name holds a table's data (a
  // rebuild stopped after the move): the table is there, in it.
  const std::string data = DataFileName(name);
  if (platform::dos::FileExists(data) ||
      platform::dos::FileExists(recordmgr::WithSaveExtension(data)))
    return OpenOutcome::kOpenFailed;
  recordmgr::CreateTable(name, layout.recordLength, layout.KeyCount(), layout.KeyDefs());
  if (!rmOk || !block.Open(name)) return OpenOutcome::kCreateFailed;
  return OpenOutcome::kCreated;
}

std::string RepairAdvice(std::string_view name) {
  const TableNameParts parts = SplitTableName(name);
  // Every damaged table of the directory at once, so that one command
  // repairs them all and the next start finds no other.
  std::string also, all = parts.table;
  for (const std::string& t : DamagedPatientTables(parts.directory)) {
    if (util::UpperText(t) == util::UpperText(parts.table)) continue;
    also += (also.empty() ? "" : ", ") + t;
    all += " " + t;
  }
  if (also.empty()) return "To repair it, run: " + RebuildCommand(parts.directory, parts.table);
  return "Also damaged: " + also +
         "\nTo repair them all, run: " + RebuildCommand(parts.directory, all);
}

void OpenOrCreate(FileBlock& block, std::string_view name, const TableLayout& layout,
                  bool restructure) {
  const OpenOutcome outcome = TryOpenOrCreate(block, name, layout, restructure);
  if (outcome == OpenOutcome::kOpened || outcome == OpenOutcome::kCreated) return;
  const std::string table(name.substr(0, std::min(name.size(), FileBlock::kMaxName)));
  std::string detail = table;
  // Only a damaged table gets the rebuild advice: one held by another
  // program or that cannot be written is sound, and rebuilding it while
  // another station works on it would lose that station's changes.
  if (rmError != 0) detail += "\nError Number : " + util::NumberText(rmError);
  detail += "\n" + OpenFailureAdvice(table, outcome, rmError, recordmgr::rmDosError);
  util::ConsoleBeep(
      outcome == OpenOutcome::kRestructureFailed ? "Could not Reorganize" : "Could not Open",
      detail, "Fatal Error", true);
}

}  // namespace patientdb
