// File blocks: retries, counted locks, guarded keyed changes with undo, and
// the console reports of table failures.
#include "patientdb/fileblock.h"

#include <algorithm>
#include <array>
#include <new>

#include "patientdb/data_directory.h"
#include "patientdb/engine_adapter.h"
#include "patientdb/integrity.h"
#include "patientdb/keys.h"
#include "platform/dos/dos.h"
#include "util/console.h"
#include "util/text.h"

namespace patientdb {

using recordmgr::ClearStatus;
using recordmgr::rmError;
using recordmgr::rmOk;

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

// The status pair, kept across a call that would clear it.
struct SavedStatus {
  bool ok = rmOk;
  int16_t error = rmError;
  void Restore() const {
    rmOk = ok;
    rmError = error;
  }
};

}  // namespace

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
  std::string text(name);
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  text = text.substr(0, text.find(';'));
  const size_t lastSeparator = text.find_last_of("\\/");
  const size_t dot = text.find_last_of('.');
  if (dot != std::string::npos && (lastSeparator == std::string::npos || dot > lastSeparator))
    text.resize(dot + 1);
  else
    text.push_back('.');
  text += "DAT";
  if (text.size() > 64 && platform::dos::IsDosPath(text)) text.resize(64);
  return text;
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
    const uint8_t errorClass = recordmgr::ErrorClassOf();
    if (errorClass == 3 || errorClass == 4) return false;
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

