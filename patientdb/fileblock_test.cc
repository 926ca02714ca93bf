// File blocks over real tables in a temporary directory: keyed add, change
// and delete, the checks against changes made elsewhere, counted locks and
// retries (through stand-in lock calls), undo after a failure in the middle
// of the key loop, and opening without ever replacing a table that exists.
#include "patientdb/fileblock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "patientdb/integrity.h"
#include "patientdb/keys.h"
#include "patientdb/rmcalls.h"
#include "patientdb/tables.h"
#include "patientdb/test_support.h"
#include "platform/dos/fault.h"
#include "tests/support/console_capture.h"
#include "util/console.h"
#include "util/text.h"

namespace patientdb {
namespace {

// Death tests match what the child writes to standard error; the message
// must not wait for a key there.
void ToStandardError(std::string_view text, bool) {
  // Writes by length, since a string_view need not end in a null byte. The flag is ignored.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

using recordmgr::rmError;
using recordmgr::rmOk;
namespace fs = std::filesystem;

// Starts the engine for each test, collects what reaches the console, and
// keeps retries free of waiting.
class TableTest : public ::testing::Test {
 protected:
  // The engine is process-wide, so it is stopped before it is started: a test then does not depend
  // on the state an earlier one left.
  void SetUp() override {
    recordmgr::StopRecordManager();
    recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
    ASSERT_TRUE(rmOk) << rmError;
    // The delay is a global of the engine. TearDown puts this saved value back, so code that runs
    // later in the same process sees its usual delay.
    savedDelay_ = recordmgr::RetryDelayMs;
    recordmgr::RetryDelayMs = 0;
  }
  void TearDown() override {
    // Tables are closed while the engine still runs; stopping comes after that.
    ClosePatientTables();
    recordmgr::StopRecordManager();
    recordmgr::RetryDelayMs = savedDelay_;
    // Each start puts the engine's closing on the exit chain; run it now
    // rather than at process exit.
    platform::dos::RunExitProcedures();
  }

  // Members of this base outlive those of the derived fixtures, so a block held by a derived
  // fixture is destroyed while its directory and the console capture still exist.
  testsupport::ConsoleCapture console_;
  testing::TempDir dir_;

 private:
  int32_t savedDelay_ = 0;
};

// Every key entry of a table, as (record number, text), in key order.
std::vector<std::pair<int32_t, std::string>> Entries(FileBlock& block, int keyNr) {
  // Walks the index from its start until a step fails. Any failure ends the walk, not just the end
  // of the index, so an engine error shows up to the caller as missing entries.
  std::vector<std::pair<int32_t, std::string>> entries;
  block.RewindKey(keyNr);
  for (;;) {
    int32_t recNo = 0;
    std::string key;
    block.StepKeyForward(keyNr, recNo, key);
    if (!rmOk) break;
    entries.emplace_back(recNo, key);
  }
  // The failing step that ends the loop leaves rmOk false. Without this reset a caller's next
  // check of rmOk would see that status instead of the result of its own call.
  recordmgr::ClearStatus();
  return entries;
}

// The index holds exactly the keys built from these records.
void ExpectIndexOf(FileBlock& block, const std::map<int32_t, RecordImage>& records) {
  // Keys are numbered from 1. Each record is expected to have an entry under each key, so this
  // helper does not suit a block that leaves out empty keys.
  for (int k = 1; k <= block.TableKeyCount(); ++k) {
    std::multiset<std::pair<int32_t, std::string>> expected;
    for (const auto& [recNo, image] : records) {
      std::string key;
      // BuildKey is virtual, so the expected keys come from the block under test. A block that
      // injects faults must have them switched off before it is passed in here.
      ASSERT_TRUE(block.BuildKey(image, k, key));
      expected.emplace(recNo, key);
    }
    using Set = std::multiset<std::pair<int32_t, std::string>>;
    const auto entries = Entries(block, k);
    // Multisets ignore the order of the entries but still count repeats, so a doubled entry fails
    // the comparison.
    EXPECT_EQ(Set(entries.begin(), entries.end()), expected) << "key " << k;
  }
  // A record left behind without any key would pass the comparison above, so the number of live
  // records is checked as well.
  EXPECT_EQ(block.LiveRecordCount(), static_cast<int32_t>(records.size()));
}

// Reads the record as it lies in the table, in a buffer of the table's own record length. The
// status is left in rmOk and is not checked here.
RecordImage Stored(FileBlock& block, int32_t recNo) {
  RecordImage image(block.TableRecordLength());
  block.GetRecord(recNo, image);
  return image;
}

// Fields not set here keep what New() gives them. Ids are expected to have one digit: id 1 makes
// the social security text "900-00-0001", 11 characters, while id 10 would make it 12.
ChartRecord Patient(int32_t id, std::string_view family, std::string_view given,
                    std::string_view chartNumber) {
  ChartRecord chart = ChartRecord::New();
  chart.patientId = id;
  chart.person.lastName.Set(family);
  chart.person.firstName.Set(given);
  chart.chartNumber.Set(chartNumber);
  chart.socialSecurity.Set("900-00-000" + std::to_string(id));
  return chart;
}

class ChartTableTest : public TableTest {
 protected:
  // The temporary directory is empty at this point, so any outcome other than kCreated means that
  // the test would not start from an empty table.
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_EQ(TryOpenOrCreate(chart_, dir_.Dir() + "Chart__2", ChartLayout(), false),
              OpenOutcome::kCreated);
  }
  int32_t Add(ChartRecord record) {
    RecordImage image = record.Encode();
    int32_t recNo = 0;
    chart_.AddEntry(image, recNo);
    EXPECT_TRUE(rmOk) << rmError;
    // The image is kept as it stands after AddEntry, which takes it by reference, so that it
    // matches the stored record. Later calls of ChangeEntry and DeleteEntry hand it back as the
    // image that was read.
    records_[recNo] = image;
    return recNo;
  }
  ChartBlock chart_;
  // The test's own model of the table, by record number. Add fills it, but a test that changes or
  // deletes a record must bring it up to date itself before it calls ExpectIndexOf.
  std::map<int32_t, RecordImage> records_;
};

TEST_F(ChartTableTest, AddChangeAndDeleteKeepKeysAndRecordsTogether) {
  const int32_t a = Add(Patient(1, "smith", "john", "00000001"));
  const int32_t b = Add(Patient(2, "Jones", "Mary", "00000002"));
  Add(Patient(3, "Lee", "Ann", ""));
  ExpectIndexOf(chart_, records_);
  EXPECT_TRUE(RecordChecksumMatches(Stored(chart_, a)));

  // A change of key fields moves their entries.
  ChartRecord changed = ChartRecord::DecodeFrom(records_[a]);
  changed.person.lastName.Set("Smythe");
  changed.chartNumber.Set("00000009");
  RecordImage image = changed.Encode();
  // ChangeEntry takes the image as the caller read it and the image to be stored. The first is
  // held against the record in the table, so it has to be the latest stored one.
  chart_.ChangeEntry(a, records_[a], image);
  ASSERT_TRUE(rmOk) << rmError;
  records_[a] = image;
  ExpectIndexOf(chart_, records_);
  EXPECT_EQ(Stored(chart_, a), image);
  int32_t found = 0;
  // The old chart number, padded with three blanks from 8 to 11 characters, must be gone from key
  // 3. An entry left behind would lead to a record that no longer has that number.
  chart_.LocateKey(3, found, "00000001   ");
  EXPECT_EQ(rmError, recordmgr::kKeyNotFound);

  // A change outside the keys rewrites the record only.
  changed.employer.Set("no key here");
  RecordImage image2 = changed.Encode();
  chart_.ChangeEntry(a, records_[a], image2);
  ASSERT_TRUE(rmOk) << rmError;
  records_[a] = image2;
  ExpectIndexOf(chart_, records_);
  // "no key here" has 11 characters; comparing just these leaves aside whatever follows them in
  // the field.
  EXPECT_EQ(ChartRecord::DecodeFrom(Stored(chart_, a)).employer.Text().substr(0, 11),
            "no key here");

  // A new change stamp alone is no change: nothing is written.
  ChartRecord stamped = changed;
  stamped.changeDate = 140000;
  RecordImage image3 = stamped.Encode();
  // image3 differs from the stored image in changeDate alone. The call succeeds, yet the stored
  // record stays equal to records_[a], which is why the model is not updated here.
  chart_.ChangeEntry(a, records_[a], image3);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(Stored(chart_, a), records_[a]);

  chart_.DeleteEntry(b, records_[b]);
  ASSERT_TRUE(rmOk) << rmError;
  records_.erase(b);
  ExpectIndexOf(chart_, records_);
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(ChartTableTest, ChangesMadeElsewhereAreNotOverwritten) {
  const int32_t a = Add(Patient(1, "Smith", "John", "00000001"));
  const RecordImage asRead = records_[a];

  // Another writer changes the record after this caller read it.
  ChartRecord theirs = ChartRecord::DecodeFrom(asRead);
  theirs.person.firstName.Set("Jack");
  RecordImage theirImage = theirs.Encode();
  // The same block plays both writers. This call goes through because asRead still equals the
  // stored record; from here on asRead is out of date.
  chart_.ChangeEntry(a, asRead, theirImage);
  ASSERT_TRUE(rmOk);

  ChartRecord mine = ChartRecord::DecodeFrom(asRead);
  // This changes another field than the first writer did, chart number against first name. The
  // change is still refused: images are compared as whole records and edits are not merged.
  mine.chartNumber.Set("00000007");
  RecordImage myImage = mine.Encode();
  chart_.ChangeEntry(a, asRead, myImage);
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, kModifiedElsewhere);
  EXPECT_NE(console_.Text().find("Another station modified record\nError Number : 8101\n"),
            std::string::npos);
  EXPECT_NE(console_.Text().find("Press any Key to Continue..."), std::string::npos);
  // The refused change left neither its record nor its keys behind, so the table matches the other
  // writer's image throughout.
  EXPECT_EQ(Stored(chart_, a), theirImage);
  records_[a] = theirImage;
  ExpectIndexOf(chart_, records_);

  // ... or deletes it: a change fails with 8102, a second delete is no error.
  chart_.DeleteEntry(a, theirImage);
  ASSERT_TRUE(rmOk);
  records_.erase(a);
  // Drops the messages of the first conflict, so that the search below cannot match old text.
  console_.Clear();
  chart_.ChangeEntry(a, theirImage, myImage);
  EXPECT_EQ(rmError, kDeletedElsewhere);
  EXPECT_NE(console_.Text().find("Another station deleted record"), std::string::npos);
  chart_.DeleteEntry(a, theirImage);
  EXPECT_TRUE(rmOk);
  ExpectIndexOf(chart_, records_);
}

TEST_F(ChartTableTest, StaleChecksumIsReportedAndTheRecordStillUsed) {
  const int32_t a = Add(Patient(1, "Smith", "John", "00000001"));
  // The table is closed before its file is changed directly, so that the reopened table reads the
  // new byte from disk and not from something the engine still holds.
  chart_.Close();
  // Change one byte behind the engine's back.
  const std::string path = dir_.Dir() + "Chart__2.DAT";
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Record n starts at byte n * 512 of the data file. For record 1 the changed byte is 512 + 300
    // = 812, which is index 300 of the image read below.
    file.seekp(static_cast<long>(a) * 512 + 300);
    file.put('Z');
  }
  ASSERT_TRUE(chart_.Open(dir_.Dir() + "Chart__2"));
  RecordImage image(512);
  chart_.ReadChecked(a, image);
  // A checksum that does not match is a warning on the console, not an error: rmOk stays true and
  // the caller gets the changed bytes.
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(image[300], 'Z');
  EXPECT_NE(console_.Text().find("A File is Corrupt\nPlease Run Integrity Checker\nFile: "),
            std::string::npos);
}

// Fails the key builder (or gives an over-long key, which the engine refuses)
// for key `failKey` of images whose id 23 says so.
class FaultyChartBlock : public ChartBlock {
 public:
  // The parameters of UndoTest are cast to this type, so the order matters: 1 is kBuilder and 2 is
  // kTooLong.
  enum Fault { kNone, kBuilder, kTooLong };
  Fault fault = kNone;
  int failKey = 0;

