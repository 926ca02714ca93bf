// Shared tables: network kinds and station numbers, the locks and the
// station area of the dialog file, journals found there, and real station
// processes working on one table at once.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/process_support.h"
#include "recordmgr/station_plan.h"
#include "recordmgr/tablecheck.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

namespace dos = platform::dos;

// Sets a variable, or removes it when value is null, and puts the earlier state back at the end of
// the scope. had_ keeps "was not set" apart from "was set to an empty string", so that the
// destructor can unset a variable that did not exist before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into old_ before setenv runs, because the pointer from getenv may no
    // longer be valid after the environment changes.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The engine as one station of a network kind.
class Station {
 public:
  // The number is set before the start, because the start is where a preset number is accepted or
  // refused. rmOk is copied at once, since later engine calls overwrite it.
  Station(uint8_t kind, int32_t station) {
    SetStationNumber(station);
    StartRecordManager(kind, 0, 0);
    started = rmOk;
  }
  // The station number is global state, so it goes back to 0 here and a later engine does not
  // inherit it.
  ~Station() {
    StopRecordManager();
    SetStationNumber(0);
  }
  bool started = false;
};

// Cuts the global wait between lock attempts to 1 ms while in scope, so a test that provokes many
// lock conflicts stays quick. The earlier delay returns even when an ASSERT leaves the test early.
class FastRetries {
 public:
  FastRetries() : delay_(RetryDelayMs) { RetryDelayMs = 1; }
  ~FastRetries() { RetryDelayMs = delay_; }

 private:
  int32_t delay_;
};

// Zero padding makes text order equal number order and gives 8 characters for 0 to 9999999, the
// length of the 8-byte keys: 150 becomes K0000150.
std::string Key8(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", i);
  return text;
}

// Each row starts the engine once. Kind 2 takes the preset number, which must lie in 1..100. Kind
// 3 takes the digits that end the machine name, trailing blanks ignored, so "PC007   " gives 7.
// Kind 6 adds one to them: STATION12 gives 13, and STATION100 fails because 101 is out of range.
// In the kind 4 row the setting 9 wins over the 12 in the name.
TEST(NetworkKinds, StationNumbers) {
  struct Case {
    uint8_t kind;
    const char* machine;
    const char* stationSetting;
    // Handed to SetStationNumber before the start; 0 means no number was preset.
    int32_t preset;
    int32_t station;  // -1: the start fails with 10310
  } cases[] = {
      {0, "STATION12", nullptr, 0, 0},
      {2, "X", nullptr, 5, 5},
      {2, "X", nullptr, 0, -1},
      {2, "X", nullptr, 101, -1},
      {3, "STATION12", nullptr, 0, 12},
      {3, "STATION", nullptr, 0, -1},
      {3, "STATION101", nullptr, 0, -1},
      {3, "PC007   ", nullptr, 0, 7},
      {6, "STATION12", nullptr, 0, 13},
      {6, "STATION100", nullptr, 0, -1},
      {4, "STATION12", "9", 0, 9},
      {1, "X", "100", 0, 100},
      {7, "STATION12", nullptr, 0, -1},
      {8, "X", "0", 0, -1},
      {9, "X", "3", 0, -1},
  };
  for (const Case& c : cases) {
    ScopedEnv machine("VESTRA_MACHINE_NAME", c.machine);
    ScopedEnv setting("VESTRA_STATION", c.stationSetting);
    // Declared after both environment guards, so the engine stops before the variables are
    // restored.
    Station s(c.kind, c.preset);
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " " << c.machine);
    if (c.station < 0) {
      EXPECT_FALSE(s.started);
      EXPECT_EQ(rmError, kNetSetupFailed);
      EXPECT_FALSE(RecordManagerStarted());
    } else {
      ASSERT_TRUE(s.started);
      EXPECT_EQ(StationNumber(), c.station);
      EXPECT_EQ(MaxStations(), c.kind == 0 ? 0 : 100);
    }
  }
}

// A table of three keys on a network of 100 stations, as station 7.
class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = dir_ / "AREA";
    dia_ = dir_ / "AREA.DIA";
    ASSERT_TRUE(station_.started);
    CreateTable(name_, 40, 3, MakeKeyDefs({{8, false}, {8, true}, {8, false}}));
    OpenTable(t_, name_, false, false, false, true);
    ASSERT_TRUE(rmOk);
    WriteLockTable(t_);
    ASSERT_TRUE(rmOk);
    uint8_t rec[40] = {};
    for (int i = 1; i <= 300; ++i) {
      int32_t r;
      InsertRecord(t_, r, rec);
      InsertKey(t_, 1, r, Key8(i));
      InsertKey(t_, 2, r, Key8(i % 40));
      InsertKey(t_, 3, r, Key8(i));
      ASSERT_TRUE(rmOk);
    }
    ReleaseTable(t_);
    ASSERT_TRUE(rmOk);
  }
  void TearDown() override {
    if (t_) CloseTable(t_);
  }
  // What another station process prints, with its exit code where it failed.
  static std::string Other(const std::vector<std::string>& args) {
    StationProcess other(args);
    std::string line;
    if (!other.ReadLine(line)) line = "(no output)";
    const int code = other.Wait();
    return code == 0 ? line : line + " (exit " + std::to_string(code) + ")";
  }
  TempDir dir_;
  Station station_{2, 7};
  std::string name_, dia_;
  TableHandle t_ = nullptr;
};