int32_t FileBlock::RecordLength(Bytes) {
  return recordLength_;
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
    case 1:
      return false;
    case 2:
      if (++retryCount_ > recordmgr::RetryCount) {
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
  const SavedStatus saved;
  const std::string_view message =
      code >= kTooManyRetries && code <= kNoTempMemory ? FileBlockMessage(code) : "File Error";
  util::ConsoleStop(message, "Error Number : " + util::NumberText(code), TableName(), false);
  saved.Restore();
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

void FileBlock::Lock() {
  TakeLock(lockLevel_, sharedLockLevel_, engine::WriteLockTable);
}

void FileBlock::LockShared() {
  TakeLock(sharedLockLevel_, lockLevel_, engine::ReadLockTable);
}

// One level more of `level`, taking the table lock at the first; the other
// kind of lock is given up.
void FileBlock::TakeLock(int& level, int& otherLevel, void (*take)(recordmgr::TableHandle)) {
  if (!MayAccess()) return;
  ClearStatus();
  const bool shared = engine::TableIsShared(table_);
  ClearStatus();
  if (!shared) return;
  if (level == 0) Retried([&] { take(table_); });
  level = rmOk ? level + 1 : 0;
  otherLevel = 0;
}

// Keeps an error that was pending when it started: that error, not the
// release, is the result. The levels go down even then, so that every
// failure path of a change gives back the lock level it took.
void FileBlock::Unlock() {
  const SavedStatus pending;
  if (!MayAccess()) return;
  const bool shared = engine::TableIsShared(table_);
  ClearStatus();
  if (!shared) {
    pending.Restore();
    return;
  }
  if (lockLevel_ == 1 || sharedLockLevel_ == 1) engine::ReleaseTable(table_);
  if (rmOk) {
    if (lockLevel_ > 0) --lockLevel_;
    if (sharedLockLevel_ > 0) --sharedLockLevel_;
  } else {
    ReportError();
  }
  if (pending.error != 0 || rmOk) pending.Restore();
}

bool FileBlock::IsLockedHere() {
  return MayAccess() && engine::TableIsWriteLocked(table_);
}
bool FileBlock::IsSharedLocked() {
  return MayAccess() && engine::TableIsReadLocked(table_);
}

// ---- Record writes under the lock ---------------------------------------------------

void FileBlock::SetFailure(int16_t code) {
  rmOk = false;
  rmError = code;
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
  Lock();
  if (!rmOk) return;
  recordmgr::InsertRecord(table_, recNo, record.data());
  if (!rmOk) ReportError();
  Unlock();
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

void FileBlock::ReadChecked(int32_t recNo, MutableBytes buffer) {
  GetRecord(recNo, buffer);
  if (!rmOk || !MayAccess()) return;
  if (!RecordChecksumMatches(buffer.first(static_cast<size_t>(recordLength_)))) {
    util::ConsoleStop("A File is Corrupt", "Please Run Integrity Checker", "File: " + TableName(),
                      false);
    ClearStatus();
  }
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
    const SavedStatus failure;
    copy.clear();
    Unlock();
    failure.Restore();
    return false;
  }
  return true;
}

// ---- Keyed changes ------------------------------------------------------------------

void FileBlock::AddEntry(MutableBytes record, int32_t& recNo) {
  if (!MayAccess()) return;
  Lock();
  if (!rmOk) return;
  AddRecordData(record, recNo);
  if (!rmOk) {
    Unlock();
    return;
  }
  for (int k = 1; k <= keyCount_; ++k) {
    std::string key;
    if (!BuildKey(record, k, key)) return AddUndo(record, recNo, k - 1);
    if (KeyWanted(key)) {
      recordmgr::InsertKey(table_, k, recNo, key);
      if (!rmOk) return AddUndo(record, recNo, k - 1);
    }
  }
  Unlock();
}

void FileBlock::AddUndo(Bytes record, int32_t recNo, int keysDone) {
  int16_t code = rmError;
  ClearStatus();
  for (int k = 1; k <= keysDone; ++k) {
    std::string key;
    if (!BuildKey(record, k, key)) {
      code = kUndoingChanges;
      break;
    }
    recordmgr::RemoveKey(table_, k, recNo, key);
    if (!RemovedOrAbsent()) {
      code = kUndoingChanges;
      break;
    }
  }
  recordmgr::EraseRecord(table_, recNo);
  if (!rmOk) code = kUndoingChanges;
  Unlock();
  SetFailure(code);
  ReportError();
}

void FileBlock::ChangeEntry(int32_t recNo, Bytes oldImage, MutableBytes newImage) {
  ClearStatus();
  if (SameRecord(oldImage, newImage)) return;
  if (!MayAccess()) return;
  RecordImage stored;
  if (!ReadStoredCopy(recNo, stored)) return;
  if (IsDeleted(stored)) {
    Unlock();
    SetFailure(kDeletedElsewhere);
    ReportError();
    return;
  }
  if (!SameRecord(oldImage, stored)) {
    Unlock();
    SetFailure(kModifiedElsewhere);
    ReportError();
    return;
  }
  stored.clear();
  for (int k = 1; k <= keyCount_; ++k) {
    std::string newKey, oldKey;
    if (!BuildKey(newImage, k, newKey) || !BuildKey(oldImage, k, oldKey))
      return ChangeUndo(recNo, oldImage, newImage, k - 1);
    if (newKey == oldKey) continue;
    recordmgr::RemoveKey(table_, k, recNo, oldKey);
    if (!RemovedOrAbsent()) return ChangeUndo(recNo, oldImage, newImage, k - 1);
    ClearStatus();
    if (KeyWanted(newKey)) {
      recordmgr::InsertKey(table_, k, recNo, newKey);
      if (!rmOk) return ChangeUndo(recNo, oldImage, newImage, k);
    }
  }
  PutRecord(recNo, newImage);
  if (!rmOk) return ChangeUndo(recNo, oldImage, newImage, keyCount_);
  Unlock();
}

void FileBlock::ChangeUndo(int32_t recNo, Bytes oldImage, Bytes newImage, int keysDone) {
  int16_t code = rmError;
  ClearStatus();
  for (int k = 1; k <= keysDone; ++k) {
    std::string newKey, oldKey;
    if (!BuildKey(newImage, k, newKey) || !BuildKey(oldImage, k, oldKey)) {
      code = kUndoingChanges;
      break;
    }
    if (newKey == oldKey) continue;
    recordmgr::RemoveKey(table_, k, recNo, newKey);
    if (!RemovedOrAbsent()) {
      code = kUndoingChanges;
      break;
    }
    ClearStatus();
    if (KeyWanted(oldKey)) {
      recordmgr::InsertKey(table_, k, recNo, oldKey);
      if (!rmOk) {
        code = kUndoingChanges;
        break;
      }
    }
  }
  Unlock();
  SetFailure(code);
  ReportError();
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
    if (!BuildKey(image, k, key)) return DeleteUndo(recNo, image, k - 1);
    if (!KeyWanted(key)) continue;
    recordmgr::RemoveKey(table_, k, recNo, key);
    if (!RemovedOrAbsent()) return DeleteUndo(recNo, image, k - 1);
    ClearStatus();
  }
  EraseRecordData(recNo);
  if (!rmOk) return DeleteUndo(recNo, image, keyCount_);
  Unlock();
}

void FileBlock::DeleteUndo(int32_t recNo, Bytes image, int keysDone) {
  int16_t code = rmError;
  ClearStatus();
  for (int k = 1; k <= keysDone; ++k) {
    std::string key;
    if (!BuildKey(image, k, key)) {
      code = kUndoingChanges;
      break;
    }
    if (!KeyWanted(key)) continue;
    recordmgr::InsertKey(table_, k, recNo, key);
    if (!rmOk) {
      code = kUndoingChanges;
      break;
    }
  }
  Unlock();
  SetFailure(code);
  ReportError();
}

// ---- Retried calls ----------------------------------------------------------------------

int32_t FileBlock::LiveRecordCount() {
  if (!MayAccess()) return 0;
  int32_t count = 0;
  Retried([&] { count = recordmgr::LiveRecordCount(table_); });
  return count;
}

void FileBlock::RewindKey(int keyNr) {
  if (!MayAccess()) return;
  Retried([&] { recordmgr::RewindKey(table_, keyNr); });
}

void FileBlock::StepKeyForward(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return;
  Retried([&] { recordmgr::StepKeyForward(table_, keyNr, recNo, key); });
}

void FileBlock::StepKeyBackward(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return;
  Retried([&] { recordmgr::StepKeyBackward(table_, keyNr, recNo, key); });
}

void FileBlock::LocateKey(int keyNr, int32_t& recNo, std::string_view key) {
  if (!MayAccess()) return;
  const std::string_view cut = key.substr(0, std::min<size_t>(key.size(), kMaxKeyText));
  Retried([&] { recordmgr::LocateKey(table_, keyNr, recNo, cut); });
}

void FileBlock::LocateKeyAtOrAfter(int keyNr, int32_t& recNo, std::string& key) {
  if (!MayAccess()) return;
  Retried([&] { recordmgr::LocateKeyAtOrAfter(table_, keyNr, recNo, key); });
}

// ---- Rebuild -------------------------------------------------------------------------------

void FileBlock::Rebuild(std::string_view name, const TableLayout& layout) {
  engine::RebuildTable(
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
  engine::RestructureTable(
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
  // files of the name.
  if (platform::dos::FileExists(DataFileName(name))) return OpenOutcome::kOpenFailed;
  recordmgr::CreateTable(name, layout.recordLength, layout.KeyCount(), layout.KeyDefs());
  if (!rmOk || !block.Open(name)) return OpenOutcome::kCreateFailed;
  return OpenOutcome::kCreated;
}

std::string RepairAdvice(std::string_view name) {
  const size_t cut = name.find_last_of("\\/:");
  std::string directory(cut == std::string_view::npos ? "" : name.substr(0, cut + 1));
  const std::string table(cut == std::string_view::npos ? name : name.substr(cut + 1));
  // Every damaged table of the directory at once, so that one command
  // repairs them all and the next start finds no other.
  std::vector<std::string> others;
  for (std::string& t : DamagedPatientTables(directory))
    if (util::UpperText(t) != util::UpperText(table)) others.push_back(std::move(t));
  if (directory.empty()) directory = ".";
  if (others.empty()) return "To repair it, run: rmtool rebuild " + directory + " " + table;
  std::string also, all = table;
  for (const std::string& t : others) {
    also += (also.empty() ? "" : ", ") + t;
    all += " " + t;
  }
  return "Also damaged: " + also + "\nTo repair them all, run: rmtool rebuild " + directory + " " +
         all;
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