  bool BuildKey(Bytes record, int keyNr, std::string& key) override {
    if (!ChartBlock::BuildKey(record, keyNr, key)) return false;
    // Only records whose employer starts with INJECT are touched. Keys of the unmarked images,
    // which an undo has to put back, can still be built while a fault is set.
    const bool marked = ChartRecord::DecodeFrom(record).employer.Text().starts_with("INJECT");
    if (!marked || keyNr != failKey) return true;
    if (fault == kBuilder) {
      // Sets the status by hand as well as returning false, because rmError is what the block
      // passes on and what the tests look for.
      rmOk = false;
      rmError = 8104;
      return false;
    }
    // Here the builder reports success, so the failure comes later, when the engine is given the
    // key. The two faults thus stop the key loop at different steps.
    if (fault == kTooLong) key += "overlong";
    return true;
  }
};

class UndoTest : public TableTest, public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_EQ(TryOpenOrCreate(chart_, dir_.Dir() + "Chart__2", ChartLayout(), false),
              OpenOutcome::kCreated);
    // The tests below name these records directly as 1 to 4, which relies on an empty table giving
    // out its record numbers in that order.
    for (int i = 1; i <= 4; ++i) {
      RecordImage image =
          Patient(i, "Family" + std::to_string(i), "Given", "0000000" + std::to_string(i)).Encode();
      int32_t recNo = 0;
      chart_.AddEntry(image, recNo);
      ASSERT_TRUE(rmOk);
      records_[recNo] = image;
    }
  }
  FaultyChartBlock chart_;
  std::map<int32_t, RecordImage> records_;
};

