// Fault injection through the DOS call routine: every DOS call of a change,
// a flush and a close fails in turn. The call reports the code of that
// failure, nothing crashes, and the next open finds the table intact (the
// integrity check passes) or reports it damaged (10010).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "platform/dos/fault.h"
#include "recordmgr/test_support.h"

namespace recordmgr {
namespace {
using namespace testing;
namespace dos = platform::dos;

constexpr int kRecordLength = 40;
constexpr uint16_t kInjectedError = dos::kErrGeneralFailure;  // no mapping of its own: 10140

std::string Text(int i) {
  return "K" + std::to_string(100000 + i * 7919 % 99991);
}

// A table of 2000 records with two keys, many more pages than buffers, built once.
class FaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    templateDir_ = std::make_unique<TempDir>();  // shared by the suite's tests
    Engine engine(kEightBuffers, 300);
    std::string name = *templateDir_ / "F";
    CreateTable(name, kRecordLength, 2, MakeKeyDefs({{7, true}, {4, false}}));
    TableHandle t;
    OpenTable(t, name);
    uint8_t rec[kRecordLength] = {};
    for (int i = 1; i <= 2000; ++i) {
      int32_t n;
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, Text(i % 800));
      InsertKey(t, 2, n, std::to_string(1000 + i));
    }
    for (int i = 2001; i <= 2010; ++i) {  // records without key entries, free to erase
      int32_t n;
      InsertRecord(t, n, rec);
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk);
  }
  static void TearDownTestSuite() { templateDir_.reset(); }

  using Step = std::function<bool(TableHandle&)>;  // false: stop, the step failed

  // Runs prepare, then `run` with the nth DOS call failing (0: none); returns
  // the number of DOS calls `run` made.
  int RunOnce(const Step& prepare, const Step& run, int nth, bool shorten,
              const std::string& what) {
    TempDir dir;
    std::string name = CopyTableFiles(*templateDir_ / "F", dir.Path(), "F");
    StartRecordManager(kSingleUser, kEightBuffers, 0);
    TableHandle t;
    OpenTable(t, name);
    EXPECT_TRUE(rmOk);
    EXPECT_TRUE(prepare(t)) << rmError;
    int calls;
    uint16_t failedFunction = 0;
    bool ok;
    {
      dos::FaultInjector faults;
      if (nth > 0) {
        if (shorten)
          faults.ShortenCall(dos::kFnWrite, nth, 2);
        else
          faults.FailCall(dos::FaultInjector::kAnyFunction, nth, kInjectedError);
      }
      ok = run(t);
      calls = shorten ? faults.Count(dos::kFnWrite) : faults.TotalCalls();
      if (nth > 0 && !shorten && nth <= static_cast<int>(faults.Log().size()))
        failedFunction = faults.Log()[nth - 1];
    }
    if (nth > 0 && nth <= calls) {
      if (shorten) {
        // A shortened one-byte write is not short.
        if (!ok) {
          EXPECT_EQ(rmError, kShortWrite) << what;
        }
      } else if (failedFunction == dos::kFnCommit) {
        EXPECT_TRUE(ok) << what << ": a failed commit falls back to closing a duplicate";
      } else {
        EXPECT_FALSE(ok) << what;
        if (rmError != kCloseFailed) {
          EXPECT_EQ(rmError, kDosFailure) << what;
        }
        EXPECT_EQ(rmDosError, kInjectedError) << what;
        EXPECT_EQ(rmDosFunction, failedFunction) << what;
      }
    }
    if (t != nullptr) CloseTable(t);
    StopRecordManager();

    StartRecordManager(kSingleUser, kEightBuffers, 0);
    OpenTable(t, name);
    if (rmOk) {
      CloseTable(t);
      std::vector<std::string> problems;
      EXPECT_TRUE(CheckTable(name, problems)) << what << ::testing::PrintToString(problems);
    } else {
      EXPECT_EQ(rmError, kTableDamaged) << what;
    }
    StopRecordManager();
    return calls;
  }

  void FailEachCall(const char* label, const Step& prepare, const Step& run) {
    for (bool shorten : {false, true}) {
      int calls = RunOnce(prepare, run, 0, shorten, label);
      ASSERT_GT(calls, 0);
      for (int n = 1; n <= calls; ++n) {
        RunOnce(prepare, run, n, shorten,
                std::string(label) + (shorten ? " write shortened " : " call failed ") +
                    std::to_string(n));
        if (HasFatalFailure()) return;
      }
    }
  }

  static Step Nothing() {
    return [](TableHandle&) { return true; };
  }
  static Step InsertKeys(int from, int count) {
    return [=](TableHandle& t) {
      // Neighbouring texts: one leaf overflows again and again.
      for (int i = from; i < from + count; ++i) {
        InsertKey(t, 1, 1 + i % 2000, "K15" + std::to_string(1000 + i));
        if (!rmOk && rmError != kInsertKeyPresent) return false;
      }
      return true;
    };
  }
  static Step RemoveKeys(int count) {
    return [=](TableHandle& t) {
      for (int i = 1; i <= count; ++i) {
        // Neighbouring entries: leaves run short, borrow and merge.
        RemoveKey(t, 2, 0, std::to_string(1500 + i));
        if (!rmOk) return false;
      }
      return true;
    };
  }
  static Step ChangeSome() {
    return [](TableHandle& t) {
      uint8_t rec[kRecordLength] = {};
      int32_t n;
      InsertRecord(t, n, rec);
      EraseRecord(t, 2007);
      return rmOk && InsertKeys(500, 30)(t) && RemoveKeys(30)(t);
    };
  }

  static std::unique_ptr<TempDir> templateDir_;
};
std::unique_ptr<TempDir> FaultTest::templateDir_;