TEST_F(SharedTableTest, AnotherStationsChangeReachesExactlyItsSections) {
  int32_t r = 0;
  // These two lookups bring pages of both keys into the pool. Without them the read counts further
  // down could not show which key was dropped from the cache.
  LocateKey(t_, 1, r, Key8(150));
  LocateKey(t_, 2, r, Key8(7));
  ASSERT_TRUE(rmOk);
  std::vector<uint8_t> before = FileBytes(dia_);
  ASSERT_EQ(before.size(), 104u);  // gate, marker, 101 slots of one byte
  EXPECT_EQ(before[1] | before[2] << 8, 2000);
  // The slot of station s is the byte at 3 + s, so station 7 owns byte 10. Zero means nothing is
  // waiting for it to take in.
  EXPECT_EQ(before[3 + 7], 0);

  // A real second process, acting as station 5, enters NEWKEY in key 2 for record 1. Waiting for
  // its exit ensures that its locks are gone before the dialog file is read.
  StationProcess five({"insertkey", name_, "5", "2", "1", "NEWKEY"});
  std::string line;
  ASSERT_TRUE(five.ReadLine(line));
  EXPECT_EQ(line, "OK");
  EXPECT_EQ(five.Wait(), 0);

  std::vector<uint8_t> after = FileBytes(dia_);
  ASSERT_EQ(after.size(), 104u);
  // 0x14 is 0x04 for key 2 plus 0x10 for the summary.
  EXPECT_EQ(after[3 + 7], 0x14);  // key 2 and the summary bit
  // The writer does not mark its own slot, since its own cache already has the change.
  EXPECT_EQ(after[3 + 5], 0);
  // New bits are added to the ones already there. Station 3 has not picked up its earlier marks,
  // and overwriting them would hide older changes from it.
  EXPECT_EQ(after[3 + 3], before[3 + 3] | 0x14);

  // Key 1 keeps its cached pages; key 2 is read again and shows the entry.
  int64_t reads = GetPoolStats().reads;
  LocateKey(t_, 1, r, Key8(150));
  ASSERT_TRUE(rmOk);
  EXPECT_EQ(GetPoolStats().reads, reads);
  // The lookup on key 1 has cleared the whole slot, although the mark was for key 2. The mark must
  // have been taken over by then, or the next lookup would work on old pages and miss NEWKEY.
  EXPECT_EQ(FileBytes(dia_)[3 + 7], 0);
  LocateKey(t_, 2, r, "NEWKEY");
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(r, 1);
  EXPECT_GT(GetPoolStats().reads, reads);
  EXPECT_EQ(KeyEntryCount(t_, 2), 301);
}

TEST_F(SharedTableTest, AWriteLockTakingInAnotherStationsChangeClearsTheOwnSlotAtItsRelease) {
  StationProcess five({"insertkey", name_, "5", "2", "1", "NEWKEY"});
  std::string line;
  ASSERT_TRUE(five.ReadLine(line));
  EXPECT_EQ(five.Wait(), 0);
  ASSERT_EQ(FileBytes(dia_)[3 + 7], 0x14);

  // Changed or not under the lock, the release leaves no bit in the own
  // slot, and the other stations' slots keep theirs.
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change);
    const std::vector<uint8_t> before = FileBytes(dia_);
    WriteLockTable(t_);
    ASSERT_TRUE(rmOk);
    EXPECT_EQ(KeyEntryCount(t_, 2), 301);
    if (change) {
      int32_t r = 0;
      uint8_t rec[40] = {};
      InsertRecord(t_, r, rec);
      InsertKey(t_, 2, r, "MINE");
    }
    ReleaseTable(t_);
    ASSERT_TRUE(rmOk);
    const std::vector<uint8_t> after = FileBytes(dia_);
    EXPECT_EQ(after[3 + 7], 0);
    EXPECT_EQ(after[3 + 5], change ? 0x15 : before[3 + 5]);
  }
}

