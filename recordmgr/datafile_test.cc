// Gathered appends: the files they leave are those of record-by-record
// writes; no index page reaches the disk naming a record the data file
// lacks; a full disk while records are gathered fails the flush, the
// release and the close, and leaves a table the check reports and a rebuild
// repairs; another station reads what one station stored as soon as it has
// released the table.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <random>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/process_support.h"
#include "recordmgr/station_plan.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {
namespace dos = platform::dos;

constexpr int kLength = 40;

std::string Key(int serial) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", serial);
  return text;
}

void Fill(uint8_t* rec, int serial, int version) {
  std::memset(rec, 0, kLength);
  const std::string key = Key(serial);
  std::memcpy(rec + 4, key.data(), key.size());
  const std::string stamp = "v" + std::to_string(version);
  std::memcpy(rec + 20, stamp.data(), std::min<size_t>(stamp.size(), 11));
}

class ScopedGathering {
 public:
  explicit ScopedGathering(bool on) : saved_(GatherAppends) { GatherAppends = on; }
  ~ScopedGathering() { GatherAppends = saved_; }

 private:
  bool saved_;
};

// Every write into an index page (frames from 1 on) is checked against the
// data file as it is on disk at that moment: each record the page names
// must be in it.
class OrderWatch {
 public:
  OrderWatch(const TableHandle& t, std::string dataPath)
      : table_(t), dataPath_(std::move(dataPath)), routine_([this](const dos::Call& c) {
          if (c.function == dos::kFnWrite && table_ != nullptr &&
              c.handle == table_->indexFile.handle)
            Check(c);
          return dos::HostCall(c);
        }) {}
  int pagesChecked = 0;
  int misordered = 0;

 private:
  void Check(const dos::Call& c) {
    const TableControl& t = *table_;
    const int64_t offset = t.indexFile.position;
    if (offset < t.frameSize || c.count < kPageHeaderLength) return;
    const int64_t within = offset % t.frameSize;
    for (int k = 1; k <= t.keyCount; ++k) {
      const SectionControl& s = t.sections[k];
      if (within != s.baseOffset) continue;
      std::vector<uint8_t> bytes(static_cast<const uint8_t*>(c.data),
                                 static_cast<const uint8_t*>(c.data) + c.count);
      bytes.resize(static_cast<size_t>(s.unitSize));
      PageView page(bytes.data(), s.keyLength);
      const int64_t onDisk = static_cast<int64_t>(fs::file_size(dataPath_)) / kLength - 1;
      ++pagesChecked;
      for (int i = 1; i <= page.Count(); ++i)
        if (page.RecNo(i) > onDisk) ++misordered;
    }
  }
  const TableHandle& table_;
  std::string dataPath_;
  dos::ScopedCallRoutine routine_;
};

// Random inserts, erases, rewrites and reads with keys, on eight page
// buffers so that pages are written all the time; the reads are checked
// against a model. `files` receives the files' bytes after the close.
void RunChanges(const TempDir& dir, bool gather, int* pagesChecked, std::vector<uint8_t>* files) {
  ScopedGathering gathering(gather);
  Engine engine(kEightBuffers);
  const std::string name = dir / "G";
  CreateTable(name, kLength, 2, MakeKeyDefs({{8, false}, {3, true}}));
  TableHandle t = nullptr;
  OpenTable(t, name);
  EXPECT_TRUE(rmOk);
  std::map<int32_t, std::pair<int, int>> live;  // record -> serial, version
  std::mt19937 rng(7);
  uint8_t rec[kLength];
  {
    OrderWatch watch(t, dir / "G.DAT");
    for (int step = 0, serial = 0; step < 4000 && !::testing::Test::HasFailure(); ++step) {
      const int what = static_cast<int>(rng() % 10);
      auto any = [&] {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        return it;
      };
      if (what < 6 || live.empty()) {
        Fill(rec, ++serial, 0);
        int32_t n = 0;
        InsertRecord(t, n, rec);
        InsertKey(t, 1, n, Key(serial));
        InsertKey(t, 2, n, std::to_string(serial % 7));
        ASSERT_TRUE(rmOk) << rmError;
        live[n] = {serial, 0};
      } else if (what == 6) {
        auto it = any();
        RemoveKey(t, 1, it->first, Key(it->second.first));
        RemoveKey(t, 2, it->first, std::to_string(it->second.first % 7));
        EraseRecord(t, it->first);
        ASSERT_TRUE(rmOk) << rmError;
        live.erase(it);
      } else if (what == 7) {
        auto it = any();
        Fill(rec, it->second.first, ++it->second.second);
        WriteRecord(t, it->first, rec);
        ASSERT_TRUE(rmOk) << rmError;
      } else {
        auto it = any();
        ReadRecord(t, it->first, rec);
        ASSERT_TRUE(rmOk) << rmError;
        uint8_t want[kLength];
        Fill(want, it->second.first, it->second.second);
        ASSERT_EQ(std::memcmp(rec, want, kLength), 0) << "record " << it->first;
      }
      if (step % 1000 == 999) {
        FlushTable(t);
        ASSERT_TRUE(rmOk) << rmError;
      }
    }
    *pagesChecked = watch.pagesChecked;
    EXPECT_EQ(watch.misordered, 0);
  }
  CloseTable(t);
  EXPECT_TRUE(rmOk);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << ::testing::PrintToString(problems);
  *files = FileBytes(dir / "G.DAT");
  const std::vector<uint8_t> index = FileBytes(dir / "G.IX");
  files->insert(files->end(), index.begin(), index.end());
}