// (fault, key): a failure at every position of the key loop leaves the table
// as it was, and the first failure is the one reported.
TEST_P(UndoTest, FailedAddLeavesTableAsBefore) {
  const auto [fault, key] = GetParam();
  chart_.fault = static_cast<FaultyChartBlock::Fault>(fault);
  chart_.failKey = key;
  ChartRecord extra = Patient(5, "Family5", "Given", "00000005");
  extra.employer.Set("INJECT");
  RecordImage image = extra.Encode();
  int32_t recNo = 0;
  chart_.AddEntry(image, recNo);
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, fault == FaultyChartBlock::kBuilder ? 8104 : recordmgr::kKeyTooLong);
  // The failed path must give its lock level back too; a level left over would keep the table
  // locked after the call.
  EXPECT_EQ(chart_.LockLevel(), 0);
  chart_.fault = FaultyChartBlock::kNone;
  ExpectIndexOf(chart_, records_);
}

TEST_P(UndoTest, FailedChangeLeavesTableAsBefore) {
  const auto [fault, key] = GetParam();
  chart_.fault = static_cast<FaultyChartBlock::Fault>(fault);
  chart_.failKey = key;
  // Every key changes, so that keys before the failing one are undone.
  ChartRecord changed = Patient(9, "Other", "Name", "00000099");
  changed.socialSecurity.Set("999-99-9999");
  changed.appointmentDate = 140000;
  changed.person.postalCode.Set("12345-6789");
  changed.employer.Set("INJECT");
  RecordImage image = changed.Encode();
  // Record 2 is not marked and the new image is, so the fault strikes the new key and not the old
  // one.
  chart_.ChangeEntry(2, records_[2], image);
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, fault == FaultyChartBlock::kBuilder ? 8104 : recordmgr::kKeyTooLong);
  // The number on the console must be that of the injected failure, not a status from the undo
  // that followed it.
  EXPECT_NE(console_.Text().find("Error Number : " + std::to_string(rmError)), std::string::npos);
  chart_.fault = FaultyChartBlock::kNone;
  ExpectIndexOf(chart_, records_);
  EXPECT_EQ(Stored(chart_, 2), records_[2]);
}