// A station changing the table again and again, with no other station
// looking in between, has told the others all there is after its first
// release: the next releases leave the station area as it is, and the other
// station still reads every change again.
TEST_F(SharedTableTest, ARunOfChangesByOneStationTellsTheOthersOnce) {
  ASSERT_EQ(Other({"insertkey", name_, "5", "2", "1", "NEWKEY"}), "OK");
  const dos::Handle dia = t_->dialogFile.handle;
  uint8_t rec[40] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int areaWrites = 0;
    {
      dos::ScopedCallRoutine count([&](const dos::Call& c) {
        if (c.handle == dia && c.function == dos::kFnWrite) ++areaWrites;
        return dos::HostCall(c);
      });
      WriteLockTable(t_);
      int32_t r = 0;
      InsertRecord(t_, r, rec);
      InsertKey(t_, 1, r, Key8(1000 + i));
      ReleaseTable(t_);
      ASSERT_TRUE(rmOk) << rmError;
    }
    EXPECT_EQ(areaWrites, i == 0 ? 1 : 0);
    const std::vector<uint8_t> area = FileBytes(dia_);
    EXPECT_EQ(area[3 + 5], 0x13);  // the data, key 1 and the summary bit
    EXPECT_EQ(area[3 + 7], 0);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Other({"findkey", name_, "5", "1", Key8(1000 + i)}),
              "FOUND " + std::to_string(301 + i) + " 303");
}

// The headers of the keys another station changed come in one read; the
// key between them, unchanged, keeps its header and its cached pages.
TEST_F(SharedTableTest, ChangedKeysHeadersAreReadInOneTransfer) {
  int32_t r = 0;
  LocateKey(t_, 2, r, Key8(7));
  ASSERT_TRUE(rmOk);
  ASSERT_EQ(Other({"insertkey", name_, "5", "1", "1", "NEWKEY1"}), "OK");
  ASSERT_EQ(Other({"insertkey", name_, "5", "3", "2", "NEWKEY3"}), "OK");
  ASSERT_EQ(FileBytes(dia_)[3 + 7], 0x1A);  // keys 1 and 3, the summary bit
  const dos::Handle ix = t_->indexFile.handle;
  const dos::Handle dat = t_->dataFile.handle;
  int indexReads = 0, dataReads = 0;
  const int64_t poolReads = GetPoolStats().reads;
  {
    dos::ScopedCallRoutine count([&](const dos::Call& c) {
      if (c.function == dos::kFnRead) {
        if (c.handle == ix) ++indexReads;
        if (c.handle == dat) ++dataReads;
      }
      return dos::HostCall(c);
    });
    LocateKey(t_, 2, r, Key8(7));
    ASSERT_TRUE(rmOk);
  }
  EXPECT_EQ(indexReads, 1);
  EXPECT_EQ(dataReads, 0);
  EXPECT_EQ(GetPoolStats().reads, poolReads);
  EXPECT_EQ(KeyEntryCount(t_, 1), 301);
  EXPECT_EQ(KeyEntryCount(t_, 2), 300);
  EXPECT_EQ(KeyEntryCount(t_, 3), 301);
  LocateKey(t_, 1, r, "NEWKEY1");
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(r, 1);
  LocateKey(t_, 3, r, "NEWKEY3");
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(r, 2);
}

