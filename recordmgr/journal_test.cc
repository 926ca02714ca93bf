// The change journal under failures: every DOS call of a change failed in
// turn, and real processes killed in the middle of their insertions, with
// and without the journal.
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/process_support.h"
#include "recordmgr/station_plan.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

namespace dos = platform::dos;

std::string Key8(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", i);
  return text;
}

std::multimap<std::string, int32_t> Entries(TableHandle t, int k) {
  std::multimap<std::string, int32_t> out;
  RewindKey(t, k);
  int32_t r = 0;
  std::string key;
  while (true) {
    StepKeyForward(t, k, r, key);
    if (!rmOk) break;
    out.emplace(key, r);
  }
  return out;
}

class JournalFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = dir_ / "JF";
    CreateTable(name_, 40, 2, MakeKeyDefs({{8, false}, {4, true}}));
    OpenTable(t_, name_, false, false, true, false);
    ASSERT_TRUE(rmOk);
    for (int i = 0; i < 100; ++i) Insert(i * 2);
    ASSERT_TRUE(rmOk);
  }
  void TearDown() override {
    if (t_) CloseTable(t_);
  }
  void Insert(int i) {
    int32_t r = 0;
    InsertRecord(t_, r, rec_);
    InsertKey(t_, 1, r, Key8(i));
    InsertKey(t_, 2, r, Key8(i % 7).substr(4));
    recNos_[i] = r;
  }
  // Runs op with the n-th call of each kind failed, n = 1, 2, ... until the
  // operation no longer reaches that call; every failure must be undone.
  void FailEveryCall(const std::function<void()>& op, int16_t undone) {
    for (uint16_t fn : {uint16_t{dos::kFnWrite}, uint16_t{dos::kFnRead}, uint16_t{dos::kFnSeek}}) {
      for (int n = 1;; ++n) {
        auto keys1 = Entries(t_, 1);
        auto keys2 = Entries(t_, 2);
        int32_t live = LiveRecordCount(t_);
        bool fired;
        {
          dos::FaultInjector faults;
          faults.FailCall(fn, n, dos::kErrAccessDenied);
          op();
          fired = faults.Count(fn) >= n;
        }
        if (!fired) {
          ASSERT_TRUE(rmOk) << rmError;
          return;
        }
        ASSERT_FALSE(rmOk) << std::hex << fn << std::dec << " " << n;
        ASSERT_EQ(rmError, undone) << std::hex << fn << std::dec << " " << n;
        EXPECT_EQ(Entries(t_, 1), keys1);
        EXPECT_EQ(Entries(t_, 2), keys2);
        EXPECT_EQ(LiveRecordCount(t_), live);
        std::vector<std::string> problems;
        ASSERT_TRUE(CheckTable(name_, problems)) << problems[0];
        EXPECT_EQ(fs::file_size(dir_ / "JF.DIA"), 1u);
      }
    }
  }
  TempDir dir_;
  Engine engine_;
  std::string name_;
  TableHandle t_ = nullptr;
  uint8_t rec_[40] = {};
  std::map<int, int32_t> recNos_;
};

TEST_F(JournalFaultTest, EveryFailedChangeIsUndone) {
  int32_t r = 0;
  // Odd keys land between the even ones: leaves fill, split and balance.
  for (int i = 1; i < 140; i += 2) {
    InsertRecord(t_, r, rec_);
    ASSERT_TRUE(rmOk);
    FailEveryCall([&] { InsertKey(t_, 1, r, Key8(i)); }, kInsertKeyUndone);
  }
  // Removals that take leaves below their minimum: borrow and merge.
  for (int i = 0; i < 120; i += 2) {
    FailEveryCall([&] { RemoveKey(t_, 1, recNos_[i], Key8(i)); }, kRemoveKeyUndone);
  }
  FailEveryCall([&] { InsertRecord(t_, r, rec_); }, kInsertRecordUndone);
  FailEveryCall(
      [&] {
        EraseRecord(t_, r);
        if (!rmOk) {
          // Undone: the record is live again, its first 4 bytes 0.
          StatusKeeper undone;
          uint8_t back[40];
          ReadRecord(t_, r, back);
          EXPECT_EQ(LoadInt32(back), 0);
        }
      },
      kEraseRecordUndone);
  // The erased record is reused: the link comes back on an undo.
  FailEveryCall([&] { InsertRecord(t_, r, rec_); }, kInsertRecordUndone);
  CloseTable(t_);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name_, problems)) << problems[0];
}

TEST_F(JournalFaultTest, EachChangedPageIsJournaledOnce) {
  // The journal of each insertion as it stands when the change completes.
  std::vector<uint8_t> journal;
  dos::ScopedCallRoutine spy([&](const dos::Call& c) {
    if (c.function == dos::kFnWrite && c.count == 0) journal = FileBytes(dir_ / "JF.DIA");
    return dos::HostCall(c);
  });
  int mostPages = 0;
  int32_t r = recNos_[0];
  for (int i = 1000; i < 1070; ++i) {
    journal.clear();
    InsertKey(t_, 1, r, Key8(i));
    ASSERT_TRUE(rmOk);
    std::set<std::pair<int, int32_t>> seen;
    int headers = 0;
    size_t at = 1;
    while (at + 2 <= journal.size()) {
      uint16_t type = LoadUint16(&journal[at]);
      if (type == 1000) {
        ++headers;
        at += 34;
        continue;
      }
      ASSERT_GE(type, 1);
      ASSERT_LE(type, 62);
      int key = LoadUint16(&journal[at + 2]);
      size_t length = 2 + 4 + type * (8 + 9) + 8;
      ASSERT_LE(at + length, journal.size());
      int32_t page = LoadInt32(&journal[at + length - 8]);
      EXPECT_TRUE(seen.insert({key, page}).second) << "page " << page << " twice";
      at += length;
    }
    EXPECT_EQ(headers, 1);
    mostPages = std::max(mostPages, static_cast<int>(seen.size()));
  }
  // Some insertion split or balanced a full leaf: leaf and parent, at least.
  EXPECT_GE(mostPages, 2);
}