// In a pair {1, n} the builder fails at key n; in {2, n} key n is too long. Key 1 fails before any
// other key has been handled, while the higher numbers leave earlier keys to undo. Six pairs with
// two parameterized tests make 12 runs.
INSTANTIATE_TEST_SUITE_P(KeyLoop, UndoTest,
                         ::testing::Values(std::pair{1, 1}, std::pair{1, 4}, std::pair{1, 6},
                                           std::pair{2, 1}, std::pair{2, 3}, std::pair{2, 6}));

// The tests on this fixture written with TEST_F run once and have no parameter, so they must not
// call GetParam.
TEST_F(UndoTest, FailedRecordWriteUndoesTheKeys) {
  ChartRecord changed = ChartRecord::DecodeFrom(records_[3]);
  changed.person.lastName.Set("Renamed");
  changed.chartNumber.Set("00000033");
  RecordImage image = changed.Encode();
  {
    // The inner braces end the injector's life before ExpectIndexOf reads the table, so the check
    // itself runs on unhindered DOS calls.
    platform::dos::FaultInjector faults;
    faults.FailCall(platform::dos::kFnWrite, 1, platform::dos::kErrAccessDenied);
    chart_.ChangeEntry(3, records_[3], image);
  }
  EXPECT_FALSE(rmOk);
  ExpectIndexOf(chart_, records_);
}

TEST_F(UndoTest, FailedDeleteKeepsTheKeys) {
  chart_.fault = FaultyChartBlock::kBuilder;
  chart_.failKey = 5;
  ChartRecord marked = ChartRecord::DecodeFrom(records_[1]);
  marked.employer.Set("INJECT");
  RecordImage image = marked.Encode();
  // Mark the stored record first, so that the delete sees its own image.
  chart_.fault = FaultyChartBlock::kNone;
  // The fault has to be off for this change, since ChangeEntry builds key 5 from the marked image
  // too and would fail before the delete is reached.
  chart_.ChangeEntry(1, records_[1], image);
  ASSERT_TRUE(rmOk);
  records_[1] = image;
  chart_.fault = FaultyChartBlock::kBuilder;
  chart_.DeleteEntry(1, image);
  // The builder refuses key 5 during the delete. The record must stay live and its keys must all
  // be in the index, including those numbered below 5.
  EXPECT_EQ(rmError, 8104);
  // Unlike in the tests for add and change, records_ now holds a marked image. With the fault
  // still set, ExpectIndexOf could not build key 5 for record 1.
  chart_.fault = FaultyChartBlock::kNone;
  ExpectIndexOf(chart_, records_);
}

// Stand-in lock calls for a table shared on a network: they count what they
// are asked and fail as told.
struct FakeLocks {
  int writeLocks = 0, readLocks = 0, releases = 0;
  int sharedAsked = 0;  // each take and each release of a level asks once
  int failWrites = 0;   // this many write locks fail with a lock conflict
  // Stays in force until it is set back, so each release fails while it is not 0; failWrites, by
  // contrast, counts itself down.
  int16_t releaseError = 0;

  // The returned calls hold a pointer to this object. It must outlive the ScopedLockCalls that
  // uses them, so the tests declare their FakeLocks first.
  rmcalls::LockCalls Calls() {
    // Leaves the status as an engine call would: cleared first, then set to the code if there is
    // one.
    auto result = [](int16_t code) {
      recordmgr::ClearStatus();
      if (code != 0) recordmgr::Fail(code);
    };
    // Locks that are granted are taken in the engine too, since a shared
    // table refuses changes without its write lock.
    return {[this](recordmgr::TableHandle t) {
              ++readLocks;
              recordmgr::ReadLockTable(t);
            },
            [this, result](recordmgr::TableHandle t) {
              ++writeLocks;
              // With failWrites at 3, calls one to three fail and the fourth is granted. The count
              // drops below 0 from then on, so a test that wants more failures must set it again.
              if (failWrites-- > 0)
                result(recordmgr::kTableLocked);
              else
                recordmgr::WriteLockTable(t);
            },
            [this, result](recordmgr::TableHandle t) {
              ++releases;
              // A failed release does not reach the engine, so the engine's lock really is still
              // held, as the block's level says.
              if (releaseError != 0)
                result(releaseError);
              else
                recordmgr::ReleaseTable(t);
            },
            [this](recordmgr::TableHandle) {
              // Answering true makes the block treat the table as shared, so that it goes on to
              // the lock calls counted above.
              ++sharedAsked;
              return true;
            }};
  }
};