TEST_F(FaultTest, InsertRecord) {
  Step prepare = [](TableHandle& t) {
    EraseRecord(t, 2004);
    EraseRecord(t, 2009);
    return rmOk;
  };
  Step run = [](TableHandle& t) {
    uint8_t rec[kRecordLength] = {};
    for (int i = 0; i < 4; ++i) {  // two from the free chain, two appended
      int32_t n;
      InsertRecord(t, n, rec);
      if (!rmOk) return false;
    }
    return true;
  };
  FailEachCall("InsertRecord", prepare, run);
}

TEST_F(FaultTest, EraseRecord) {
  Step run = [](TableHandle& t) {
    for (int32_t n : {2005, 2006, 2010}) {
      EraseRecord(t, n);
      if (!rmOk) return false;
    }
    return true;
  };
  FailEachCall("EraseRecord", Nothing(), run);
}

TEST_F(FaultTest, InsertKey) {
  FailEachCall("InsertKey", Nothing(), InsertKeys(1000, 40));
}

TEST_F(FaultTest, RemoveKey) {
  FailEachCall("RemoveKey", Nothing(), RemoveKeys(60));
}

TEST_F(FaultTest, FlushTable) {
  Step run = [](TableHandle& t) {
    FlushTable(t);
    return rmOk;
  };
  FailEachCall("FlushTable", ChangeSome(), run);
}

TEST_F(FaultTest, CloseTable) {
  Step run = [](TableHandle& t) {
    CloseTable(t);
    return rmOk;
  };
  FailEachCall("CloseTable", ChangeSome(), run);
}

// A merge whose page release fails has already changed two pages. A later
// flush writes them, but the table stays marked as changing, so the next
// open asks for a rebuild instead of accepting an index with a lost page.
TEST(FailedChange, KeepsTheTableMarkedUntilRebuilt) {
  TempDir dir;
  Engine engine(kEightBuffers, 300);
  std::string name = dir / "M";
  CreateTable(name, 24, 1, MakeKeyDefs({{3, false}}));
  TableHandle t;
  OpenTable(t, name);
  uint8_t rec[24] = {};
  char text[12];
  for (int i = 1; i <= 63; ++i) {  // two leaves of 31 under a root of one
    int32_t n;
    InsertRecord(t, n, rec);
    std::snprintf(text, sizeof text, "%03d", i);
    InsertKey(t, 1, n, text);
  }
  FlushTable(t);
  int32_t extra;
  InsertRecord(t, extra, rec);  // the table is changing again
  {
    dos::FaultInjector faults;
    faults.FailCall(dos::kFnWrite, 1, kInjectedError);  // the release of the merged page
    RemoveKey(t, 1, 0, "001");
    EXPECT_EQ(rmError, kDosFailure);
  }
  FlushTable(t);
  EXPECT_TRUE(rmOk);
  CloseTable(t);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(FileBytes(dir / "M.DAT")[20], 1);
  OpenTable(t, name);
  EXPECT_EQ(rmError, kTableDamaged);
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckTable(name, problems));
  EXPECT_GE(problems.size(), 2u);  // the flag, and the page neither in the tree nor free
}

}  // namespace
}  // namespace recordmgr

