// Keys written from sorted pairs by the rebuild: the index holds what one
// built entry by entry holds, in the same order, for entry counts on both
// sides of every change of the tree's shape; records with a repeated text
// of a key without duplicates are dropped as inserting in record order
// drops them; a full or failing disk at any write of the rebuild is
// reported with its cause and the next rebuild ends with every record and entry.
#include <map>
#include <random>
#include <set>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

namespace dos = platform::dos;

constexpr int32_t kLength = 40;
// Key 1 unique (8 bytes at 4), key 2 with duplicates (12 bytes at 12),
// key 3 with duplicates (4 bytes at 24): texts of every length, many equal.
const KeyDefs kDefs = MakeKeyDefs({{8, false}, {12, true}, {4, true}});

std::string KeyOf(const uint8_t* record, uint16_t k) {
  const int at = k == 1 ? 4 : k == 2 ? 12 : 24;
  const int length = k == 1 ? 8 : k == 2 ? 12 : 4;
  std::string text(reinterpret_cast<const char*>(record + at), static_cast<size_t>(length));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct Row {
  std::string k1, k2, k3;
};

std::vector<uint8_t> RecordOf(const Row& row) {
  std::vector<uint8_t> rec(kLength, ' ');
  std::fill(rec.begin(), rec.begin() + 4, 0);
  std::copy(row.k1.begin(), row.k1.end(), rec.begin() + 4);
  std::copy(row.k2.begin(), row.k2.end(), rec.begin() + 12);
  std::copy(row.k3.begin(), row.k3.end(), rec.begin() + 24);
  return rec;
}

using Entries = std::vector<std::pair<std::string, int32_t>>;

Entries KeyEntries(const std::string& name, int k) {
  Entries entries;
  TableHandle t = nullptr;
  OpenTable(t, name);
  EXPECT_TRUE(rmOk) << rmError;
  if (!rmOk) return entries;
  RewindKey(t, k);
  int32_t r = 0;
  std::string key;
  for (;;) {
    StepKeyForward(t, k, r, key);
    if (!rmOk) break;
    entries.emplace_back(key, r);
  }
  CloseTable(t);
  return entries;
}

// The table made entry by entry: every record, and its keys inserted in
// record order (a repeated text of key 1 is refused by the insertion and
// its record left out of every key, as the rebuild leaves it out).
void MakeOneByOne(const std::string& name, const std::vector<Row>& rows) {
  CreateTable(name, kLength, 3, kDefs);
  TableHandle t = nullptr;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  for (const Row& row : rows) {
    int32_t r = 0;
    const std::vector<uint8_t> rec = RecordOf(row);
    InsertRecord(t, r, rec.data());
    ASSERT_TRUE(rmOk);
    InsertKey(t, 1, r, KeyOf(rec.data(), 1));
    if (!rmOk) {
      ASSERT_EQ(rmError, kInsertKeyPresent);
      continue;
    }
    for (uint16_t k = 2; k <= 3; ++k) {
      InsertKey(t, k, r, KeyOf(rec.data(), k));
      ASSERT_TRUE(rmOk) << rmError;
    }
  }
  CloseTable(t);
  ASSERT_TRUE(rmOk);
}

std::vector<Row> RandomRows(int n, std::mt19937& rng, int distinct) {
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    Row row;
    row.k1 = "U" + std::to_string(rng() % distinct);
    row.k2 = std::string(rng() % 13, static_cast<char>('a' + rng() % 3));
    if (rng() % 4 != 0) row.k2 += std::to_string(rng() % 50);
    row.k2.resize(std::min<size_t>(row.k2.size(), 12));
    row.k3 = std::to_string(rng() % 7);
    rows.push_back(row);
  }
  return rows;
}

void ExpectSameKeys(const std::string& a, const std::string& b) {
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(KeyEntries(a, k), KeyEntries(b, k)) << "key " << k;
}

class SortedKeysTest : public ::testing::Test {
 protected:
  // A copy of `from` rebuilt; false when the rebuild failed.
  bool RebuiltCopy(const std::string& from, const std::string& to) {
    for (const char* ext : {".DAT", ".IX"})
      fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
    RebuildTable(to, kLength, 3, kDefs, KeyOf);
    return rmOk;
  }
  TempDir dir_;
  Engine engine_;
};