TEST_F(ChartTableTest, LocksAreCountedAndKeepAPendingError) {
  FakeLocks locks;
  rmcalls::ScopedLockCalls scoped(locks.Calls());
  chart_.Lock();
  chart_.Lock();
  EXPECT_EQ(locks.writeLocks, 1);
  EXPECT_EQ(chart_.LockLevel(), 2);
  // The level goes from 2 to 1, so the engine is not asked yet. The release comes with the step
  // from 1 to 0 below.
  chart_.Unlock();
  EXPECT_EQ(locks.releases, 0);
  // An error pending when Unlock runs is still the result afterwards.
  rmOk = false;
  rmError = recordmgr::kKeyNotFound;
  chart_.Unlock();
  EXPECT_EQ(locks.releases, 1);
  EXPECT_EQ(chart_.LockLevel(), 0);
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, recordmgr::kKeyNotFound);

  // A release that fails is reported and keeps the level.
  chart_.LockShared();
  EXPECT_EQ(chart_.SharedLockLevel(), 1);
  // With this set, the release inside Unlock fails. The level has to stay at 1, since the lock was
  // not given up and Unlock can then be called again.
  locks.releaseError = recordmgr::kUnlockFailed;
  chart_.Unlock();
  EXPECT_EQ(rmError, recordmgr::kUnlockFailed);
  EXPECT_EQ(chart_.SharedLockLevel(), 1);
  EXPECT_NE(console_.Text().find("File Error\nError Number : 10340\n"), std::string::npos);
}

TEST_F(ChartTableTest, ChangeTakesOneLockAndEqualImagesTakeNone) {
  const int32_t a = Add(Patient(1, "Smith", "John", "00000001"));
  // The locks are put in after the record was added, so the counts below start at zero and belong
  // to the changes alone.
  FakeLocks locks;
  rmcalls::ScopedLockCalls scoped(locks.Calls());
  RecordImage same = records_[a];
  chart_.ChangeEntry(a, records_[a], same);
  EXPECT_TRUE(rmOk);
  // Equal images are recognized before any lock is asked for, so saving an unchanged record does
  // not hold up other users of the table.
  EXPECT_EQ(locks.writeLocks, 0);

  ChartRecord changed = ChartRecord::DecodeFrom(records_[a]);
  changed.person.lastName.Set("Smythe");
  RecordImage image = changed.Encode();
  chart_.ChangeEntry(a, records_[a], image);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(locks.writeLocks, 1);
  EXPECT_EQ(locks.releases, 1);
  EXPECT_EQ(chart_.LockLevel(), 0);
}

// An add takes one level of the table's lock for the record and its keys,
// and code run under it (the next patient id) needs no level of its own.
TEST_F(ChartTableTest, AnAddTakesTheLockOnce) {
  FakeLocks locks;
  rmcalls::ScopedLockCalls scoped(locks.Calls());
  RecordImage image = Patient(1, "Smith", "John", "00000001").Encode();
  int32_t recNo = 0;
  int levelUnderLock = 0;
  // The callback runs while the add holds its lock. A default TableStatus reports no failure,
  // which lets the add go on.
  chart_.AddEntry(image, recNo, [&] {
    levelUnderLock = chart_.LockLevel();
    return TableStatus{};
  });
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(levelUnderLock, 1);
  EXPECT_EQ(locks.writeLocks, 1);
  EXPECT_EQ(locks.releases, 1);
  // One question for the take and one for the release. A second level taken inside the add would
  // raise this to 4 even though writeLocks stayed at 1.
  EXPECT_EQ(locks.sharedAsked, 2);
  EXPECT_EQ(chart_.LiveRecordCount(), 1);
}

TEST_F(ChartTableTest, LockConflictsAreRetriedThenGivenUp) {
  FakeLocks locks;
  rmcalls::ScopedLockCalls scoped(locks.Calls());
  locks.failWrites = 3;
  chart_.Lock();
  EXPECT_TRUE(rmOk);
  // Three refusals and the grant make four calls. A conflict that clears up within the retries
  // leaves rmOk true and nothing on the console.
  EXPECT_EQ(locks.writeLocks, 4);
  EXPECT_EQ(chart_.LockLevel(), 1);
  chart_.Unlock();
  EXPECT_EQ(console_.Text(), "");

  locks.writeLocks = 0;
  // Well above the number of attempts, so that no attempt is granted. writeLocks is reset just
  // before because it still holds the 4 calls from above.
  locks.failWrites = 1000;
  ChartRecord record = Patient(1, "Smith", "John", "00000001");
  RecordImage image = record.Encode();
  int32_t recNo = 0;
  chart_.AddEntry(image, recNo);
  // The first attempt is not a retry, hence the 1 added. The error reported is then
  // kTooManyRetries in place of the lock conflict behind it.
  EXPECT_EQ(locks.writeLocks, recordmgr::RetryCount + 1);
  EXPECT_EQ(rmError, kTooManyRetries);
  EXPECT_EQ(chart_.LockLevel(), 0);
  EXPECT_NE(console_.Text().find("too many retries\nError Number : 8100\n"), std::string::npos);
  // The lock is taken before anything is written, so giving up on it leaves no record behind.
  EXPECT_EQ(chart_.LiveRecordCount(), 0);
}

// A list whose key is the trimmed text, so that a blank text gives the
// empty key.
class TrimmedListBlock : public ListBlock {
 public:
  TrimmedListBlock() : ListBlock(ListRecord::kKeyLength) {}
  bool BuildKey(Bytes record, int keyNr, std::string& key) override {
    if (!ListBlock::BuildKey(record, keyNr, key)) return false;
    // Trimming comes after the base class has built its key, so a record of blanks ends up with a
    // key of length 0.
    key = util::TrimText(key);
    return true;
  }
};

