// Tables written by another program: the engine reads them exactly as their
// listings say, the check passes the clean ones and names the damage of the
// crashed one, and a compacted copy of each checks clean with the same
// records and key order.
#include <gtest/gtest.h>

#include "recordmgr/test_support.h"

namespace recordmgr {
namespace {
using namespace testing;

// Each case names one table on disk, and every test below runs once for each case. The fixture
// reads the table's .txt listing as the expected result. The tests set against it what TableReader
// decodes from the files, what the engine returns through its public calls, and what a copy of the
// table holds. The crashed table goes through all of them too, but the engine must refuse to open
// it, while the reader and the copy must still cope with it.
struct FixtureCase {
  const char* path;  // below the fixture directory, without extension
  bool crashed;
};

const FixtureCase kFixtures[] = {
    {"ONEKEY", false},           {"THREEKEY", false},         {"CRASHED", true},
    {"patient/CHART__2", false}, {"patient/VISITS_2", false}, {"patient/THERAPY2", false},
    {"patient/DOCTORS2", false}, {"patient/LABVALU2", false}, {"patient/PROCDIA2", false},
    {"patient/SIMPFLX2", false}, {"patient/REPORTS2", false}, {"patient/FIELDS_2", false},
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  std::string Base() const { return std::string(kFixtureDir) + "/" + GetParam().path; }
  // Several tests use the same listing, so it is parsed once per path and kept. Map nodes do not
  // move on insertion, so a reference handed out earlier stays valid when later listings are
  // added.
  static const Listing& CachedListing(const std::string& path) {
    static std::map<std::string, Listing> cache;
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, ReadListing(path)).first;
    return it->second;
  }
  const Listing& listing_ = CachedListing(Base() + ".txt");
  TempDir dir_;
  // Declared after dir_, so it is destroyed before it.
  Engine engine_{kEightBuffers, 56};
};

// Every entry of a key, stepping forward from a rewind.
std::vector<KeyEntry> StepAll(TableHandle t, int k, bool forward) {
  std::vector<KeyEntry> out;
  // One rewind serves both directions: the first step forward must give the first entry, the first
  // step backward the last.
  RewindKey(t, k);
  std::string key;
  int32_t rec = 0;
  while (true) {
    if (forward)
      StepKeyForward(t, k, rec, key);
    else
      StepKeyBackward(t, k, rec, key);
    // Any failure ends the loop, not just the end of the key; the check of rmError after it tells
    // the two apart.
    if (!rmOk) break;
    out.push_back({rec, key});
  }
  EXPECT_EQ(rmError, forward ? kEndOfKey : kStartOfKey);
  // Backward steps arrive in descending order; reversing them lets both directions be compared
  // with one ascending list.
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

void ExpectSameEntries(const std::vector<KeyEntry>& got, const std::vector<KeyEntry>& want,
                       const std::string& what) {
  // The sizes must agree before want is indexed by got's positions. A failed ASSERT leaves only
  // this helper, so the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].recNo, want[i].recNo) << what << " entry " << i + 1;
    ASSERT_EQ(got[i].text, want[i].text) << what << " entry " << i + 1;
  }
}

// Checks the listing against its own counts, because the other tests loop over its entries and a
// truncated listing would make them compare less without failing.
TEST_P(FixtureTest, ListingIsComplete) {
  ASSERT_GT(listing_.recordLength, 0);
  ASSERT_EQ(static_cast<int>(listing_.keys.size()), listing_.keyCount);
  for (const ListingKey& k : listing_.keys) EXPECT_EQ(k.entries.size(), size_t(k.entryCount));
}

TEST_P(FixtureTest, HeaderFiguresAndFreeChainsMatch) {
  std::vector<std::string> problems;
  TableReader reader;
  // The crashed table must open here as well, so its header figures and free chains are compared
  // like the others.
  ASSERT_TRUE(reader.Open(Base(), problems));
  const TableSummary& s = reader.summary();
  EXPECT_EQ(s.header.recordLength, listing_.recordLength);
  EXPECT_EQ(s.keyCount, listing_.keyCount);
  EXPECT_EQ(s.header.allocated, listing_.allocated);
  EXPECT_EQ(s.header.freeCount, listing_.freeCount);
  EXPECT_EQ(s.header.freeHead, listing_.freeHead);
  EXPECT_EQ(s.LiveRecords(), listing_.live);
  EXPECT_EQ(s.header.changes, listing_.changes);
  EXPECT_EQ(s.freeChain, listing_.freeChain);
  // A table without keys has no index figures to compare.
  if (listing_.keyCount > 0) {
    EXPECT_EQ(s.indexSize, listing_.indexSize);
    EXPECT_EQ(s.frameSize, listing_.frameSize);
    EXPECT_EQ(s.frameCount, listing_.frames);
  }
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(s.keys.size(), listing_.keys.size());
  for (size_t i = 0; i < s.keys.size(); ++i) {
    const KeySummary& k = s.keys[i];
    const ListingKey& l = listing_.keys[i];
    SCOPED_TRACE("key " + std::to_string(i + 1));
    EXPECT_EQ(k.keyLength, l.keyLength);
    EXPECT_EQ(k.duplicates, l.duplicates);
    EXPECT_EQ(k.header.pageSize, l.pageSize);
    EXPECT_EQ(k.baseOffset, l.baseOffset);
    EXPECT_EQ(k.header.root, l.root);
    EXPECT_EQ(k.header.entryCount, l.entryCount);
    EXPECT_EQ(k.header.allocated, l.allocated);
    EXPECT_EQ(k.depth, l.depth);
    EXPECT_EQ(k.pagesInTree, l.pagesInTree);
    EXPECT_EQ(k.header.freeCount, l.freeCount);
    EXPECT_EQ(k.header.freeHead, l.freeHead);
    EXPECT_EQ(k.freeChain, l.freeChain);
  }
}

TEST_P(FixtureTest, EngineReadsRecordsAndKeysInBothDirections) {
  TableHandle t;
  OpenTable(t, Base(), true, false, false, false);
  if (GetParam().crashed) {
    EXPECT_FALSE(rmOk);
    EXPECT_EQ(rmError, kTableDamaged);
    // The handle was not initialised above, so the null has to come from OpenTable itself.
    EXPECT_EQ(t, nullptr);
    return;
  }
  ASSERT_TRUE(rmOk) << rmError;
  EXPECT_EQ(TableRecordLength(t), listing_.recordLength);
  EXPECT_EQ(TableKeyCount(t), listing_.keyCount);
  EXPECT_EQ(LiveRecordCount(t), listing_.live);
  std::vector<uint8_t> buf(static_cast<size_t>(listing_.recordLength));
  for (const auto& [n, bytes] : listing_.records) {
    ReadRecord(t, n, buf.data());
    ASSERT_TRUE(rmOk) << "record " << n;
    ASSERT_EQ(buf, bytes) << "record " << n;
  }
  for (int k = 1; k <= listing_.keyCount; ++k) {
    const auto& want = listing_.keys[k - 1].entries;
    EXPECT_EQ(KeyEntryCount(t, k), static_cast<int32_t>(want.size()));
    ExpectSameEntries(StepAll(t, k, true), want, "forward, key " + std::to_string(k));
    ExpectSameEntries(StepAll(t, k, false), want, "backward, key " + std::to_string(k));
    // Every text is found exactly, at its lowest record number.
    std::map<std::string, int32_t> first;
    // emplace keeps the first entry of a text and ignores later ones. With entries (A, 3) and (A,
    // 7) the map holds 3, which is the lowest number because the listing gives equal texts in
    // ascending record order.
    for (const KeyEntry& e : want) first.emplace(e.text, e.recNo);
    for (const auto& [text, rec] : first) {
      // Set afresh for each text, so that a result left over from the previous lookup cannot pass.
      int32_t got = -1;
      LocateKey(t, k, got, text);
      ASSERT_TRUE(rmOk) << "key " << k << " text " << PrintableKey(text);
      ASSERT_EQ(got, rec) << "key " << k << " text " << PrintableKey(text);
    }
  }
  CloseTable(t);
  EXPECT_TRUE(rmOk);
}

TEST_P(FixtureTest, CheckPassesCleanTablesAndNamesTheCrash) {
  std::vector<std::string> problems;
  bool clean = CheckTable(Base(), problems);
  if (GetParam().crashed) {
    EXPECT_FALSE(clean);
    // The unfinished change must be the only problem reported; the assertion also guards the
    // access to problems[0].
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("changes in progress"), std::string::npos) << problems[0];
  } else {
    EXPECT_TRUE(clean) << ::testing::PrintToString(problems);
  }
}