TEST_F(SharedTableTest, LocksExcludeAsTheyShould) {
  FastRetries fast;
  // A second handle on the same file plays the other station. Its byte locks conflict with those
  // of t_, so one process can test both sides.
  dos::Result h = dos::Open(dia_, dos::kAccessReadWrite | dos::kShareDenyNone);
  ASSERT_TRUE(h.ok());
  auto other = static_cast<dos::Handle>(h.value);
  uint8_t rec[40] = {};
  int32_t r = 0;

  // Another station writing: the area is held.
  ASSERT_TRUE(dos::LockRange(other, 3, 101).ok());
  WriteLockTable(t_);
  EXPECT_EQ(rmError, kTableLocked);
  EXPECT_FALSE(TableIsWriteLocked(t_));
  ReadLockTable(t_);
  EXPECT_EQ(rmError, kReadLockFailed);
  LocateKey(t_, 1, r, Key8(3));
  EXPECT_EQ(rmError, kTemporaryReadLockFailed);
  InsertRecord(t_, r, rec);
  EXPECT_EQ(rmError, kNoWriteLock);
  ASSERT_TRUE(dos::UnlockRange(other, 3, 101).ok());
  // The failed calls left no lock behind.
  ASSERT_TRUE(dos::LockRange(other, 0, 1).ok());
  WriteLockTable(t_);
  EXPECT_EQ(rmError, kTableLocked);
  ASSERT_TRUE(dos::UnlockRange(other, 0, 1).ok());
  // Locking all 104 bytes succeeds only if the failed attempts above gave back everything they had
  // taken.
  ASSERT_TRUE(dos::LockRange(other, 0, 104).ok());
  ASSERT_TRUE(dos::UnlockRange(other, 0, 104).ok());

  // Read lock: the own slot; upgrade and downgrade pass through the gate.
  ReadLockTable(t_);
  ASSERT_TRUE(rmOk);
  EXPECT_TRUE(TableIsReadLocked(t_));
  EXPECT_FALSE(dos::LockRange(other, 3 + 7, 1).ok());
  EXPECT_TRUE(dos::LockRange(other, 3 + 5, 1).ok());  // readers share
  WriteLockTable(t_);
  EXPECT_EQ(rmError, kTableLocked);  // the other reader blocks the area
  // The upgrade gives up its own slot on the way, so a failed one has to take the slot again. A
  // caller may go on reading under the old lock.
  EXPECT_TRUE(TableIsReadLocked(t_));
  ASSERT_TRUE(dos::UnlockRange(other, 3 + 5, 1).ok());
  WriteLockTable(t_);
  ASSERT_TRUE(rmOk);
  EXPECT_TRUE(TableIsWriteLocked(t_));
  EXPECT_FALSE(TableIsReadLocked(t_));
  // The writer holds the gate and the area together; byte 53 stands for the slots of other
  // stations.
  EXPECT_FALSE(dos::LockRange(other, 0, 1).ok());
  EXPECT_FALSE(dos::LockRange(other, 3 + 50, 1).ok());
  const uint8_t zero = 0;
  // Clears slot 50 so that the value checked after the downgrade comes from this one insert and
  // not from the load in SetUp.
  ASSERT_TRUE(dos::WriteAt(other, 3 + 50, &zero, 1).ok());
  InsertRecord(t_, r, rec);
  EXPECT_TRUE(rmOk);
  // Asking for a read lock while holding the write lock is a downgrade: the change is announced
  // and the gate freed, and the table is never given up in between by a ReleaseTable call.
  ReadLockTable(t_);
  ASSERT_TRUE(rmOk);
  EXPECT_TRUE(TableIsReadLocked(t_));
  EXPECT_TRUE(dos::LockRange(other, 0, 1).ok());
  ASSERT_TRUE(dos::UnlockRange(other, 0, 1).ok());
  // The downgrade told the others about the new record.
  EXPECT_EQ(FileBytes(dia_)[3 + 50], 0x11);

  CloseTable(t_);
  ASSERT_TRUE(rmOk);
  EXPECT_TRUE(dos::LockRange(other, 0, 104).ok());
  dos::Close(other);
}

TEST_F(SharedTableTest, NetworkHandlerTurnsConflictsIntoRetries) {
  int32_t r = 0;
  uint8_t rec[40];
  {
    // The injector lives in its own block, so the faults end before the checks and the next step.
    dos::FaultInjector faults;
    faults.FailCall(dos::kFnRead, 1, dos::kErrSharingViolation, true);
    ReadRecord(t_, 1, rec, true);
  }
  EXPECT_EQ(rmError, kSharedDosFailure);
  {
    dos::FaultInjector faults;
    // The same fault gives kCriticalError under the single-user engine. On a network it is
    // reported as a shared failure of class kBusy.
    faults.FailCall(dos::kFnRead, 1, dos::kErrDriveNotReady, true);
    ReadRecord(t_, 1, rec, true);
  }
  EXPECT_EQ(rmError, kSharedDosFailure);
  EXPECT_EQ(ErrorClassOf(), ErrorClass::kBusy);
  (void)r;
}

// A read lock turned into the write lock gives up its own slot first; when
// that unlock fails the gate is let go, the call fails with 10340 and the
// read lock stays.
TEST_F(SharedTableTest, FailedSlotUnlockOnTheWayToTheWriteLockIs10340) {
  ReadLockTable(t_);
  ASSERT_TRUE(rmOk);
  {
    dos::FaultInjector faults;
    // The first unlock on the way up is the station's own slot, so this fault hits exactly that
    // step.
    faults.FailCall(dos::kFnUnlock, 1, dos::kErrLockViolation);
    WriteLockTable(t_);
  }
  EXPECT_FALSE(rmOk);
  EXPECT_EQ(rmError, kUnlockFailed);
  EXPECT_TRUE(TableIsReadLocked(t_));
  EXPECT_FALSE(TableIsWriteLocked(t_));
  // Drops the kept read lock first, so that the next call takes a plain write lock instead of
  // repeating the upgrade.
  ReleaseTable(t_);
  WriteLockTable(t_);
  EXPECT_TRUE(rmOk) << rmError;  // the gate was let go
  ReleaseTable(t_);
}