TEST_F(TableTest, EmptyKeysAreLeftOutWhenAskedTo) {
  TrimmedListBlock list;
  ASSERT_EQ(TryOpenOrCreate(list, dir_.Dir() + "SimpFlx2", ListLayout(), false),
            OpenOutcome::kCreated);
  list.SetIndexEmptyKeys(false);
  RecordImage blank = ListRecord{}.Encode();
  int32_t recNo = 0;
  list.AddEntry(blank, recNo);
  ASSERT_TRUE(rmOk);
  // The record is stored but has no entry, so it cannot be found through key 1.
  EXPECT_TRUE(Entries(list, 1).empty());

  ListRecord named;
  named.text.Set("Stone analysis");
  RecordImage image = named.Encode();
  // Going from an empty key to a real one must add an entry without trying to delete an old one.
  // The change back to blank does the reverse, and the delete finds no entry to remove.
  list.ChangeEntry(recNo, blank, image);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(Entries(list, 1).size(), 1u);
  RecordImage blankAgain = ListRecord{}.Encode();
  list.ChangeEntry(recNo, image, blankAgain);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_TRUE(Entries(list, 1).empty());
  list.DeleteEntry(recNo, blankAgain);
  EXPECT_TRUE(rmOk) << rmError;
  EXPECT_EQ(list.LiveRecordCount(), 0);

  // With empty keys indexed (the default), the blank record has its entry.
  list.SetIndexEmptyKeys(true);
  RecordImage second = ListRecord{}.Encode();
  list.AddEntry(second, recNo);
  ASSERT_TRUE(rmOk);
  ASSERT_EQ(Entries(list, 1).size(), 1u);
  // The entry is there with an empty text, so an empty key is a valid key for the engine; leaving
  // it out is the block's choice.
  EXPECT_EQ(Entries(list, 1)[0].second, "");
}

TEST_F(TableTest, DosDataDirectoryGoesThroughTheDriveMap) {
  // The drive map is shared by the whole process, so the old root is kept and put back before the
  // checks.
  const std::string previous = platform::dos::DriveRoot('C');
  std::filesystem::create_directory(dir_.Dir() + "DATA");
  platform::dos::SetDriveMap("C=" + dir_.Path());
  OpenPatientTables("C:\\DATA\\");
  // Looks for files in the host directory that C: was mapped to, which shows that the DOS path was
  // translated and not used as a file name.
  const bool created =
      fs::exists(dir_.Dir() + "DATA/Chart__2.DAT") && fs::exists(dir_.Dir() + "DATA/labvalu2.IX");
  ClosePatientTables();
  platform::dos::SetDriveMap("C=" + previous);
  EXPECT_TRUE(created);
  EXPECT_FALSE(fs::exists(dir_.Dir() + "DATA/Fields_2.DAT"));
}

// A code without words of its own gives an empty text, as 8105 and 10200 do here.
TEST(FileBlockMessageTest, Table) {
  EXPECT_EQ(FileBlockMessage(8100), "too many retries");
  EXPECT_EQ(FileBlockMessage(8103), "Undoing changes after other error");
  EXPECT_EQ(FileBlockMessage(8105), "");
  EXPECT_EQ(FileBlockMessage(8108), "No Memory for a temp record");
  EXPECT_EQ(FileBlockMessage(10200), "");
}

TEST(DataFileNameTest, FollowsTheTableNameRules) {
  EXPECT_EQ(DataFileName("C:\\DATA\\Chart__2"), "C:\\DATA\\Chart__2.DAT");
  // A semicolon and what follows it are cut off. In the next names, blanks are dropped and an
  // extension is replaced, while the dot in the directory "data.d" is left alone.
  EXPECT_EQ(DataFileName("Chart__2;Other"), "Chart__2.DAT");
  EXPECT_EQ(DataFileName("my table.old"), "mytable.DAT");
  EXPECT_EQ(DataFileName("/srv/data.d/Chart__2"), "/srv/data.d/Chart__2.DAT");
}

// ---- Opening -------------------------------------------------------------------

void CopyFixture(const std::string& from, const std::string& to) {
  // The path is relative, so the tests must run from a directory that has "shared" beside it. Both
  // names are given without extension, as a table is three files.
  for (const char* ext : {".DAT", ".IX", ".DIA"})
    fs::copy_file("../shared/fixtures/tables/" + from + ext, to + ext);
  // copy_file carries the permissions over, so a copy of a read-only fixture could not be opened
  // for writing without this.
  for (const char* ext : {".DAT", ".IX", ".DIA"})
    fs::permissions(to + ext, fs::perms::owner_read | fs::perms::owner_write);
}

// Adds nothing to TableTest and opens no table, so each test can lay out its files before the
// first open.
class OpenTest : public TableTest {};