TEST(GatheredAppends, LeaveTheFilesOfDirectWritesAndNoKeyAheadOfItsRecord) {
  TempDir gathered, direct;
  int pagesGathered = 0, pagesDirect = 0;
  std::vector<uint8_t> a, b;
  RunChanges(gathered, true, &pagesGathered, &a);
  ASSERT_FALSE(HasFatalFailure());
  RunChanges(direct, false, &pagesDirect, &b);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(pagesGathered, 500);
  EXPECT_EQ(pagesGathered, pagesDirect);
  EXPECT_TRUE(a == b) << "the gathered run's files differ";
}

// A disk that takes nothing more: every write moves no byte.
class FullDisk {
 public:
  FullDisk() {
    for (int n = 1; n <= 1000; ++n) faults_.ShortenCall(dos::kFnWrite, n, 0);
  }

 private:
  dos::FaultInjector faults_;
};

class DiskFullTest : public ::testing::TestWithParam<bool> {};

TEST_P(DiskFullTest, WhileGatheringFailsFlushReleaseAndCloseAndRebuildRepairs) {
  const bool shared = GetParam();
  TempDir dir;
  const std::string name = dir / "D";
  uint8_t rec[kLength];
  {
    Engine engine(kEightBuffers);
    CreateTable(name, kLength, 1, MakeKeyDefs({{8, false}}));
    TableHandle t = nullptr;
    OpenTable(t, name, false, false, false, shared);
    ASSERT_TRUE(rmOk);
    if (shared) WriteLockTable(t);
    for (int i = 1; i <= 300; ++i) {
      Fill(rec, i, 0);
      int32_t n = 0;
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, Key(i));
    }
    FlushTable(t);
    ASSERT_TRUE(rmOk) << rmError;
    for (int i = 301; i <= 350; ++i) {
      Fill(rec, i, 0);
      int32_t n = 0;
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, Key(i));
    }
    ASSERT_TRUE(rmOk) << rmError;
    ASSERT_FALSE(t->dataBehind.Empty());
    FullDisk full;
    // More records are gathered until the buffer is full, or a page that
    // names one must be written: the insert that needs the write fails.
    int16_t firstError = 0;
    for (int i = 351; i <= 600 && firstError == 0; ++i) {
      Fill(rec, i, 0);
      int32_t n = 0;
      InsertRecord(t, n, rec);
      if (rmOk) InsertKey(t, 1, n, Key(i));
      if (!rmOk) firstError = rmError;
    }
    EXPECT_EQ(firstError, kShortWrite);
    FlushTable(t);
    EXPECT_EQ(rmError, kShortWrite);
    if (shared) {
      ReleaseTable(t);
      EXPECT_EQ(rmError, kShortWrite);
    }
    CloseTable(t);
    EXPECT_FALSE(rmOk);
    EXPECT_NE(t, nullptr) << "a close that could not write must keep the table open";
    StopRecordManager();  // the program ends with the disk still full
  }
  Engine engine;
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckTable(name, problems));
  EXPECT_FALSE(problems.empty());
  RebuildTable(name, kLength, 1, MakeKeyDefs({{8, false}}), [](const uint8_t* r, uint16_t) {
    return std::string(reinterpret_cast<const char*>(r + 4), 8);
  });
  ASSERT_TRUE(rmOk) << rmError;
  problems.clear();
  EXPECT_TRUE(CheckTable(name, problems)) << ::testing::PrintToString(problems);
  TableHandle t = nullptr;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  EXPECT_GE(KeyEntryCount(t, 1), 300);
  for (int i = 1; i <= 300; ++i) {
    int32_t r = 0;
    LocateKey(t, 1, r, Key(i));
    ASSERT_TRUE(rmOk) << Key(i);
    ReadRecord(t, r, rec);
    EXPECT_EQ(std::memcmp(rec + 4, Key(i).data(), 8), 0);
  }
  CloseTable(t);
}

INSTANTIATE_TEST_SUITE_P(SharedOrNot, DiskFullTest, ::testing::Bool());

