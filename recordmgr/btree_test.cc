// B-tree keys: a model test against an ordered multimap with the integrity
// check after every batch, and the balancing, split, merge, ordering and
// stepping cases that matter.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/test_support.h"

namespace recordmgr {
namespace {
using namespace testing;

using Pair = std::pair<std::string, int32_t>;

std::string RandomText(std::mt19937& rng, int maxLength, int alphabet) {
  std::string s(rng() % (maxLength + 1), ' ');
  for (char& c : s) c = static_cast<char>('A' + rng() % alphabet);
  // Now and then a byte from the upper half, which sorts after the letters.
  if (!s.empty() && rng() % 17 == 0) s[0] = static_cast<char>(0x81);
  return s;
}

void ExpectClean(const std::string& name) {
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckTable(name, problems)) << ::testing::PrintToString(problems);
}

// The key's whole contents, stepping in one direction from a rewind.
std::vector<Pair> Contents(TableHandle t, int k, bool forward) {
  std::vector<Pair> out;
  RewindKey(t, k);
  std::string key;
  int32_t rec = 0;
  while (true) {
    forward ? StepKeyForward(t, k, rec, key) : StepKeyBackward(t, k, rec, key);
    if (!rmOk) break;
    out.emplace_back(key, rec);
  }
  EXPECT_EQ(rmError, forward ? kEndOfKey : kStartOfKey);
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

struct ModelCase {
  int32_t heapReserve;
  uint16_t emsBuffers;
  uint8_t key2Length;  // 40: its pages are wider than half a buffer
  const char* label;
};

class ModelTest : public ::testing::TestWithParam<ModelCase> {};

// Key 1 allows duplicates (few distinct texts, long runs of equal texts),
// key 2 does not. Random insertions, removals, lookups and short walks in
// both directions are checked against the model; the table passes the
// integrity check after every batch and reaches depth 3. With a long
// second key, its pages take whole buffers while key 1's take halves.
TEST_P(ModelTest, MatchesOrderedMultimap) {
  Engine engine(GetParam().heapReserve, GetParam().emsBuffers);
  ASSERT_TRUE(rmOk) << rmError;
  TempDir dir;
  std::string name = dir / "MODEL";
  CreateTable(name, 32, 2, MakeKeyDefs({{3, true}, {GetParam().key2Length, false}}));
  ASSERT_TRUE(rmOk);
  TableHandle t;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);

  std::mt19937 rng(20261222);
  std::set<Pair> dup;                   // key 1: (text, record) pairs
  std::map<std::string, int32_t> uniq;  // key 2
  int32_t nextRec = 1;
  auto pick = [&](const auto& c) {
    auto it = c.begin();
    std::advance(it, rng() % c.size());
    return *it;
  };

  const int kBatches = 24;
  for (int batch = 0; batch < kBatches; ++batch) {
    // Grow for most of the run, then shrink so that merges and borrows run.
    int insertShare = batch < 16 ? 80 : 25;
    for (int op = 0; op < 600; ++op) {
      int dice = static_cast<int>(rng() % 100);
      if (dice < insertShare) {
        std::string text = RandomText(rng, 3, 4);
        uint8_t record[32] = {};
        int32_t rec = 0;
        InsertRecord(t, rec, record);
        ASSERT_EQ(rec, nextRec++);
        InsertKey(t, 1, rec, text);
        ASSERT_TRUE(rmOk) << rmError;
        dup.emplace(text, rec);
        std::string u = RandomText(rng, 6, 26);
        InsertKey(t, 2, rec, u);
        if (uniq.count(u)) {
          ASSERT_EQ(rmError, kInsertKeyPresent);
        } else {
          ASSERT_TRUE(rmOk) << rmError;
          uniq[u] = rec;
        }
      } else if (dice < insertShare + 12 && !dup.empty()) {
        Pair p = pick(dup);
        RemoveKey(t, 1, p.second, p.first);
        ASSERT_TRUE(rmOk) << rmError;
        dup.erase(p);
        RemoveKey(t, 1, p.second, p.first);
        ASSERT_EQ(rmError, kRemoveKeyNotPresent);
        if (!uniq.empty()) {
          auto u = pick(uniq);
          RemoveKey(t, 2, 0, u.first);  // the record number plays no part
          ASSERT_TRUE(rmOk) << rmError;
          uniq.erase(u.first);
        }
      } else if (dice < insertShare + 16 && !dup.empty()) {
        Pair p = pick(dup);
        InsertKey(t, 1, p.second, p.first);
        ASSERT_EQ(rmError, kInsertKeyPresent);
      } else {
        // Exact lookup, at-or-after lookup and a short walk from there.
        std::string text = RandomText(rng, 3, 4);
        int32_t rec = -1;
        LocateKey(t, 1, rec, text);
        auto lowest = dup.lower_bound({text, INT32_MIN});
        if (lowest != dup.end() && lowest->first == text) {
          ASSERT_TRUE(rmOk);
          ASSERT_EQ(rec, lowest->second);
        } else {
          ASSERT_EQ(rmError, kKeyNotFound);
        }
        std::string u = RandomText(rng, 6, 26);
        std::string got = u;
        LocateKeyAtOrAfter(t, 2, rec, got);
        auto at = uniq.lower_bound(u);
        if (at == uniq.end()) {
          ASSERT_EQ(rmError, kNoKeyAtOrAfter);
          continue;
        }
        ASSERT_TRUE(rmOk) << rmError;
        ASSERT_EQ(got, at->first);
        ASSERT_EQ(rec, at->second);
        bool forward = rng() % 2;
        auto it = at;
        for (int step = 0; step < 5; ++step) {
          forward ? StepKeyForward(t, 2, rec, got) : StepKeyBackward(t, 2, rec, got);
          if (forward ? ++it == uniq.end() : it == uniq.begin()) {
            ASSERT_EQ(rmError, forward ? kEndOfKey : kStartOfKey);
            break;
          }
          if (!forward) --it;
          ASSERT_TRUE(rmOk) << rmError;
          ASSERT_EQ(got, it->first);
          ASSERT_EQ(rec, it->second);
        }
      }
    }
    ASSERT_EQ(KeyEntryCount(t, 1), static_cast<int32_t>(dup.size()));
    ASSERT_EQ(KeyEntryCount(t, 2), static_cast<int32_t>(uniq.size()));
    FlushTable(t);
    ASSERT_TRUE(rmOk);
    ExpectClean(name);
    if (batch == 15) {
      TableReader reader;
      std::vector<std::string> ignored;
      ASSERT_TRUE(reader.Open(name, ignored));
      EXPECT_GE(reader.summary().keys[0].depth, 3);
    }
  }
  std::vector<Pair> want(dup.begin(), dup.end());
  EXPECT_EQ(Contents(t, 1, true), want);
  EXPECT_EQ(Contents(t, 1, false), want);
  std::vector<Pair> wantUniq;
  for (auto& [text, rec] : uniq) wantUniq.emplace_back(text, rec);
  EXPECT_EQ(Contents(t, 2, true), wantUniq);

  // Everything removed: both keys are empty again.
  for (const Pair& p : want) {
    RemoveKey(t, 1, p.second, p.first);
    ASSERT_TRUE(rmOk) << rmError;
  }
  CloseTable(t);
  ASSERT_TRUE(rmOk);
  ExpectClean(name);
  TableReader reader;
  std::vector<std::string> ignored;
  ASSERT_TRUE(reader.Open(name, ignored));
  EXPECT_EQ(reader.summary().keys[0].header.root, 0);
  EXPECT_EQ(reader.summary().keys[0].header.entryCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Pools, ModelTest,
                         ::testing::Values(ModelCase{kEightBuffers, 0, 6, "EightBuffers"},
                                           ModelCase{kEightBuffers, 300, 6, "ThreeHundredBuffers"},
                                           ModelCase{kEightBuffers, 0, 40, "EightBuffersWideKey"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Edge cases ----------------------------------------------------------------

class KeyTest : public ::testing::Test {
 protected:
  void Make(int keyLength, bool duplicates) {
    name_ = dir_ / "KEYS";
    CreateTable(name_, 24, 1, MakeKeyDefs({{static_cast<uint8_t>(keyLength), duplicates}}));
    ASSERT_TRUE(rmOk);
    OpenTable(t_, name_);
    ASSERT_TRUE(rmOk);
  }
  // Entries point to live records, as the integrity check demands.
  void Insert(const std::string& text, int32_t rec) {
    uint8_t record[24] = {};
    while (LiveRecordCount(t_) < rec) {
      int32_t n;
      InsertRecord(t_, n, record);
      ASSERT_TRUE(rmOk);
    }
    InsertKey(t_, 1, rec, text);
    ASSERT_TRUE(rmOk) << rmError << " inserting " << text;
  }
  // The pages of key 1 as the file holds them after a flush.
  TableSummary Summary() {
    FlushTable(t_);
    TableReader reader;
    std::vector<std::string> problems;
    EXPECT_TRUE(reader.Open(name_, problems));
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    return reader.summary();
  }
  // Item count and leftmost child of page p of key 1.
  std::pair<int, int32_t> Page(int32_t p) {
    TableSummary s = Summary();
    std::vector<uint8_t> bytes = FileBytes(s.indexPath);
    size_t at = static_cast<size_t>(p) * s.frameSize;
    return {bytes[at] | bytes[at + 1] << 8, LoadInt32(&bytes[at + 2])};
  }
  std::string Text(const uint8_t* page, int keyLength, int item) {
    PageView v(const_cast<uint8_t*>(page), keyLength);
    return std::string(v.TextView(item));
  }

  Engine engine_{kEightBuffers, 0};
  TempDir dir_;
  std::string name_;
  TableHandle t_ = nullptr;
};

std::string Num(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

TEST_F(KeyTest, SixtyThirdInsertionSplitsTheRoot) {
  Make(3, false);
  for (int i = 1; i <= 62; ++i) Insert(Num(i), i);
  EXPECT_EQ(Summary().keys[0].depth, 1);
  Insert(Num(63), 63);
  TableSummary s = Summary();
  EXPECT_EQ(s.keys[0].depth, 2);
  EXPECT_EQ(s.keys[0].header.allocated, 3);
  std::vector<uint8_t> bytes = FileBytes(s.indexPath);
  int32_t root = s.keys[0].header.root;
  const uint8_t* r = &bytes[static_cast<size_t>(root) * s.frameSize];
  PageView rv(const_cast<uint8_t*>(r), 3);
  ASSERT_EQ(rv.Count(), 1);
  EXPECT_EQ(Text(r, 3, 1), Num(32));
  EXPECT_EQ(Page(rv.Leftmost()).first, 31);
  EXPECT_EQ(Page(rv.Child(1)).first, 31);
}

// A root over three leaves, its children then made to point wrong: every
// lookup, step and change that passes the wrong child fails as a damaged
// index instead of missing entries, reading them twice or adding beside
// them.
TEST_F(KeyTest, AWrongChildFailsAsADamagedIndex) {
  struct Case {
    const char* what;
    int child;          // 0: the leftmost child of the root, 1..: item's child
    bool rootItself;    // point it at the root (a loop); else at the leftmost leaf
    const char* probe;  // a text that lay under the changed child
  } cases[] = {
      {"a leaf's leftmost child is the root", -1, true, "010"},
      {"the root's second child is its first (a shared page)", 1, false, "040"},
      {"the root's first child is the root", 0, true, "010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (t_) CloseTable(t_);
    Make(3, false);
    for (int i = 1; i <= 93; ++i) Insert(Num(i), i);
    TableSummary s = Summary();
    ASSERT_EQ(s.keys[0].depth, 2);
    CloseTable(t_);
    const int32_t root = s.keys[0].header.root;
    std::vector<uint8_t> bytes = FileBytes(s.indexPath);
    uint8_t* r = &bytes[static_cast<size_t>(root) * s.frameSize];
    PageView rv(r, 3);
    const int32_t firstLeaf = rv.Leftmost();
    if (c.child < 0) {
      PageView(&bytes[static_cast<size_t>(firstLeaf) * s.frameSize], 3).SetLeftmost(root);
    } else if (c.child == 0) {
      rv.SetLeftmost(root);
    } else {
      rv.SetChild(c.child, c.rootItself ? root : firstLeaf);
    }
    std::ofstream(s.indexPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    OpenTable(t_, name_);
    ASSERT_TRUE(rmOk);
    int32_t rec = 0;
    LocateKey(t_, 1, rec, c.probe);
    EXPECT_EQ(rmError, kTableDamaged);
    InsertKey(t_, 1, 1, c.probe);
    EXPECT_EQ(rmError, kTableDamaged);
    RewindKey(t_, 1);
    std::string key;
    int steps = 0;
    while (steps < 200) {
      StepKeyForward(t_, 1, rec, key);
      if (!rmOk) break;
      ++steps;
    }
    EXPECT_EQ(rmError, kTableDamaged) << steps << " steps";
  }
}

TEST_F(KeyTest, FullLeafBalancesWithItsSiblingInsteadOfSplitting) {
  Make(3, false);
  for (int i = 100; i <= 162; ++i) Insert(Num(i), i + 1);  // leaves 100..130 | 132..162
  for (int i = 0; i <= 30; ++i) Insert(Num(i), i + 1);     // the left leaf is full
  TableSummary s = Summary();
  int32_t root = s.keys[0].header.root;
  std::vector<uint8_t> bytes = FileBytes(s.indexPath);
  PageView rv(&bytes[static_cast<size_t>(root) * s.frameSize], 3);
  int32_t left = rv.Leftmost(), right = rv.Child(1);
  ASSERT_EQ(Page(left).first, 62);
  ASSERT_EQ(Page(right).first, 31);

  Insert(Num(31), 32);
  s = Summary();
  EXPECT_EQ(s.keys[0].header.allocated, 3);  // no new page
  EXPECT_EQ(Page(left).first, 47);
  EXPECT_EQ(Page(right).first, 47);
  bytes = FileBytes(s.indexPath);
  const uint8_t* r = &bytes[static_cast<size_t>(root) * s.frameSize];
  // 000..031, 100..130, the old separator 131, 132..162: the 48th is 115.
  EXPECT_EQ(Text(r, 3, 1), Num(115));
}

TEST_F(KeyTest, RemovalsBorrowAndMergeAndTheLastEntryEmptiesTheKey) {
  Make(3, false);
  for (int i = 0; i < 400; ++i) Insert(Num(i), i + 1);
  std::mt19937 rng(7);
  std::vector<int> order(400);
  for (int i = 0; i < 400; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < order.size(); ++i) {
    RemoveKey(t_, 1, 0, Num(order[i]));
    ASSERT_TRUE(rmOk) << rmError;
    if (i % 50 == 0) {  // fill 31..62 kept after every repair
      FlushTable(t_);
      ExpectClean(name_);
    }
  }
  TableSummary s = Summary();
  EXPECT_EQ(s.keys[0].header.root, 0);
  EXPECT_EQ(s.keys[0].header.entryCount, 0);
  EXPECT_EQ(s.keys[0].header.freeCount, s.keys[0].header.allocated);
  // Freed pages are used again before the file grows.
  int32_t allocated = s.keys[0].header.allocated;
  for (int i = 0; i < 100; ++i) Insert(Num(i), i + 1);
  EXPECT_EQ(Summary().keys[0].header.allocated, allocated);
  ExpectClean(name_);
}

TEST_F(KeyTest, DuplicatesOrderByRecordNumber) {
  Make(10, true);
  Insert("SMITH", 7);
  Insert("SMITH", 3);
  InsertKey(t_, 1, 7, "SMITH");
  EXPECT_EQ(rmError, kInsertKeyPresent);
  EXPECT_EQ(Contents(t_, 1, true), (std::vector<Pair>{{"SMITH", 3}, {"SMITH", 7}}));
  int32_t rec = 0;
  LocateKey(t_, 1, rec, "SMITH");
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(rec, 3);
  RemoveKey(t_, 1, 5, "SMITH");
  EXPECT_EQ(rmError, kRemoveKeyNotPresent);
  LocateKey(t_, 1, rec, "SMIT");
  EXPECT_EQ(rmError, kKeyNotFound);
  EXPECT_EQ(ErrorClassOf(), ErrorClass::kSoft);
}

TEST_F(KeyTest, WithoutDuplicatesATextIsHeldOnce) {
  Make(10, false);
  Insert("SMITH", 7);
  InsertKey(t_, 1, 3, "SMITH");
  EXPECT_EQ(rmError, kInsertKeyPresent);
  int32_t rec = 0;
  LocateKey(t_, 1, rec, "SMITH");
  EXPECT_EQ(rec, 7);
  InsertKey(t_, 1, 1, "SMITHSONIAN");
  EXPECT_EQ(rmError, kKeyTooLong);
}

TEST_F(KeyTest, TextsCompareAsUnsignedBytesShorterFirst) {
  Make(4, false);
  for (const char* s : {"abc", "a", "B", "", "ab", "\x81", "Z"}) Insert(s, 1);
  std::vector<std::string> texts;
  for (auto& p : Contents(t_, 1, true)) texts.push_back(p.first);
  EXPECT_EQ(texts, (std::vector<std::string>{"", "B", "Z", "a", "ab", "abc", "\x81"}));
}

TEST_F(KeyTest, StepsStartOverAfterTheEnds) {
  Make(3, false);
  for (int i = 1; i <= 100; ++i) Insert(Num(i), i);
  std::string key = Num(100);
  int32_t rec = 0;
  LocateKey(t_, 1, rec, key);
  StepKeyForward(t_, 1, rec, key);
  EXPECT_EQ(rmError, kEndOfKey);
  StepKeyForward(t_, 1, rec, key);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(key, Num(1));
  StepKeyBackward(t_, 1, rec, key);
  EXPECT_EQ(rmError, kStartOfKey);
  StepKeyBackward(t_, 1, rec, key);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(key, Num(100));
  EXPECT_EQ(rec, 100);
}

TEST_F(KeyTest, StepAfterAChangeResynchronisesFromTheCallersKey) {
  Make(3, false);
  for (int i = 1; i <= 200; i += 2) Insert(Num(i), i);
  std::string key = Num(51);
  int32_t rec = 0;
  LocateKey(t_, 1, rec, key);
  Insert(Num(52), 52);  // the position is lost
  StepKeyForward(t_, 1, rec, key);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(key, Num(52));
  Insert(Num(50), 50);
  StepKeyBackward(t_, 1, rec, key);  // from 052: the entry below it
  EXPECT_EQ(key, Num(51));
  RemoveKey(t_, 1, 0, Num(49));
  key = Num(49);  // no longer present: the greatest entry below it
  StepKeyBackward(t_, 1, rec, key);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(key, Num(47));
}

TEST(KeyResync, LostPositionFailsWhenResyncIsOff) {
  Engine engine(kEightBuffers);
  TempDir dir;
  ResyncOnLostPosition = false;
  CreateTable(dir / "R", 24, 1, MakeKeyDefs({{3, false}}));
  TableHandle t;
  OpenTable(t, dir / "R");
  ResyncOnLostPosition = true;
  std::string key = "A";
  int32_t rec = 0;
  StepKeyForward(t, 1, rec, key);
  EXPECT_EQ(rmError, kForwardNoPosition);
  StepKeyBackward(t, 1, rec, key);
  EXPECT_EQ(rmError, kBackwardNoPosition);
  RewindKey(t, 1);
  StepKeyForward(t, 1, rec, key);
  EXPECT_EQ(rmError, kEndOfKey);  // empty key, but a valid position
  CloseTable(t);
}

TEST(KeyGeometry, PageSizesFollowTheKeyLength) {
  Engine engine(kEightBuffers);
  TempDir dir;
  CreateTable(dir / "G", 24, 2, MakeKeyDefs({{1, false}, {42, true}}));
  ASSERT_TRUE(rmOk);
  std::vector<uint8_t> ix = FileBytes(dir / "G.IX");
  ASSERT_EQ(ix.size(), 626u + 3168u);  // frame 0
  EXPECT_EQ(LoadInt32(&ix[12]), 626);
  EXPECT_EQ(LoadInt32(&ix[626 + 12]), 3168);
  EXPECT_EQ(ix[626 + 20], 1);  // duplicates flag of key 2
  // The headers of an empty key: free head -1, counts 0, root 0.
  std::vector<uint8_t> header(ix.begin(), ix.begin() + 26);
  std::vector<uint8_t> want = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x72,
                               0x02, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header, want);
}

TEST(KeyGuard, KeyNumberOutsideTheTableIsRefused) {
  Engine engine(kEightBuffers);
  TempDir dir;
  CreateTable(dir / "N", 24, 2, MakeKeyDefs({{4, false}, {4, false}}));
  TableHandle t;
  OpenTable(t, dir / "N");
  for (int k : {0, 3, -1}) {
    InsertKey(t, k, 1, "A");
    EXPECT_EQ(rmError, kBadKeyNumber) << k;
    RewindKey(t, k);
    EXPECT_EQ(rmError, kBadKeyNumber) << k;
  }
  CloseTable(t);
}

// ---- Page buffers ------------------------------------------------------------

// A dirty page whose buffer another table's page takes is saved first: at
// once, or (written behind) copied aside and written with the next batch,
// found there meanwhile, and on disk by the table's flush.
// Entries that come in order (counted-up numbers, runs of one text) go in
// and are looked up through the insertion hint; with removals (runs of them
// at the end, where the hint's leaf is), lookups and entries at random
// between them, the index file ends up byte for byte the
// one built without the hint, and every lookup answers alike.
TEST(InsertHints, TheIndexIsTheOneBuiltWithoutThem) {
  const bool saved = UseInsertHints;
  const auto counted = [](int32_t n) {
    char text[12];
    std::snprintf(text, sizeof text, "%06d", n);
    return std::string(text);
  };
  std::vector<uint8_t> index[2];
  std::vector<std::string> answers[2];
  for (const bool hints : {false, true}) {
    UseInsertHints = hints;
    Engine engine(kEightBuffers, 40);
    TempDir dir;
    const std::string name = dir / "HINTS";
    CreateTable(name, 24, 3, MakeKeyDefs({{6, false}, {4, true}, {8, true}}));
    TableHandle t;
    OpenTable(t, name);
    ASSERT_TRUE(rmOk);
    std::mt19937 rng(20270103);
    std::vector<std::pair<int32_t, std::string>> added;
    std::string& answer = answers[hints].emplace_back();
    for (int32_t rec = 1; rec <= 4000; ++rec) {
      uint8_t record[24] = {};
      int32_t got = 0;
      InsertRecord(t, got, record);
      ASSERT_EQ(got, rec);
      // Key 1 counts up, key 2 is runs of one text, key 3 is at random.
      InsertKey(t, 1, rec, counted(rec * 3));
      InsertKey(t, 2, rec, rec % 500 < 250 ? "RUN" : RandomText(rng, 4, 3));
      const std::string random = RandomText(rng, 8, 26);
      InsertKey(t, 3, rec, random);
      ASSERT_TRUE(rmOk) << rmError;
      added.emplace_back(rec, random);
      const int dice = static_cast<int>(rng() % 100);
      if (dice < 10) {
        // A removal near the end of the counted-up key, and one at random.
        const int32_t gone = std::max<int32_t>(1, rec - static_cast<int32_t>(rng() % 5));
        RemoveKey(t, 1, gone, counted(gone * 3));
        answer += std::to_string(rmError) + ";";
        ClearStatus();
        const auto& [other, text] = added[rng() % added.size()];
        RemoveKey(t, 3, other, text);
        answer += std::to_string(rmError) + ";";
        ClearStatus();
      } else if (dice < 40) {
        // Lookups past the end, of one just added, and a step after them.
        int32_t found = -1;
        std::string key = counted(rec * 3 + 1);
        LocateKey(t, 1, found, key);
        answer += std::to_string(rmError) + ":" + std::to_string(found) + ";";
        LocateKey(t, 1, found, counted(rec * 3));
        answer += std::to_string(rmError) + ":" + std::to_string(found) + ";";
        LocateKey(t, 2, found, "RUN");
        StepKeyForward(t, 2, found, key);
        answer += std::to_string(rmError) + ":" + std::to_string(found) + key + ";";
        ClearStatus();
      }
      if (rec % 700 == 0) {
        // The last sixty of the counted-up key go: the leaves at its end
        // borrow and merge, and the next entries go in after them.
        for (int32_t gone = rec; gone > rec - 60; --gone) {
          RemoveKey(t, 1, gone, counted(gone * 3));
          ClearStatus();
        }
      }
      if (rec % 1000 == 0) FlushTable(t);
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk);
    ExpectClean(name);
    index[hints] = FileBytes(name + ".IX");
  }
  UseInsertHints = saved;
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_TRUE(index[0] == index[1]) << "the index files differ";
}

TEST(PageBuffers, DirtyPageEvictedByAnotherTableIsSavedFirst) {
  const bool saved = WriteAppendsBehind;
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "written behind" : "written at once");
    WriteAppendsBehind = behind;
    Engine engine(kEightBuffers);
    TempDir dir;
    CreateTable(dir / "A", 24, 1, MakeKeyDefs({{3, false}}));
    CreateTable(dir / "B", 24, 1, MakeKeyDefs({{3, false}}));
    TableHandle a, b;
    OpenTable(a, dir / "A");
    OpenTable(b, dir / "B");
    // More pages of B than eight buffers hold, even two pages to a buffer.
    for (int i = 0; i < 1000; ++i) InsertKey(b, 1, i, Num(i));
    FlushTable(b);
    InsertKey(a, 1, 1, "AAA");  // one dirty page, not flushed
    ASSERT_TRUE(rmOk);
    // Page 1 of A: zero on disk, or (written behind) not yet in the file,
    // which is made long enough for its frame at the next flush.
    auto pageOne = [&] {
      const std::vector<uint8_t> bytes = FileBytes(dir / "A.IX");
      return bytes.size() > 750 ? bytes[750] : -1;
    };
    EXPECT_EQ(pageOne(), behind ? -1 : 0);
    EXPECT_EQ(Contents(b, 1, true).size(), 1000u);  // reads every page of B
    EXPECT_EQ(pageOne(), behind ? -1 : 1);
    int32_t rec = 0;
    LocateKey(a, 1, rec, "AAA");  // its buffer went to B: found where it was saved
    EXPECT_TRUE(rmOk);
    EXPECT_EQ(rec, 1);
    FlushTable(a);
    ASSERT_TRUE(rmOk);
    EXPECT_EQ(FileBytes(dir / "A.IX").size(), 2 * 750u);
    EXPECT_EQ(pageOne(), 1);
    CloseTable(a);
    CloseTable(b);
  }
  WriteAppendsBehind = saved;
}

// A page saved behind, found there again and changed, and then written at
// once (a test's call routine turns the saving behind off): the older copy
// still waiting behind goes first, so that it cannot land over the newer
// one at the next flush.
TEST(PageBuffers, APageWrittenAtOnceComesAfterItsOlderCopyBehind) {
  Engine engine(kEightBuffers);
  TempDir dir;
  CreateTable(dir / "A", 24, 1, MakeKeyDefs({{3, false}}));
  CreateTable(dir / "B", 24, 1, MakeKeyDefs({{3, false}}));
  TableHandle a, b;
  OpenTable(a, dir / "A");
  OpenTable(b, dir / "B");
  for (int i = 0; i < 1000; ++i) InsertKey(b, 1, i, Num(i));
  FlushTable(b);
  InsertKey(a, 1, 1, "AAA");
  ASSERT_TRUE(rmOk);
  EXPECT_EQ(Contents(b, 1, true).size(), 1000u);  // A's page goes behind
  ASSERT_FALSE(a->indexBehind.Empty());
  {
    platform::dos::FaultInjector routine;  // sees every write: none behind
    InsertKey(a, 1, 2, "AAB");  // the page comes back from behind, changed
    ASSERT_TRUE(rmOk);
    EXPECT_EQ(Contents(b, 1, true).size(), 1000u);  // and is written at once
  }
  FlushTable(a);
  ASSERT_TRUE(rmOk);
  CloseTable(a);
  OpenTable(a, dir / "A");
  ASSERT_TRUE(rmOk);
  for (const char* key : {"AAA", "AAB"}) {
    int32_t rec = 0;
    LocateKey(a, 1, rec, key);
    EXPECT_TRUE(rmOk) << key << " was lost under an older copy of its page";
  }
  CloseTable(a);
  CloseTable(b);
}

TEST(PageBuffers, BuffersOfAClosedTableAreReusedFirst) {
  Engine engine(kEightBuffers);
  TempDir dir;
  for (const char* n : {"A", "B"}) {
    CreateTable(dir / n, 24, 1, MakeKeyDefs({{3, false}}));
    TableHandle t;
    OpenTable(t, dir / n);
    for (int i = 0; i < 1000; ++i) InsertKey(t, 1, i, Num(i));
    CloseTable(t);
  }
  TableHandle a, b;
  OpenTable(a, dir / "A");
  OpenTable(b, dir / "B");
  int32_t rec;
  auto touch = [&](TableHandle t, int n) {
    LocateKey(t, 1, rec, Num(n));
    ASSERT_TRUE(rmOk);
  };
  // B's root and one leaf, then A's root and two leaves: eight buffers hold
  // them all with room to spare, B's the least recently used.
  touch(b, 0);
  touch(a, 0);
  touch(a, 500);
  touch(a, 999);
  int64_t reads = GetPoolStats().reads;
  CloseTable(a);
  // Four more leaves of B go into A's freed buffers, not B's own.
  touch(b, 250);
  touch(b, 500);
  touch(b, 750);
  touch(b, 999);
  EXPECT_EQ(GetPoolStats().reads, reads + 4);
  touch(b, 0);
  EXPECT_EQ(GetPoolStats().reads, reads + 4);
  CloseTable(b);
}

// A reference is good for three further fetches; builds with assertions stop
// at the first use of one that is older, or whose buffer went to another page.
TEST(PageBuffers, StaleReferenceStopsTheProgramInBuildsWithAssertions) {
#ifdef NDEBUG
  GTEST_SKIP() << "references are checked only in builds with assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Engine engine(kEightBuffers);
  TempDir dir;
  CreateTable(dir / "A", 24, 1, MakeKeyDefs({{3, false}}));
  TableHandle t;
  OpenTable(t, dir / "A");
  for (int i = 0; i < 600; ++i) InsertKey(t, 1, i, Num(i));
  FlushTable(t);
  ASSERT_TRUE(rmOk);
  ASSERT_GE(t->sections[1].allocated, 5);
  DropTablePages(*t);
  PageRef first;
  ASSERT_TRUE(FetchPage(*t, 1, 1, first));
  PageRef later;
  for (int32_t p = 2; p <= 4; ++p) ASSERT_TRUE(FetchPage(*t, 1, p, later));
  EXPECT_GT(PageView(first.Bytes(), 3).Count(), 0);
  MarkDirty(first);
  ASSERT_TRUE(FetchPage(*t, 1, 5, later));
  EXPECT_DEATH(first.Bytes(), "after three further pages were fetched");
  EXPECT_DEATH(MarkDirty(first), "after three further pages were fetched");
  FlushTable(t);
  DropTablePages(*t);
  EXPECT_DEATH(later.Bytes(), "after its buffer was given to another page");
  CloseTable(t);
  ASSERT_TRUE(rmOk);
#endif
}

}  // namespace
}  // namespace recordmgr