TEST(SharedJournal, ChangesUnderTheWriteLockAreUndoneAndBroadcast) {
  TempDir dir;
  Station station(2, 7);
  ASSERT_TRUE(station.started);
  std::string name = dir / "SJ";
  CreateTable(name, 40, 1, MakeKeyDefs({{8, false}}));
  TableHandle t;
  OpenTable(t, name, false, false, true, true);
  ASSERT_TRUE(rmOk);
  WriteLockTable(t);
  ASSERT_TRUE(rmOk);
  // Journal and station area use the same bytes after the gate. The write lock cuts the file down
  // to the gate, and the release must write the marker and slots again.
  EXPECT_EQ(fs::file_size(dir / "SJ.DIA"), 1u);  // the journal starts after the gate
  uint8_t rec[40] = {};
  int32_t r = 0;
  for (int i = 0; i < 100; ++i) {
    InsertRecord(t, r, rec);
    InsertKey(t, 1, r, Key8(i));
  }
  ASSERT_TRUE(rmOk);
  {
    dos::FaultInjector faults;
    // The third write fails, so the insert breaks off after earlier writes have gone through and
    // has to be rolled back.
    faults.FailCall(dos::kFnWrite, 3, dos::kErrAccessDenied);
    InsertKey(t, 1, r, Key8(500));
  }
  EXPECT_EQ(rmError, kInsertKeyUndone);
  EXPECT_EQ(KeyEntryCount(t, 1), 100);
  LocateKey(t, 1, r, Key8(500));
  EXPECT_EQ(rmError, kKeyNotFound);
  ReleaseTable(t);
  ASSERT_TRUE(rmOk);
  std::vector<uint8_t> dia = FileBytes(dir / "SJ.DIA");
  ASSERT_EQ(dia.size(), 3u + 101u);
  EXPECT_EQ(dia[1] | dia[2] << 8, 2000);
  EXPECT_EQ(dia[3 + 7], 0);
  // The old slots were lost when the journal took their place, so their pending marks are unknown.
  // Setting every bit makes another station treat all sections as changed.
  EXPECT_EQ(dia[3 + 8], 0xFF);
  CloseTable(t);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << problems[0];
}

TEST(SingleUser, DriveNotReadyIsACriticalError) {
  TempDir dir;
  Engine engine;
  std::string name = dir / "T";
  CreateTable(name, 40, 0, {});
  TableHandle t;
  OpenTable(t, name, false, false, false, true);
  ASSERT_TRUE(rmOk);
  uint8_t rec[40];
  {
    dos::FaultInjector faults;
    faults.FailCall(dos::kFnRead, 1, dos::kErrDriveNotReady, true);
    ReadRecord(t, 0, rec, true);
  }
  EXPECT_EQ(rmError, kCriticalError);
  CloseTable(t);
}

// A journal with one header image, as a station leaves it when it stops
// after the image and before its change is complete.
class LeftJournalTest : public ::testing::Test {
 protected:
  // Key 1 gets 100 entries and key 2 stays empty, so 100 is the count that a replay must bring
  // back.
  void SetUp() override {
    name_ = dir_ / "J";
    CreateTable(name_, 40, 2, MakeKeyDefs({{8, false}, {8, true}}));
    TableHandle t;
    OpenTable(t, name_);
    uint8_t rec[40] = {};
    for (int i = 1; i <= 100; ++i) {
      int32_t r;
      InsertRecord(t, r, rec);
      InsertKey(t, 1, r, Key8(i));
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk);
  }
  // The dialog file becomes gate + header record of key 1 (+ more), and the
  // key header on disk claims a wrong entry count.
  void LeaveJournal(uint16_t type = 1000) {
    // The image comes from the index as it is now, so the index must be correct when this is
    // called. The loop in the replay test can call it again because each replay has repaired the
    // count.
    std::vector<uint8_t> ix = FileBytes(dir_ / "J.IX");
    std::vector<uint8_t> j = {0, static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 1, 0};
    j.insert(j.end(), ix.begin(), ix.begin() + 26);
    j.insert(j.end(), {0xFE, 0xFF, 0xFF, 0xFF});
    WriteFile(dir_ / "J.DIA", j);
    // The count is the last four bytes of the 26-byte header, at 22 to 25. It is spoiled only
    // after the image was copied, so the journal holds 100 and the index 12345.
    StoreInt32(ix.data() + 22, 12345);
    WriteFile(dir_ / "J.IX", ix);
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Reads the file itself, not the engine's cache, so it shows what has really been written.
  int32_t EntryCountOnDisk() { return LoadInt32(FileBytes(dir_ / "J.IX").data() + 22); }

  TempDir dir_;
  Engine engine_;
  std::string name_;
};

TEST_F(LeftJournalTest, NextOpenerReplaysWhateverItsMode) {
  struct Case {
    bool journal, shared;
    // An exclusive open without a journal removes the file, one with a journal keeps the gate
    // alone. A shared open writes gate, marker and one slot, 1 + 2 + 1 = 4, because this engine
    // has no other stations.
    int64_t diaSize;  // -1: deleted
  } cases[] = {{false, false, -1}, {true, false, 1}, {false, true, 4}};
  for (const Case& c : cases) {
    LeaveJournal();
    TableHandle t;
    OpenTable(t, name_, false, false, c.journal, c.shared);
    ASSERT_TRUE(rmOk) << rmError;
    EXPECT_EQ(KeyEntryCount(t, 1), 100);
    // Checked while the table is still open: the repair must reach the disk during the open, not
    // at the close.
    EXPECT_EQ(EntryCountOnDisk(), 100);
    std::error_code ec;
    auto size =
        fs::exists(dir_ / "J.DIA") ? static_cast<int64_t>(fs::file_size(dir_ / "J.DIA")) : -1;
    EXPECT_EQ(size, c.diaSize);
    CloseTable(t);
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckTable(name_, problems));
  }
}