// A file the host lets grow no further (the process's file size limit),
// met by the writes done behind: the records whose write failed stay
// gathered, the insert that next needs their write fails with "disk full",
// so do the flush and the close, and once the file may grow again the
// flush writes every one of them.
TEST(GatheredAppends, AFailedWriteBehindKeepsItsRecordsAndSaysDiskFull) {
  constexpr int kWide = 500;
  TempDir dir;
  const std::string name = dir / "W";
  Engine engine;
  CreateTable(name, kWide, 1, MakeKeyDefs({{8, false}}));
  TableHandle t = nullptr;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  uint8_t rec[kWide] = {};
  auto insert = [&](int i) {
    std::memset(rec, 0, sizeof rec);
    std::memcpy(rec + 4, Key(i).data(), 8);
    int32_t n = 0;
    InsertRecord(t, n, rec);
    if (rmOk) InsertKey(t, 1, n, Key(i));
  };
  for (int i = 1; i <= 50; ++i) insert(i);
  FlushTable(t);
  ASSERT_TRUE(rmOk) << rmError;
  ASSERT_LT(FileBytes(name + ".IX").size(), FileBytes(name + ".DAT").size());

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = FileBytes(name + ".DAT").size() + 20 * kWide;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int16_t firstError = 0;
  int stored = 50;
  for (int i = 51; i <= 800 && firstError == 0; ++i) {
    insert(i);
    if (rmOk)
      stored = i;
    else
      firstError = rmError;
  }
  EXPECT_EQ(firstError, kShortWrite);
  EXPECT_GT(stored, 50 + kMaxGatheredRecords);
  EXPECT_GT(FirstUnwrittenRecord(t), 0);
  FlushTable(t);
  EXPECT_EQ(rmError, kShortWrite);
  CloseTable(t);
  EXPECT_EQ(rmError, kShortWrite);
  ASSERT_NE(t, nullptr) << "a close that could not write must keep the table open";

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, savedSignal);
  FlushTable(t);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(FirstUnwrittenRecord(t), 0);
  CloseTable(t);
  ASSERT_TRUE(rmOk) << rmError;
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << ::testing::PrintToString(problems);
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  EXPECT_EQ(LiveRecordCount(t), stored);
  for (int i = 1; i <= stored; ++i) {
    int32_t r = 0;
    LocateKey(t, 1, r, Key(i));
    ASSERT_TRUE(rmOk) << Key(i);
    ReadRecord(t, r, rec);
    ASSERT_EQ(std::memcmp(rec + 4, Key(i).data(), 8), 0) << Key(i);
  }
  CloseTable(t);
}

// Station 2 (another process) stores batches of records under one write
// lock each; after every release this station reads them all, stores a
// batch of its own, and station 2 reads those.
TEST(GatheredAppends, AnotherStationReadsThemAfterEachRelease) {
  constexpr int kBatch = 300;  // more than one buffer, and a part of one
  constexpr int kRounds = 3;
  TempDir dir;
  const std::string name = dir / "TWO";
  struct Station1 {
    Station1() {
      SetStationNumber(1);
      StartRecordManager(kPresetStation, 0, 0);
    }
    ~Station1() {
      StopRecordManager();
      SetStationNumber(0);
    }
  } station;
  ASSERT_TRUE(rmOk);
  CreateTable(name, kPlanRecordLength, 1, MakeKeyDefs({{10, false}}));
  TableHandle t = nullptr;
  OpenTable(t, name, false, false, false, true);
  ASSERT_TRUE(rmOk);
  StationProcess other({"batches", name, "2", std::to_string(kBatch), std::to_string(kRounds)});
  ASSERT_TRUE(other.started());
  uint8_t rec[kPlanRecordLength];
  int mine = 0;
  std::string line;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(other.ReadLine(line));
    ASSERT_EQ(line, "RELEASED " + std::to_string(round));
    ReadLockTable(t);
    ASSERT_TRUE(rmOk) << rmError;
    for (int i = 0; i < (round + 1) * kBatch; ++i) {
      int32_t r = 0;
      LocateKey(t, 1, r, PlanKey(2, i));
      ASSERT_TRUE(rmOk) << PlanKey(2, i);
      ReadRecord(t, r, rec);
      ASSERT_EQ(std::memcmp(rec + 4, PlanKey(2, i).data(), 10), 0) << PlanKey(2, i);
    }
    ReleaseTable(t);
    WriteLockTable(t);
    ASSERT_TRUE(rmOk) << rmError;
    for (int i = 0; i < kBatch; ++i, ++mine) {
      std::memset(rec, ' ', sizeof rec);
      std::memset(rec, 0, 4);
      std::memcpy(rec + 4, PlanKey(1, mine).data(), 10);
      int32_t n = 0;
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, PlanKey(1, mine));
      ASSERT_TRUE(rmOk) << rmError;
    }
    ReleaseTable(t);
    ASSERT_TRUE(rmOk) << rmError;
    other.WriteLine(std::to_string(mine));
    ASSERT_TRUE(other.ReadLine(line));
    EXPECT_EQ(line, "SEEN 0");
  }
  EXPECT_EQ(other.Wait(), 0);
  CloseTable(t);
}

}  // namespace
}  // namespace recordmgr::testing