// Every entry count at which the tree gets another level, or its pages
// another child, and a few between: the pages stay within their bounds.
TEST_F(SortedKeysTest, TheRebuiltIndexIsTheOneBuiltEntryByEntry) {
  std::mt19937 rng(29);
  for (int n :
       {0, 1, 2, 31, 62, 63, 64, 94, 125, 126, 127, 1000, 1984, 3968, 3969, 3970, 4000, 9001}) {
    SCOPED_TRACE("records " + std::to_string(n));
    const std::string one = dir_ / ("ONE" + std::to_string(n));
    const std::string bulk = dir_ / ("BULK" + std::to_string(n));
    // Unique texts in key 1 here: nothing is dropped.
    std::vector<Row> rows = RandomRows(n, rng, 1 << 30);
    for (int i = 0; i < n; ++i) rows[i].k1 = std::to_string(i);
    MakeOneByOne(one, rows);
    ASSERT_TRUE(RebuiltCopy(one, bulk)) << rmError;
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckTable(bulk, problems)) << problems[0];
    ExpectSameKeys(one, bulk);
  }
}

// Repeated texts of key 1: the later records are dropped, logged in record
// order, and the index holds what the insertion in record order left.
TEST_F(SortedKeysTest, RepeatedUniqueTextsDropTheLaterRecordsAsTheInsertionDoes) {
  std::mt19937 rng(30);
  const std::vector<Row> rows = RandomRows(3000, rng, 1500);
  const std::string one = dir_ / "ONE", bulk = dir_ / "BULK";
  MakeOneByOne(one, rows);
  // The one built entry by entry holds every record; its rebuild drops
  // those without a key 1 entry. Record numbers stay: the dropped ones go
  // on the free chain, after the copy.
  ASSERT_TRUE(RebuiltCopy(one, bulk)) << rmError;
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(bulk, problems)) << problems[0];
  ExpectSameKeys(one, bulk);
  std::set<std::string> seen;
  std::string log;
  for (const Row& row : rows)
    if (!seen.insert(row.k1).second) {
      std::vector<uint8_t> rec = RecordOf(row);
      log += "Key " + row.k1 + "\r\nwith Number 1 duplicate!\r\nDump follows\r\n" +
             std::string(rec.begin(), rec.end()) + "\r\n";
    }
  const std::vector<uint8_t> written = FileBytes(bulk + ".MSG");
  EXPECT_EQ(std::string(written.begin(), written.end()), log);
}

// A disk that fills or fails at any one write of a rebuild: the rebuild
// fails with that cause, and once the disk is sound again the next
// rebuild makes the table whole, every record and entry in it.
TEST_F(SortedKeysTest, AFullOrFailingDiskAtAnyWriteIsReportedAndTheNextRebuildMakesTheTableWhole) {
  std::mt19937 rng(31);
  std::vector<Row> rows = RandomRows(2500, rng, 1 << 30);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].k1 = std::to_string(i);
  const std::string one = dir_ / "ONE", bulk = dir_ / "BULK";
  MakeOneByOne(one, rows);
  int writes = 0;
  {
    dos::FaultInjector count;
    ASSERT_TRUE(RebuiltCopy(one, bulk));
    writes = count.Count(dos::kFnWrite);
  }
  ASSERT_GT(writes, 3);
  // A disk that fills writes what fits (a write of one byte fits); a disk
  // that fails refuses the write.
  struct Fault {
    bool full;
    int16_t code;
  };
  int failed = 0;
  for (const Fault fault : {Fault{true, kShortWrite}, Fault{false, kDosFailure}}) {
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE((fault.full ? "full at write " : "failed write ") + std::to_string(nth));
      for (const auto& entry : fs::directory_iterator(dir_.Path()))
        if (entry.path().stem() == "BULK") fs::remove(entry.path());
      {
        dos::FaultInjector injector;
        if (fault.full) {
          injector.ShortenCall(dos::kFnWrite, nth, 1);
        } else {
          injector.FailCall(dos::kFnWrite, nth, dos::kErrGeneralFailure);
        }
        if (!RebuiltCopy(one, bulk)) {
          ++failed;
          EXPECT_EQ(rmError, fault.code);
        }
      }
      RebuildTable(bulk, kLength, 3, kDefs, KeyOf);
      ASSERT_TRUE(rmOk) << rmError;
      std::vector<std::string> problems;
      EXPECT_TRUE(CheckTable(bulk, problems)) << problems[0];
      ExpectSameKeys(one, bulk);
    }
  }
  EXPECT_GT(failed, writes / 2);
}

}  // namespace
}  // namespace recordmgr::testing