// SIGKILL at random moments while a station inserts records and keys.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = dir_ / "CRASH";
    Engine engine;
    CreateTable(name_, kPlanRecordLength, 1, MakeKeyDefs({{9, false}}));
    ASSERT_TRUE(rmOk);
    const char* env = std::getenv("VESTRA_CRASH_KILLS");
    kills_ = env ? std::max(1, std::atoi(env)) : 20;
  }
  // Starts a station, lets it insert for a while, kills it; the serials it
  // reported done are added to done_, those of this round to round_.
  void RunAndKill(const std::string& mode) {
    round_.clear();
    StationProcess p({"crash", name_, mode, std::to_string(next_)});
    ASSERT_TRUE(p.started());
    int want = 1 + static_cast<int>(rng_() % 40);
    std::string line;
    for (int i = 0; i < want; ++i) {
      ASSERT_TRUE(p.ReadLine(line)) << "station ended early";
      ASSERT_EQ(line.rfind("FAIL", 0), std::string::npos) << line;
      round_.push_back(std::atoi(line.c_str()));
    }
    usleep(static_cast<useconds_t>(rng_() % 3000));
    p.Kill();
    while (p.ReadLine(line)) round_.push_back(std::atoi(line.c_str()));
    done_.insert(round_.begin(), round_.end());
    EXPECT_EQ(p.Wait(), -SIGKILL);
    next_ = *done_.rbegin() + 1000;
  }
  static bool Keyed(TableHandle t, int serial) {
    char key[16];
    std::snprintf(key, sizeof key, "K%08d", serial);
    int32_t r = 0;
    LocateKey(t, 1, r, key);
    if (!rmOk) return false;
    uint8_t rec[kPlanRecordLength];
    ReadRecord(t, r, rec);
    return rmOk && std::memcmp(rec + 4, key, 9) == 0;
  }
  void ExpectEveryDoneSerialKeyed(TableHandle t) {
    for (int serial : done_) EXPECT_TRUE(Keyed(t, serial)) << serial;
  }
  // Without the journal the records gathered when the kill came are lost:
  // those still gathered and those whose write was under way, the last
  // 2 * kMaxGatheredRecords of the round at most, and nothing before them.
  // They leave done_.
  void ExpectAllButTheLastGatheredKeyed(TableHandle t) {
    size_t kept = 0;
    while (kept < round_.size() && Keyed(t, round_[kept])) ++kept;
    EXPECT_LE(round_.size() - kept, 2 * static_cast<size_t>(kMaxGatheredRecords));
    for (size_t i = kept; i < round_.size(); ++i) {
      EXPECT_FALSE(Keyed(t, round_[i])) << "a hole before serial " << round_[i];
      done_.erase(round_[i]);
    }
    ExpectEveryDoneSerialKeyed(t);
  }
  TempDir dir_;
  std::string name_;
  int kills_ = 20;
  int next_ = 1;
  std::set<int> done_;
  std::vector<int> round_;
  std::mt19937 rng_{12345};
};

TEST_F(CrashTest, WithoutJournalTheNextOpenAsksForARebuildThatKeepsAllButTheLastGathered) {
  auto builder = [](const uint8_t* rec, uint16_t) {
    return std::string(reinterpret_cast<const char*>(rec + 4), 9);
  };
  for (int round = 0; round < kills_; ++round) {
    RunAndKill("plain");
    Engine engine;
    TableHandle t;
    OpenTable(t, name_);
    ASSERT_EQ(rmError, kTableDamaged);
    RebuildTable(name_, kPlanRecordLength, 1, MakeKeyDefs({{9, false}}), builder);
    ASSERT_TRUE(rmOk) << rmError;
    std::vector<std::string> problems;
    ASSERT_TRUE(CheckTable(name_, problems)) << problems[0];
    ASSERT_FALSE(fs::exists(dir_ / "CRASH.MSG"));
    OpenTable(t, name_);
    ASSERT_TRUE(rmOk);
    ExpectAllButTheLastGatheredKeyed(t);
    EXPECT_EQ(KeyEntryCount(t, 1), LiveRecordCount(t));
    CloseTable(t);
  }
}

TEST_F(CrashTest, InJournalModeTheNextOpenReplaysAndNeedsNoRebuild) {
  for (int round = 0; round < kills_; ++round) {
    RunAndKill("journal");
    Engine engine;
    TableHandle t;
    OpenTable(t, name_);
    ASSERT_TRUE(rmOk) << rmError;
    std::vector<std::string> problems;
    ASSERT_TRUE(CheckTable(name_, problems)) << problems[0];
    ExpectEveryDoneSerialKeyed(t);
    // Each kill may leave one record whose key was not yet in.
    EXPECT_LE(KeyEntryCount(t, 1), LiveRecordCount(t));
    EXPECT_LE(LiveRecordCount(t) - KeyEntryCount(t, 1), round + 1);
    CloseTable(t);
  }
}

}  // namespace
}  // namespace recordmgr::testing
