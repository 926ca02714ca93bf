// Rebuild and restructure: renumbering, duplicates logged and dropped, a
// stopped run resumed, the save file on another drive, and the refusals
// that touch no file.
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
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
    OpenTable(t, name_);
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
    OpenTable(t, name_);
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
    OpenTable(t, name_);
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
  // Binds R.SAV to the table as a rebuild does before it moves the data.
  void Bind() {
    std::ofstream(dir_ / "R.RBD", std::ios::binary)
        << "rebuild\r\ndata=R.DAT\r\nsave=R.SAV\r\nbytes=" << fs::file_size(dir_ / "R.SAV")
        << "\r\n";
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
  OpenTable(t, name_);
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
  // The half-made table is marked as changing and refused while its save
  // file is bound to it.
  EXPECT_EQ(FileBytes(dir_ / "R.DAT")[20], 1);
  TableHandle t;
  OpenTable(t, name_);
  EXPECT_EQ(rmError, kRebuildUnfinished);
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  EXPECT_FALSE(fs::exists(dir_ / "R.RBD"));
  EXPECT_EQ(FileBytes(dir_ / "R.DAT")[20], 0);
  EXPECT_TRUE(Records().size() == 4 && KeptDataFile().empty());
  EXPECT_EQ(Records(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Column(1).size(), 4u);
}

// A data file cut shorter than its header holds no record: the rebuild
// makes the empty table it stands for and leaves no save file behind.
TEST_F(RebuildTest, ADataFileShorterThanItsHeaderBecomesAnEmptyTable) {
  Make({{"a", "1"}, {"b", "2"}}, unique2_);
  fs::resize_file(dir_ / "R.DAT", 9);
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  EXPECT_TRUE(Records().empty());
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name_, problems));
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
  OpenTable(t, name_);
  EXPECT_EQ(TableRecordLength(t), 30);
  EXPECT_EQ(LiveRecordCount(t), 2);
  int32_t r = 0;
  LocateKey(t, 1, r, "b2");
  EXPECT_EQ(r, 2);
  CloseTable(t);
}

}  // namespace
}  // namespace recordmgr::testing

namespace recordmgr::testing {
namespace {

// Every file of the table's directory, by name, with its bytes.
std::map<std::string, std::vector<uint8_t>> DirectoryBytes(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (!entry.is_directory())
      files[entry.path().filename().string()] =
          entry.is_symlink() ? std::vector<uint8_t>{'-', '>'} : FileBytes(entry.path());
  return files;
}

// A save file that is no data file of the table's layout is refused and
// the table stays exactly as it was.
TEST_F(RebuildTest, ASaveFileOfAnotherLayoutIsRefusedAndNothingChanges) {
  std::vector<uint8_t> otherLength(3 * 32, 0);
  StoreInt32(otherLength.data() + 12, 32);
  // A part record at the end that the header counts: no failed append.
  std::vector<uint8_t> ragged(3 * kLength + 5, 0);
  StoreInt32(ragged.data() + 8, 3);
  StoreInt32(ragged.data() + 12, kLength);
  std::vector<uint8_t> sound(3 * kLength, 0);
  StoreInt32(sound.data() + 12, kLength);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool link;  // the save name is a link to a file of these bytes
    int16_t code;
  } cases[] = {
      {"a few bytes of garbage", {7, 1, 9, 3, 3, 0, 2}, false, kSaveFileNotOfTable},
      {"another record length", otherLength, false, kSaveFileNotOfTable},
      {"no whole number of records", ragged, false, kSaveFileNotOfTable},
      {"a sound save file no rebuild bound", sound, false, kSaveFileUnbound},
      {"a link to a sound save file", sound, true, kFileIsLink},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_ / "elsewhere");
    Make({{"a", "1"}, {"b", "2"}}, unique2_);
    const fs::path target = c.link ? dir_ / "elsewhere/S.SAV" : dir_ / "R.SAV";
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    if (c.link) fs::create_symlink(target, dir_ / "R.SAV");
    const auto before = DirectoryBytes(dir_.Path());
    Rebuild(unique2_);
    EXPECT_EQ(rmError, c.code) << c.what;
    EXPECT_EQ(DirectoryBytes(dir_.Path()), before) << c.what;
    EXPECT_EQ(FileBytes(dir_ / "elsewhere/S.SAV").size(), c.link ? c.bytes.size() : 0u);
  }
}