TEST_F(LeftJournalTest, ReadOnlyAndBadRecordsRefuseIt) {
  LeaveJournal();
  TableHandle t;
  // Replaying means writing to the table files, which a read-only open may not do, so the open is
  // refused.
  OpenTable(t, name_, true, false, false, false);
  EXPECT_EQ(rmError, kReadOnlyDialog);
  LeaveJournal(500);
  OpenTable(t, name_);
  EXPECT_EQ(rmError, kReplayFailed);
  EXPECT_EQ(t, nullptr);
}

TEST_F(LeftJournalTest, NextStationThatLocksRepairsIt) {
  TableHandle t;
  OpenTable(t, name_, false, false, false, true);
  ASSERT_TRUE(rmOk);
  // The journal appears after the open, as if another station had stopped just now. The open can't
  // have replayed it, so the lock call must, and a read lock is enough.
  LeaveJournal();
  ReadLockTable(t);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(EntryCountOnDisk(), 100);
  EXPECT_EQ(KeyEntryCount(t, 1), 100);
  std::vector<uint8_t> dia = FileBytes(dir_ / "J.DIA");
  ASSERT_EQ(dia.size(), 4u);
  EXPECT_EQ(dia[1] | dia[2] << 8, 2000);
  ReleaseTable(t);
  CloseTable(t);
}

// Every table lock and release reaches the data and index files too (their
// cache locks), in order: dialog file, then the table files; on the way
// out the table files are flushed when changed and let go before the
// dialog file. No read or write of a table file happens outside them.
class CacheLockLog {
 public:
  // Takes the handles from the open table, so t must be open before the log is made. Calls on
  // other handles pass through unrecorded.
  explicit CacheLockLog(TableHandle t)
      : names_{{t->dialogFile.handle, "DIA"},
               {t->dataFile.handle, "DAT"},
               {t->indexFile.handle, "IX"}},
        routine_([this](const dos::Call& c) { return OnCall(c); }) {}
  std::string tokens;
  int unguardedTransfers = 0;

 private:
  // Notes each call and then passes it to the host, so the locks still take effect. The token is
  // written before the result is known: it records an attempt, not a success.
  dos::Result OnCall(const dos::Call& c) {
    auto name = names_.find(c.handle);
    if (name != names_.end()) {
      const std::string& file = name->second;
      std::string token;
      if (c.function == dos::kFnLock) token = file + "+";
      if (c.function == dos::kFnUnlock) token = file + "-";
      if (c.function == dos::kFnCommit) token = file + "!";
      // The cache locks lie at offset 2^39 or above, far beyond the table's data. Only those locks
      // count as cover for reads and writes.
      if (file != "DIA" && c.offset >= int64_t{1} << 39) {
        if (c.function == dos::kFnLock) held_[file] = true;
        if (c.function == dos::kFnUnlock) held_[file] = false;
      }
      if (file != "DIA" && (c.function == dos::kFnRead || c.function == dos::kFnWrite) &&
          !held_[file])
        ++unguardedTransfers;
      // Gate and area are two locks of one step.
      if (!token.empty() && !tokens.ends_with(token))
        tokens += tokens.empty() ? token : " " + token;
    }
    return dos::HostCall(c);
  }
  std::map<dos::Handle, std::string> names_;
  std::map<std::string, bool> held_;
  // Declared last, so the hook goes in after the maps exist and comes out before they are
  // destroyed.
  dos::ScopedCallRoutine routine_;
};

