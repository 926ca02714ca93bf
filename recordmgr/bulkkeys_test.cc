// Keys built in bulk: the index ends as one built entry by entry, whatever
// is read or removed meanwhile; a full disk fails the flush that puts the
// entries in; another station waiting for the lock finds them all on disk.
#include <random>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/process_support.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

namespace dos = platform::dos;

class SmallBatches {
 public:
  explicit SmallBatches(size_t bytes) : saved_(GatheredKeysLimit) { GatheredKeysLimit = bytes; }
  ~SmallBatches() { GatheredKeysLimit = saved_; }

 private:
  size_t saved_;
};

using Entries = std::vector<std::pair<std::string, int32_t>>;

Entries KeyEntries(TableHandle t, int keyNr) {
  Entries entries;
  RewindKey(t, keyNr);
  int32_t r = 0;
  std::string key;
  for (;;) {
    StepKeyForward(t, keyNr, r, key);
    if (!rmOk) break;
    entries.emplace_back(key, r);
  }
  return entries;
}

std::string Text(std::mt19937& rng) {
  // Few texts, so that most are duplicates, of lengths 1 to 8.
  std::string text = "T" + std::to_string(rng() % 300);
  return text.substr(0, 1 + rng() % 8);
}

// Key 1 unique (always inserted at once), keys 2 and 3 with duplicates.
void CreateThreeKeyTable(const std::string& name) {
  CreateTable(name, 32, 3, MakeKeyDefs({{8, false}, {8, true}, {8, true}}));
  ASSERT_TRUE(rmOk);
}

TEST(KeysInBulk, EndAsTheSameIndexAsEntryByEntryWhateverHappensMeanwhile) {
  Engine engine(kEightBuffers);  // a pool far smaller than the index
  SmallBatches batches(3000);    // several sorted batches
  TempDir dir;
  const std::string one = dir / "ONE", bulk = dir / "BULK";
  CreateThreeKeyTable(one);
  CreateThreeKeyTable(bulk);
  TableHandle a = nullptr, b = nullptr;
  OpenTable(a, one);
  OpenTable(b, bulk);
  ASSERT_TRUE(rmOk);
  for (int k = 1; k <= 3; ++k) BuildKeyInBulk(b, k, true);
  std::mt19937 rng(29);
  uint8_t rec[32] = {};
  std::vector<std::pair<int32_t, std::string>> added;
  for (int i = 1; i <= 3000; ++i) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "U%06d", i);
    const std::string t2 = Text(rng), t3 = Text(rng);
    for (TableHandle t : {a, b}) {
      int32_t r = 0;
      InsertRecord(t, r, rec);
      InsertKey(t, 1, r, unique);
      InsertKey(t, 2, r, t2);
      InsertKey(t, 3, r, t3);
      ASSERT_TRUE(rmOk) << rmError;
      if (t == a) added.emplace_back(r, t2);
    }
    // Reads and removals meet the entries gathered so far.
    if (i % 700 == 0) {
      int32_t ra = 0, rb = 0;
      LocateKey(a, 2, ra, t2);
      LocateKey(b, 2, rb, t2);
      EXPECT_EQ(ra, rb);
      EXPECT_EQ(KeyEntryCount(b, 3), KeyEntryCount(a, 3));
    }
    if (i % 450 == 0) {
      const auto& [r, text] = added[rng() % added.size()];
      RemoveKey(a, 2, r, text);
      RemoveKey(b, 2, r, text);
      ASSERT_TRUE(rmOk) << rmError;
    }
  }
  // The entry that is too long fails at once, gathered or not.
  InsertKey(b, 3, 1, "NINE-LONG");
  EXPECT_EQ(rmError, kKeyTooLong);
  CloseTable(a);
  CloseTable(b);
  ASSERT_TRUE(rmOk);

  OpenTable(a, one);
  OpenTable(b, bulk);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(KeyEntries(b, k), KeyEntries(a, k)) << "key " << k;
  CloseTable(a);
  CloseTable(b);
  for (const std::string& name : {one, bulk}) {
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckTable(name, problems)) << name << ": " << problems.front();
  }
}

TEST(KeysInBulk, AFullDiskFailsTheFlushWithItsCauseAndLeavesTheTableMarked) {
  Engine engine(kEightBuffers);
  TempDir dir;
  const std::string name = dir / "FULL";
  CreateThreeKeyTable(name);
  TableHandle t = nullptr;
  OpenTable(t, name);
  BuildKeyInBulk(t, 2, true);
  std::mt19937 rng(7);
  uint8_t rec[32] = {};
  for (int i = 1; i <= 2000; ++i) {
    int32_t r = 0;
    InsertRecord(t, r, rec);
    InsertKey(t, 2, r, Text(rng));
    ASSERT_TRUE(rmOk);
  }
  {
    dos::FaultInjector full;
    for (int n = 1; n <= 100; ++n) full.ShortenCall(dos::kFnWrite, n, 10);
    FlushTable(t);
    EXPECT_EQ(rmError, kShortWrite);
    CloseTable(t);
    EXPECT_FALSE(rmOk);  // kept open: what it holds is not on disk
  }
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckTable(name, problems));
  // With room again the close puts in what is left; the table stays marked
  // for the rebuild, as the failed page write may have broken the key.
  CloseTable(t);
  EXPECT_TRUE(rmOk) << rmError;
}

TEST(KeysInBulk, AStationWaitingForTheLockFindsEveryGatheredEntry) {
  struct Station {
    Station() {
      SetStationNumber(3);
      StartRecordManager(kPresetStation, kEightBuffers, 0);
    }
    ~Station() {
      StopRecordManager();
      SetStationNumber(0);
    }
  } station;
  ASSERT_TRUE(rmOk);
  TempDir dir;
  const std::string name = dir / "SHARED";
  CreateThreeKeyTable(name);
  TableHandle t = nullptr;
  OpenTable(t, name, false, false, false, true);
  WriteLockTable(t);
  ASSERT_TRUE(rmOk);
  BuildKeyInBulk(t, 2, true);
  uint8_t rec[32] = {};
  std::mt19937 rng(3);
  for (int i = 1; i <= 1500; ++i) {
    int32_t r = 0;
    InsertRecord(t, r, rec);
    InsertKey(t, 2, r, Text(rng));
    ASSERT_TRUE(rmOk);
  }
  // The other station asks for the lock while the run holds it, and adds
  // its entry once it has it: on the index as this station left it.
  StationProcess other({"insertkey", name, "5", "2", "1", "T1"});
  ReleaseTable(t);
  ASSERT_TRUE(rmOk) << rmError;
  std::string line;
  ASSERT_TRUE(other.ReadLine(line));
  EXPECT_EQ(line, "OK");
  EXPECT_EQ(other.Wait(), 0);
  ReadLockTable(t);
  EXPECT_EQ(KeyEntryCount(t, 2), 1501);
  EXPECT_EQ(KeyEntries(t, 2).size(), 1501u);
  ReleaseTable(t);
  CloseTable(t);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << problems.front();
}

}  // namespace
}  // namespace recordmgr::testing