// A sound but older save file: the newer data file is kept aside first, at
// the first free aside name (a planted link holds D01).
TEST_F(RebuildTest, AnOlderSaveFileIsUsedOnlyWithTheDataFileKeptAside) {
  Make({{"a", "1"}}, unique2_);
  fs::copy_file(dir_ / "R.DAT", dir_ / "older.DAT");
  Make({{"a", "1"}, {"b", "2"}, {"c", "3"}}, unique2_);
  const auto newer = FileBytes(dir_ / "R.DAT");
  fs::rename(dir_ / "older.DAT", dir_ / "R.SAV");
  Bind();
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "R.D01");
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(KeptDataFile(), name_ + ".D02");
  EXPECT_EQ(FileBytes(dir_ / "R.D02"), newer);
  EXPECT_EQ(FileBytes(dir_ / "victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir_ / "R.SAV"));
  EXPECT_EQ(Records(), (std::vector<std::string>{"a"}));
}

// A save file that ends in part of a record which its header does not
// count (an append that failed for lack of room) is still the source that
// finishes a stopped run.
TEST_F(RebuildTest, ASaveFileEndingInAFailedAppendIsStillResumed) {
  Make({{"a", "1"}, {"b", "2"}}, unique2_);
  std::vector<uint8_t> bytes = FileBytes(dir_ / "R.DAT");
  bytes.resize(bytes.size() + 7, 0x5A);
  fs::remove(dir_ / "R.DAT");
  std::ofstream(dir_ / "R.SAV", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Bind();
  Rebuild(unique2_);
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(KeptDataFile(), "");
  EXPECT_EQ(Records(), (std::vector<std::string>{"a", "b"}));
}

// Without room for the new table the rebuild starts nothing.
TEST_F(RebuildTest, NoRoomForTheNewTableChangesNothing) {
  Make({{"a", "1"}, {"b", "2"}}, unique2_);
  const auto before = DirectoryBytes(dir_.Path());
  int64_t freeBytes = 0;
  dos::ScopedCallRoutine nearlyFull([&](const dos::Call& c) {
    if (c.function != dos::kFnGetDiskFree) return dos::HostCall(c);
    dos::Result r;
    r.value = freeBytes;
    return r;
  });
  const int64_t need = RebuildRoomNeeded(static_cast<int64_t>(FileBytes(dir_ / "R.DAT").size()),
                                         kLength, kLength, 2, unique2_);
  EXPECT_GT(need, 3 * kLength);
  freeBytes = need - 1;
  Rebuild(unique2_);
  EXPECT_EQ(rmError, kShortWrite);
  EXPECT_EQ(DirectoryBytes(dir_.Path()), before);
  freeBytes = need;
  Rebuild(unique2_);
  EXPECT_TRUE(rmOk) << rmError;
}

// The files the engine makes in a directory replace a link planted at
// their names; a table with a link among its files is refused at open and
// by the rebuild, which never replaces it. The link's target is never
// written.
TEST_F(RebuildTest, FilesTheEngineMakesReplaceAPlantedLink) {
  const fs::path victim = dir_ / "victim";
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  // A dangling link would have its target made: the save file, which is
  // only ever made when nothing is at its name, meets that kind.
  const fs::path absent = dir_ / "absent";
  const auto refused = [&](std::function<void()> call) {
    return [&, call] {
      call();
      EXPECT_EQ(rmError, kFileIsLink);
    };
  };
  const auto open = [&] {
    TableHandle t;
    OpenTable(t, name_, false, false, false, true);
    if (rmOk) CloseTable(t);
  };
  struct Case {
    const char* file;
    std::function<void()> make;
    bool dangling = false;
    bool linkStays = false;
  } cases[] = {
      {"R.DAT", [&] { CreateTable(name_, kLength, 2, unique2_); }},
      {"R.IX", [&] { CreateTable(name_, kLength, 2, unique2_); }},
      {"R.DIA", refused(open), false, true},
      {"R.IX", refused(open), false, true},
      {"R.IX", refused([&] { Rebuild(unique2_); }), false, true},
      {"R.DAT", refused([&] { Rebuild(unique2_); }), false, true},
      {"R.MSG",
       [&] {
         Make({{"a", "1"}, {"b", "1"}}, unique2_);
         Rebuild(unique2_);
       }},
      {"S.SAV",
       [&] {
         dos::FaultInjector faults;
         faults.FailCall(dos::kFnRename, 1, dos::kErrNotSameDevice);
         Rebuild(unique2_, name_ + ";" + name_ + ";" + (dir_ / "S"));
         EXPECT_EQ(rmError, kSaveFileNotOfTable);
       },
       true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    Make({{"a", "1"}}, unique2_);
    std::ofstream(victim, std::ios::binary) << "keep";
    fs::remove(dir_ / c.file);
    fs::create_symlink(c.dangling ? absent : victim, dir_ / c.file);
    c.make();
    EXPECT_EQ(FileBytes(victim), kept) << c.file;
    EXPECT_FALSE(fs::exists(absent)) << c.file;
    if (c.linkStays) {
      EXPECT_TRUE(fs::is_symlink(dir_ / c.file)) << c.file;
    } else if (fs::exists(fs::symlink_status(dir_ / c.file))) {
      EXPECT_FALSE(fs::is_symlink(dir_ / c.file)) << c.file;
    }
  }
}

}  // namespace
}  // namespace recordmgr::testing