TEST(CacheLocks, EveryLockKindReachesTheTableFilesInOrder) {
  struct Case {
    const char* kind;
    std::function<void(TableHandle)> steps;
    const char* expected;
  };
  uint8_t rec[40] = {};
  int32_t r = 0;
  // The key is made from the new record number, so repeated inserts across the cases never collide
  // in key 1, which takes no duplicates.
  auto insert = [&](TableHandle t) {
    InsertRecord(t, r, rec);
    InsertKey(t, 1, r, Key8(r));
  };
  const Case cases[] = {
      {"read lock",
       [&](TableHandle t) {
         ReadLockTable(t);
         ReadRecord(t, 1, rec);
         ReleaseTable(t);
       },
       "DIA+ DAT+ IX+ DAT- IX- DIA-"},
      {"temporary read lock", [&](TableHandle t) { ReadRecord(t, 1, rec); },
       "DIA+ DAT+ IX+ DAT- IX- DIA-"},
      {"write lock",
       [&](TableHandle t) {
         WriteLockTable(t);
         insert(t);
         ReleaseTable(t);
       },
       "DIA+ DAT+ IX+ DAT! IX! DAT- IX- DIA-"},
      {"write lock turned read lock",
       [&](TableHandle t) {
         // In the expected log the flushes come before the first DIA-, so the data is written
         // before others can get in. DAT- and IX- appear only at the final release: the cache
         // locks stay through the downgrade.
         WriteLockTable(t);
         insert(t);
         ReadLockTable(t);
         ReadRecord(t, 1, rec);
         ReleaseTable(t);
       },
       "DIA+ DAT+ IX+ DAT! IX! DIA- DIA+ DIA- DAT- IX- DIA-"},
      {"read lock turned write lock",
       [&](TableHandle t) {
         // The middle of the expected log is the upgrade: DIA+ takes the gate, DIA- gives up the
         // own slot, DIA+ takes the area. The table files stay locked all the while.
         ReadLockTable(t);
         WriteLockTable(t);
         insert(t);
         ReleaseTable(t);
       },
       "DIA+ DAT+ IX+ DIA+ DIA- DIA+ DAT! IX! DAT- IX- DIA-"},
      {"close under a write lock",
       [&](TableHandle t) {
         WriteLockTable(t);
         insert(t);
         // Calls just the release step of a close. CloseTable follows after the log is gone, so
         // its own file calls do not appear in the tokens.
         ReleaseForClose(*t);
       },
       "DIA+ DAT+ IX+ DAT! IX! DAT- IX- DIA-"},
  };
  TempDir dir;
  Station station(2, 7);
  ASSERT_TRUE(station.started);
  const std::string name = dir / "CL";
  CreateTable(name, 40, 1, MakeKeyDefs({{8, false}}));
  struct Everywhere {
    Everywhere() { CacheLocksEverywhere = true; }
    ~Everywhere() { CacheLocksEverywhere = false; }
  };
  // Set before the tables are opened, and held by pointer so that it can be switched off halfway
  // through the test. An early return from an ASSERT resets it too.
  auto everywhere = std::make_unique<Everywhere>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TableHandle t = nullptr;
    OpenTable(t, name, false, false, false, true);
    ASSERT_TRUE(rmOk);
    // Seeds record 1 outside the log, because the reading cases need it. The records stay in the
    // table, so only the first round does this.
    if (LiveRecordCount(t) == 0) {
      WriteLockTable(t);
      insert(t);
      ReleaseTable(t);
    }
    {
      CacheLockLog log(t);
      c.steps(t);
      EXPECT_TRUE(rmOk) << rmError;
      EXPECT_EQ(log.tokens, c.expected);
      EXPECT_EQ(log.unguardedTransfers, 0);
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk);
  }
  everywhere.reset();

  // On a local disk the table locks stay on the dialog file.
  if (!dos::IsNetworkFileSystem(name + ".DAT")) {
    ScopedEnv automatic("VESTRA_CACHE_LOCKS", nullptr);
    TableHandle t = nullptr;
    OpenTable(t, name, false, false, false, true);
    ASSERT_TRUE(rmOk);
    CacheLockLog log(t);
    WriteLockTable(t);
    insert(t);
    ReleaseTable(t);
    // Neither cache locks nor flushes show up here, although a record was inserted.
    EXPECT_EQ(log.tokens, "DIA+ DIA-");
    CloseTable(t);
  }
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << problems[0];
}