namespace recordmgr {
namespace {

// Random damage to the index file: whatever the bytes say, the engine reports
// a code and never reads or writes outside its buffers (the sanitizers watch).
TEST(DamagedFiles, RandomIndexDamageIsReportedNeverFatal) {
  std::mt19937 rng(99);
  const std::string source = std::string(kFixtureDir) + "/ONEKEY";
  const std::set<int16_t> allowed = {0,
                                     kTableDamaged,
                                     kFreeChainCorrupt,
                                     kShortRead,
                                     kKeyNotFound,
                                     kEndOfKey,
                                     kStartOfKey,
                                     kInsertKeyPresent,
                                     kRemoveKeyNotPresent,
                                     kNoKeyAtOrAfter,
                                     kHeaderBadPageSize,
                                     kHeaderBadKeyLength};
  for (int round = 0; round < 150; ++round) {
    TempDir dir;
    std::string name = CopyTableFiles(source, dir.Path(), "D");
    std::vector<uint8_t> ix = FileBytes(name + ".IX");
    for (int flips = 1 + rng() % 12; flips > 0; --flips) {
      size_t at = rng() % ix.size();
      PutBytes(name + ".IX", static_cast<int64_t>(at), {static_cast<uint8_t>(rng())});
    }
    Engine engine(kEightBuffers, 0);
    TableHandle t;
    OpenTable(t, name);
    if (!rmOk) {
      EXPECT_TRUE(allowed.count(rmError)) << rmError;
      continue;
    }
    int32_t rec;
    std::string key;
    for (int op = 0; op < 60; ++op) {
      std::string text(rng() % 16, static_cast<char>('A' + rng() % 26));
      switch (rng() % 5) {
        case 0:
          LocateKey(t, 1, rec, text);
          break;
        case 1:
          key = text;
          LocateKeyAtOrAfter(t, 1, rec, key);
          break;
        case 2:
          StepKeyForward(t, 1, rec, key);
          break;
        case 3:
          InsertKey(t, 1, 1 + rng() % 300, text);
          break;
        default:
          RemoveKey(t, 1, 1 + rng() % 300, text);
          break;
      }
      EXPECT_TRUE(allowed.count(rmError)) << rmError;
    }
    RewindKey(t, 1);
    for (int steps = 0; steps < 1000; ++steps) {
      StepKeyBackward(t, 1, rec, key);
      if (!rmOk) break;
    }
    CloseTable(t);
    if (t != nullptr) StopRecordManager();
  }
}

}  // namespace
}  // namespace recordmgr

namespace recordmgr {
namespace {

// Random damage to the data header and the free-chain links.
TEST(DamagedFiles, RandomDataDamageIsReportedNeverFatal) {
  std::mt19937 rng(4242);
  const std::string source = std::string(kFixtureDir) + "/ONEKEY";
  const std::set<int16_t> allowed = {
      0,           kTableDamaged,      kFreeChainCorrupt,  kShortRead, kHeaderTooManyKeys,
      kDosFailure, kHeaderBadPageSize, kHeaderBadKeyLength};
  for (int round = 0; round < 100; ++round) {
    TempDir dir;
    std::string name = CopyTableFiles(source, dir.Path(), "D");
    for (int flips = 1 + rng() % 4; flips > 0; --flips) {
      // The header, or the link of a record on the free chain (23, 291, 283).
      const int64_t places[] = {0, 23 * 64, 291 * 64, 283 * 64};
      int64_t at = places[rng() % 4] + static_cast<int64_t>(rng() % 21);
      if (at >= 12 && at < 16) continue;  // a huge record length only makes the test slow
      PutBytes(name + ".DAT", at, {static_cast<uint8_t>(rng())});
    }
    Engine engine(kEightBuffers, 0);
    TableHandle t;
    OpenTable(t, name);
    if (!rmOk) {
      EXPECT_TRUE(allowed.count(rmError)) << rmError;
      continue;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(TableRecordLength(t)));
    for (int op = 0; op < 20; ++op) {
      int32_t n = 0;
      if (rng() % 3 == 0) {
        EraseRecord(t, 1 + rng() % 300);
      } else {
        InsertRecord(t, n, rec.data());
      }
      EXPECT_TRUE(allowed.count(rmError)) << rmError;
    }
    CloseTable(t);
  }
}

}  // namespace
}  // namespace recordmgr
