// Rebuild and restructure: renumbering, duplicates logged and dropped, a
// stopped run resumed, the save file on another drive, and the refusals
// that touch no file.
#include <cstring>

#include "platform/dos/fault.h"
#include "recordmgr/engine.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

namespace dos = platform::dos;

constexpr int32_t kLength = 24;

// Records: 4 bytes owned by the engine, key 1 text at 4 (8 bytes), key 2
// text at 12 (8 bytes, blank means empty).
std::string KeyOf(const uint8_t* rec, uint16_t k) {
  std::string text(reinterpret_cast<const char*>(rec + (k == 1 ? 4 : 12)), 8);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = dir_ / "R"; }
  void Make(const std::vector<std::pair<std::string, std::string>>& rows, KeyDefs defs) {
    CreateTable(name_, kLength, 2, defs);
    TableHandle t;
    OpenTable(t, name_, false, false, false, false);
    ASSERT_TRUE(rmOk);
    for (const auto& [a, b] : rows) {
      uint8_t rec[kLength];
      std::memset(rec, ' ', kLength);
      std::memset(rec, 0, 4);
      std::memcpy(rec + 4, a.data(), a.size());
      std::memcpy(rec + 12, b.data(), b.size());
      int32_t r;
      InsertRecord(t, r, rec);
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk);
  }
  std::vector<std::string> Column(int k) {
    std::vector<std::string> out;
    TableHandle t;
    OpenTable(t, name_, false, false, false, false);
    EXPECT_TRUE(rmOk) << rmError;
    if (!rmOk) return out;
    RewindKey(t, k);
    int32_t r = 0;
    std::string key;
    while (true) {
      StepKeyForward(t, k, r, key);
      if (!rmOk) break;
      out.push_back(key + "@" + std::to_string(r));
    }
    CloseTable(t);
    return out;
  }
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    TableHandle t;
    OpenTable(t, name_, false, false, false, false);
    EXPECT_TRUE(rmOk) << rmError;
    int32_t n = LiveRecordCount(t);
    for (int32_t i = 1; i <= n; ++i) {
      uint8_t rec[kLength];
      ReadRecord(t, i, rec);
      out.push_back(KeyOf(rec, 1));
    }
    EXPECT_EQ(t->sections[0].freeCount, 0);
    CloseTable(t);
    return out;
  }
  void Rebuild(KeyDefs defs, std::string_view name = {}) {
    RebuildTable(name.empty() ? name_ : std::string(name), kLength, 2, defs, KeyOf);
  }
  TempDir dir_;
  Engine engine_;
  std::string name_;
  KeyDefs unique2_ = MakeKeyDefs({{8, true}, {8, false}});
};

TEST_F(RebuildTest, FreeRecordsGoAndTheRestIsRenumbered) {
  Make({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, unique2_);
  TableHandle t;
  OpenTable(t, name_, false, false, false, false);
  EraseRecord(t, 3);
  CloseTable(t);
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(Records(), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"1@1", "2@2", "4@3", "5@4"}));
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name_, problems));
}

TEST_F(RebuildTest, ADuplicateIsLoggedAndDropped) {
  Make({{"a", "1"}, {"b", "2"}, {"c", "1"}, {"d", "3"}}, unique2_);
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(Column(1), (std::vector<std::string>{"a@1", "b@2", "d@4"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"1@1", "2@2", "3@4"}));
  std::vector<uint8_t> log = FileBytes(dir_ / "R.MSG");
  std::string text(log.begin(), log.end());
  std::string dump(kLength, ' ');
  std::memset(dump.data(), 0, 4);
  dump.replace(4, 1, "c");
  dump.replace(12, 1, "1");
  EXPECT_EQ(text, "Key 1\r\nwith Number 2 duplicate!\r\nDump follows\r\n" + dump + "\r\n");
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name_, problems)) << problems[0];
}

TEST_F(RebuildTest, EmptyKeysAreLeftOutWhenAsked) {
  Make({{"a", "1"}, {"b", ""}, {"c", "3"}}, unique2_);
  AddEmptyKeys = false;
  Rebuild(unique2_);
  AddEmptyKeys = true;
  ASSERT_TRUE(rmOk);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"1@1", "3@3"}));
}

TEST_F(RebuildTest, AStoppedRunIsResumedFromTheSaveFile) {
  Make({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, unique2_);
  SetProgressRoutine([](uint16_t keyNr, int32_t position, int32_t, const uint8_t*, uint16_t) {
    if (keyNr == 0 && position == 3) rmOk = false;
  });
  Rebuild(unique2_);
  SetProgressRoutine({});
  EXPECT_EQ(rmError, kStoppedByProgress);
  EXPECT_TRUE(fs::exists(dir_ / "R.SAV"));
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Column(1).size(), 4u);
}

TEST_F(RebuildTest, ASaveFileTheRenameCannotReachIsCopied) {
  Make({{"a", "1"}, {"b", "2"}}, unique2_);
  fs::create_directories(dir_ / "other");
  std::string names = name_ + ";" + name_ + ";" + (dir_ / "other/S");
  {
    dos::FaultInjector faults;
    faults.FailCall(dos::kFnRename, 1, dos::kErrNotSameDevice);
    Rebuild(unique2_, names);
  }
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_FALSE(fs::exists(dir_ / "other/S.SAV"));
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RebuildTest, RefusalsTouchNoFile) {
  Make({{"a", "1"}}, unique2_);
  auto before = FileBytes(dir_ / "R.DAT");
  RestructureTable(name_, 65536, 2, unique2_, kLength, KeyOf,
                   [](const uint8_t*, uint8_t*, uint16_t) { return true; });
  EXPECT_EQ(rmError, kRestructureRecordTooLong);
  EXPECT_EQ(FileBytes(dir_ / "R.DAT"), before);
  EXPECT_TRUE(fs::exists(dir_ / "R.IX"));
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));

  fs::remove(dir_ / "R.DAT");
  Rebuild(unique2_);
  EXPECT_EQ(rmError, kNoDataOrSaveFile);
}

TEST_F(RebuildTest, RestructureConvertsAndChangesTheLayout) {
  Make({{"a", "1"}, {"b", "2"}, {"skip", "3"}}, unique2_);
  KeyDefs one = MakeKeyDefs({{8, false}});
  RestructureTable(
      name_, 30, 1, one, kLength,
      [](const uint8_t* rec, uint16_t) {
        return std::string(reinterpret_cast<const char*>(rec + 20), 2);
      },
      [](const uint8_t* old, uint8_t* rec, uint16_t length) {
        EXPECT_EQ(length, kLength);
        if (KeyOf(old, 1) == "skip") return false;
        rec[20] = old[4];
        rec[21] = old[12];
        return true;
      });
  ASSERT_TRUE(rmOk) << rmError;
  TableHandle t;
  OpenTable(t, name_, false, false, false, false);
  EXPECT_EQ(TableRecordLength(t), 30);
  EXPECT_EQ(LiveRecordCount(t), 2);
  int32_t r = 0;
  LocateKey(t, 1, r, "b2");
  EXPECT_EQ(r, 2);
  CloseTable(t);
}

}  // namespace
}  // namespace recordmgr::testing