// A station killed at any moment of its lock cycles on a shared table (on
// a local disk, where the headers go through the mapping) leaves every
// change it released: the next station finds the table clean with each of
// them, or, killed in the middle of a change, marked as being changed, and
// the rebuild keeps them all.
TEST(SharedCrash, AKilledStationLeavesEveryReleasedChange) {
  TempDir dir;
  const std::string name = dir / "SC";
  {
    Engine engine;
    CreateTable(name, kPlanRecordLength, 1, MakeKeyDefs({{9, false}}));
    ASSERT_TRUE(rmOk);
  }
  const char* env = std::getenv("VESTRA_CRASH_KILLS");
  const int kills = env ? std::max(1, std::atoi(env)) : 20;
  std::mt19937 rng(4711);
  std::set<int> released;
  int next = 1, damaged = 0;
  auto keyed = [](TableHandle t, int serial) {
    char key[16];
    std::snprintf(key, sizeof key, "K%08d", serial);
    int32_t r = 0;
    LocateKey(t, 1, r, key);
    uint8_t rec[kPlanRecordLength];
    if (rmOk) ReadRecord(t, r, rec);
    return rmOk && std::memcmp(rec + 4, key, 9) == 0;
  };
  int32_t before = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE(round);
    const size_t releasedBefore = released.size();
    {
      StationProcess p({"crash", name, "shared", std::to_string(next)});
      ASSERT_TRUE(p.started());
      std::string line;
      const int want = 1 + static_cast<int>(rng() % 40);
      for (int i = 0; i < want; ++i) {
        ASSERT_TRUE(p.ReadLine(line)) << "station ended early";
        ASSERT_EQ(line.rfind("FAIL", 0), std::string::npos) << line;
        released.insert(std::atoi(line.c_str()));
      }
      usleep(static_cast<useconds_t>(rng() % 2000));
      p.Kill();
      while (p.ReadLine(line)) released.insert(std::atoi(line.c_str()));
      EXPECT_EQ(p.Wait(), -SIGKILL);
      next = *released.rbegin() + 1000;
    }
    bool inChange = false;
    {
      Station station(2, 7);
      ASSERT_TRUE(station.started);
      TableHandle t = nullptr;
      OpenTable(t, name, false, false, false, true);
      inChange = !rmOk;
      if (inChange) {
        ASSERT_EQ(rmError, kTableDamaged);
        ++damaged;
      } else {
        CloseTable(t);
      }
    }
    if (inChange) {
      Engine engine;
      auto builder = [](const uint8_t* rec, uint16_t) {
        return std::string(reinterpret_cast<const char*>(rec + 4), 9);
      };
      RebuildTable(name, kPlanRecordLength, 1, MakeKeyDefs({{9, false}}), builder);
      ASSERT_TRUE(rmOk) << rmError;
    }
    std::vector<std::string> problems;
    ASSERT_TRUE(CheckTable(name, problems)) << problems[0];
    Station station(2, 7);
    TableHandle t = nullptr;
    OpenTable(t, name, false, false, false, true);
    ASSERT_TRUE(rmOk) << rmError;
    for (int serial : released) EXPECT_TRUE(keyed(t, serial)) << serial;
    // Beyond them at most the record in flight when the kill came.
    const int32_t live = LiveRecordCount(t);
    EXPECT_GE(live - before, static_cast<int32_t>(released.size() - releasedBefore));
    EXPECT_LE(live - before, static_cast<int32_t>(released.size() - releasedBefore) + 1);
    before = live;
    EXPECT_EQ(KeyEntryCount(t, 1), LiveRecordCount(t));
    CloseTable(t);
  }
  std::printf("killed in the middle of a change: %d of %d\n", damaged, kills);
}

// Stations 1..4 as processes on one table, each changing it under its own
// write lock while the others read and write.
TEST(Stations, WorkTogetherWithoutLosingOrDoublingAnything) {
  constexpr int kStations = 4;
  constexpr int kOps = 60;
  TempDir dir;
  std::string name = dir / "SHARED";
  {
    // This engine ends with the block, so the table is closed and complete before any station
    // process starts.
    Engine engine;
    CreateTable(name, kPlanRecordLength, 2, MakeKeyDefs({{10, false}, {4, true}}));
    ASSERT_TRUE(rmOk);
  }
  std::vector<std::unique_ptr<StationProcess>> stations;
  // All stations are started before the first one is waited for, so their work overlaps.
  for (int s = 1; s <= kStations; ++s)
    stations.push_back(std::make_unique<StationProcess>(std::vector<std::string>{
        "work", name, std::to_string(s), std::to_string(kOps), std::to_string(kStations)}));
  std::string line;
  for (auto& p : stations) {
    ASSERT_TRUE(p->started());
    ASSERT_TRUE(p->ReadLine(line));
    ASSERT_EQ(line, "DONE");
  }
  // No GO is sent until every station has reported DONE, so what they do next runs on a table that
  // none is still filling.
  for (auto& p : stations) p->WriteLine("GO");
  for (auto& p : stations) {
    ASSERT_TRUE(p->ReadLine(line));
    EXPECT_EQ(line, "SEEN 0");
    EXPECT_EQ(p->Wait(), 0);
  }

  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << (problems.empty() ? "" : problems[0]);
  Engine engine;
  TableHandle t;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  // The parent works out the result from the same plan functions for 4 stations of 60 steps each,
  // without asking the processes what they did.
  int kept = kStations * PlanKeptCount(kOps);
  EXPECT_EQ(LiveRecordCount(t), kept);
  EXPECT_EQ(KeyEntryCount(t, 1), kept);
  EXPECT_EQ(KeyEntryCount(t, 2), kept);
  std::set<std::string> seen;
  int32_t r = 0;
  std::string key;
  RewindKey(t, 1);
  while (true) {
    StepKeyForward(t, 1, r, key);
    if (!rmOk) break;
    // insert reports false for a key already met, which would mean an entry was doubled.
    EXPECT_TRUE(seen.insert(key).second);
  }
  for (int s = 1; s <= kStations; ++s)
    for (int i = 0; i < kOps; ++i) EXPECT_EQ(seen.count(PlanKey(s, i)) == 1, PlanKept(i, kOps));
  CloseTable(t);
}

}  // namespace
}  // namespace recordmgr::testing