TEST_F(OpenTest, ACrashedTableIsNeitherErasedNorReplaced) {
  CopyFixture("CRASHED", dir_.Dir() + "SimpFlx2");
  const auto before = testing::ReadFile(dir_.Dir() + "SimpFlx2.DAT");
  ListBlock block(15);
  // A damaged table must come back as kOpenFailed. Treating it like a missing one would create an
  // empty table over its records.
  EXPECT_EQ(TryOpenOrCreate(block, dir_.Dir() + "SimpFlx2", ListLayout(), false),
            OpenOutcome::kOpenFailed);
  EXPECT_EQ(rmError, recordmgr::kTableDamaged);
  EXPECT_FALSE(block.IsOpen());
  EXPECT_EQ(testing::ReadFile(dir_.Dir() + "SimpFlx2.DAT"), before);
  EXPECT_TRUE(fs::exists(dir_.Dir() + "SimpFlx2.IX"));
}

TEST_F(OpenTest, ATableHeldElsewhereIsNotReplaced) {
  CopyFixture("patient/LABVALU2", dir_.Dir() + "LABVALU2");
  const auto before = testing::ReadFile(dir_.Dir() + "LABVALU2.DAT");
  LabBlock block;
  {
    platform::dos::FaultInjector faults;
    // FailFrom, not FailCall, because a failed open may be tried again and the later attempts must
    // fail too.
    faults.FailFrom(platform::dos::kFnOpen, 1, platform::dos::kErrSharingViolation);
    EXPECT_EQ(TryOpenOrCreate(block, dir_.Dir() + "labvalu2", LabLayout(), false),
              OpenOutcome::kOpenFailed);
  }
  EXPECT_EQ(testing::ReadFile(dir_.Dir() + "LABVALU2.DAT"), before);
  // The files are in upper case and the name is in lower case. kOpened with all 8 records shows
  // that the existing table was found, and that the block can be used again after a failed open.
  ASSERT_EQ(TryOpenOrCreate(block, dir_.Dir() + "labvalu2", LabLayout(), false),
            OpenOutcome::kOpened);
  EXPECT_EQ(block.LiveRecordCount(), 8);
}

// Another process holds the table open (as a station of a network would):
// the open is retried, then given up, and the table is left as it is.
TEST_F(OpenTest, ATableHeldByAnotherProcessIsNotReplaced) {
  CopyFixture("patient/DOCTORS2", dir_.Dir() + "DOCTORS2");
  const std::string name = dir_.Dir() + "doctors2";
  const auto before = testing::ReadFile(dir_.Dir() + "DOCTORS2.DAT");
  // The pipe tells the parent when the child has the table open. Without it the parent might get
  // there first and open the table without a conflict.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    recordmgr::TableHandle held = nullptr;
    recordmgr::OpenTable(held, name, false, false, false, true);
    // The child passes its result through the pipe, since a failed check in the child would not
    // reach the parent's test run.
    const char ok = rmOk ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  DoctorBlock block;
  const OpenOutcome outcome = TryOpenOrCreate(block, name, DoctorLayout(), false);
  // Saved at once, because later engine calls overwrite rmError.
  const int16_t failure = rmError;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The checks wait until the child has been killed and reaped. The system then lets go of its
  // files and locks, so the last open can succeed.
  EXPECT_EQ(outcome, OpenOutcome::kOpenFailed);
  EXPECT_NE(failure, 0);
  EXPECT_EQ(testing::ReadFile(dir_.Dir() + "DOCTORS2.DAT"), before);
  EXPECT_EQ(TryOpenOrCreate(block, name, DoctorLayout(), false), OpenOutcome::kOpened);
  EXPECT_EQ(block.LiveRecordCount(), 9);
}

TEST_F(OpenTest, AMissingTableIsCreatedWithItsLayout) {
  LabBlock block;
  ASSERT_EQ(TryOpenOrCreate(block, dir_.Dir() + "labvalu2", LabLayout(), false),
            OpenOutcome::kCreated);
  EXPECT_EQ(block.TableRecordLength(), 46);
  EXPECT_EQ(block.TableKeyCount(), 2);
  EXPECT_EQ(recordmgr::KeyLength(block.Handle(), 1), 16);
  EXPECT_FALSE(recordmgr::KeyAllowsDuplicates(block.Handle(), 2));
}

TEST_F(OpenTest, ATableThatCannotBeOpenedEndsTheProgram) {
  CopyFixture("CRASHED", dir_.Dir() + "Chart__2");
  const std::string name = dir_.Dir() + "Chart__2";
  // The statement runs in a child process, so the console hook set inside it does not disturb the
  // capture in the parent. The pattern has ".*" where the temporary directory stands, as that
  // differs between runs.
  EXPECT_EXIT(
      {
        util::SetConsoleHook(ToStandardError);
        ChartBlock block;
        OpenOrCreate(block, name, ChartLayout(), false);
      },
      ::testing::ExitedWithCode(100),
      "Could not Open\n.*Chart__2\nError Number : 10010\nTo repair it, run: rmtool rebuild "
      ".*/ Chart__2\nFatal Error\n\a\n");
}