TEST_P(FixtureTest, CopyChecksCleanWithSameRecordsAndKeyOrder) {
  std::string copy = dir_ / "COPY";
  std::vector<std::string> problems;
  ASSERT_TRUE(CopyTable(Base(), copy, problems)) << ::testing::PrintToString(problems);
  // Drops whatever CopyTable reported, so that the message below shows the findings on the copy.
  problems.clear();
  EXPECT_TRUE(CheckTable(copy, problems)) << ::testing::PrintToString(problems);

  // The live records in record-number order become records 1..n.
  TableReader source;
  std::vector<std::string> ignored;
  ASSERT_TRUE(source.Open(Base(), ignored));
  std::map<int32_t, int32_t> renumbered;
  std::vector<std::vector<uint8_t>> records;
  for (int32_t n = 1; n <= source.summary().header.allocated; ++n) {
    // Numbers that are not live get no place in the copy, so the records after them move down.
    if (!source.IsLive(n)) continue;
    std::vector<uint8_t> r;
    ASSERT_TRUE(source.ReadRecord(n, r));
    records.push_back(r);
    // The record is already appended, so the size is its new number: with 1, 3 and 4 live, 3
    // becomes 2 and 4 becomes 3.
    renumbered[n] = static_cast<int32_t>(records.size());
  }
  TableHandle t;
  OpenTable(t, copy, true, false, false, false);
  ASSERT_TRUE(rmOk) << rmError;
  ASSERT_EQ(LiveRecordCount(t), static_cast<int32_t>(records.size()));
  std::vector<uint8_t> buf(static_cast<size_t>(listing_.recordLength));
  for (size_t i = 0; i < records.size(); ++i) {
    ReadRecord(t, static_cast<int32_t>(i + 1), buf.data());
    ASSERT_EQ(buf, records[i]) << "record " << i + 1;
  }
  for (int k = 1; k <= listing_.keyCount; ++k) {
    std::vector<KeyEntry> want = listing_.keys[k - 1].entries;
    // Renumbering keeps the ascending order, so entries with equal texts stay in sequence. at()
    // throws if an entry names a record that is not live, where operator[] would quietly supply 0.
    for (KeyEntry& e : want) e.recNo = renumbered.at(e.recNo);
    ExpectSameEntries(StepAll(t, k, true), want, "copy, key " + std::to_string(k));
  }
  CloseTable(t);
}

// Test names may hold only letters, digits and underscores, so patient/CHART__2 becomes
// patient_CHART__2.
INSTANTIATE_TEST_SUITE_P(Tables, FixtureTest, ::testing::ValuesIn(kFixtures), [](const auto& info) {
  std::string name = info.param.path;
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
});

}  // namespace
}  // namespace recordmgr