TEST_F(OpenTest, ReorganizingOnOpenRebuildsACrashedTable) {
  CopyFixture("patient/LABVALU2", dir_.Dir() + "LABVALU2");
  {
    std::fstream file(dir_.Dir() + "LABVALU2.DAT", std::ios::in | std::ios::out | std::ios::binary);
    // Sets byte 20 of the data file to 1, which this test uses to make a good table count as
    // crashed.
    file.seekp(20);
    file.put(1);
  }
  LabBlock block;
  // With the last argument true the damaged table is rebuilt, not refused. The outcome is kOpened
  // and not kCreated, and the 8 records are still there.
  ASSERT_EQ(TryOpenOrCreate(block, dir_.Dir() + "labvalu2", LabLayout(), true),
            OpenOutcome::kOpened);
  EXPECT_EQ(block.LiveRecordCount(), 8);
  EXPECT_TRUE(block.IndexEmptyKeys());
  // The block lets go of the table before the checker goes over the same files. An empty list from
  // it means no findings.
  block.Close();
  EXPECT_EQ(CheckPatientTable(dir_.Dir(), *FindPatientTable("labvalu2")),
            std::vector<std::string>{});
  EXPECT_EQ(console_.Text(), "");
}

// The exit chain closes every table before the program's blocks go: their
// closing then has nothing to do and nothing to report.
TEST_F(OpenTest, ATableTheEngineClosedIsClosedQuietly) {
  LabBlock block;
  ASSERT_EQ(TryOpenOrCreate(block, dir_.Dir() + "labvalu2", LabLayout(), false),
            OpenOutcome::kCreated);
  // Closes the table without the block's knowledge, so the block still holds its handle when Close
  // is called.
  recordmgr::CloseAllTables();
  block.Close();
  EXPECT_TRUE(rmOk) << rmError;
  EXPECT_FALSE(block.IsOpen());
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(OpenTest, DeletingAChartDeletesItsComment) {
  // Each table the program opens gets its fixture, so that OpenPatientTables finds existing files
  // and creates none.
  for (const auto& type : PatientTableTypes()) {
    const std::string upper = util::UpperText(type.name);
    CopyFixture("patient/" + upper, dir_.Dir() + upper);
  }
  OpenPatientTables(dir_.Dir());
  PatientTables& tables = OpenTables();
  ASSERT_EQ(tables.reports->LiveRecordCount(), 4);
  RecordImage image(512);
  tables.chart->ReadChecked(2, image);
  ASSERT_EQ(ChartRecord::DecodeFrom(image).commentLink, 2);
  tables.chart->DeleteEntry(2, image);
  EXPECT_TRUE(rmOk) << rmError;
  // Looks at the caller's own buffer, which was not read again: after the delete it holds 0 at
  // offset 324.
  EXPECT_EQ(LoadInt32(&image[324]), 0);
  EXPECT_EQ(tables.chart->LiveRecordCount(), 19);
  const auto comments = Entries(*tables.reports, 1);
  // Of the 4 report records 2 belonged to the deleted chart. The two left carry 16 in the four key
  // bytes after the first two, so no entry for link 2 remains.
  ASSERT_EQ(comments.size(), 2u);
  for (const auto& [recNo, key] : comments) EXPECT_EQ(key.substr(2, 4), LongKey(16));
  EXPECT_EQ(console_.Text(), "");
}

// Which failures end a run, and the words they are told in.
TEST(TableStatusTest, WhatEndsARunAndInWhatWords) {
  namespace rm = recordmgr;
  namespace dos = platform::dos;
  // Each row gives a status and what is expected of it. kTooManyRetries appears twice because the
  // DOS error behind it decides the words: a lock violation means the table is in use, while
  // another error is told as a failed read.
  const struct {
    int16_t code;
    int16_t dosError;
    uint16_t dosFunction;
    bool endsRun;
    std::string cause;
  } cases[] = {
      {rm::kShortWrite, 0, dos::kFnWrite, true, "disk full"},
      {rm::kShortRead, 0, dos::kFnRead, true,
       "the table is damaged: run rmtool rebuild /data/ Visits_2"},
      {rm::kTableDamaged, 0, 0, true, "the table is damaged: run rmtool rebuild /data/ Visits_2"},
      {rm::kDosFailure, dos::kErrAccessDenied, dos::kFnWrite, true,
       "the file cannot be written (DOS error 5: access denied)"},
      {kTooManyRetries, dos::kErrLockViolation, dos::kFnLock, true,
       "the table is in use at another station: try again when it is done"},
      {kTooManyRetries, dos::kErrDriveNotReady, dos::kFnRead, true,
       "the file cannot be read (DOS error 21: drive not ready)"},
      {kUndoingChanges, 0, 0, true,
       "a failed change could not be undone, the table is damaged: run rmtool rebuild /data/ "
       "Visits_2"},
      {rm::kInsertKeyPresent, 0, 0, false, "a unique key of the table already holds this key"},
      {kModifiedElsewhere, 0, 0, false, "Another station modified record"},
      {rm::kKeyNotFound, 0, 0, false, ""},
  };
  for (const auto& c : cases) {
    TableStatus status;
    status.code = c.code;
    status.dosError = c.dosError;
    status.dosFunction = c.dosFunction;
    // The advice needs this path in two parts, the directory "/data/" and the table name
    // "Visits_2" without its extension.
    status.table = "/data/Visits_2.DAT";
    EXPECT_EQ(status.EndsRun(), c.endsRun) << c.code;
    // Of the codes listed, kKeyNotFound alone is no failure, being a normal answer to a search.
    // Its row is therefore not asked for a cause.
    EXPECT_EQ(status.Failed(), c.code != rm::kKeyNotFound) << c.code;
    if (status.Failed()) {
      EXPECT_EQ(status.Cause(), c.cause) << c.code;
    }
  }
}

}  // namespace
}  // namespace patientdb
