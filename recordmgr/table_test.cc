// Tables and records: start-up and the pool, create and open with their
// failures, the data file layout, the record free chain, the name syntax,
// damaged headers, the unclean close and the exit chain.
#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "recordmgr/internal.h"
#include "recordmgr/test_support.h"

namespace recordmgr {
namespace {
using namespace testing;

TEST(Status, ClassesOfCodes) {
  struct Case {
    int16_t code;
    uint8_t cls;
  } cases[] = {{0, 0},     {9900, 1},  {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1},
               {10410, 1}, {10110, 2}, {10305, 2}, {10330, 2}, {10332, 2}, {10335, 2},
               {10355, 2}, {10397, 2}, {10399, 2}, {10001, 3}, {10004, 3}, {10009, 3},
               {10010, 4}, {9904, 4},  {10140, 4}, {10300, 4}, {9901, 4},  {10000, 4}};
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(ErrorClassOf(c.code)), c.cls) << c.code;
  rmOk = false;
  rmError = 10250;
  rmDosError = 5;
  rmDosFunction = platform::dos::kFnRead;
  EXPECT_EQ(ErrorClassOf(), ErrorClass::kSoft);
  ClearStatus();
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(rmError, 0);
  EXPECT_EQ(rmDosError, 0);
  EXPECT_EQ(rmDosFunction, 0);
}

TEST(Start, PoolSizesAndFailures) {
  TempDir dir;
  CreateTable(dir / "X", 21, 0, {});
  EXPECT_EQ(rmError, kNotStarted);
  struct Case {
    int32_t reserve;
    uint16_t ems;
    int32_t result;
    int16_t error;
  } cases[] = {
      {kEightBuffers, 0, 8, 0},
      {0, 0, kMaxPageBuffers, 0},
      {kEightBuffers, 300, 300 << 16, 0},
      {kHostHeapBytes - 50000, 300, (300 << 16) + 13, 0},
      {kHostHeapBytes, 0, 0, kTooFewBuffers},
      {kHostHeapBytes, 7, 0, kTooFewBuffers},
  };
  for (const Case& c : cases) {
    int32_t got = StartRecordManager(kSingleUser, c.reserve, c.ems);
    EXPECT_EQ(got, c.result) << c.reserve << " " << c.ems;
    EXPECT_EQ(rmError, c.error);
    if (rmOk) {
      StartRecordManager(kSingleUser, 0, 0);
      EXPECT_EQ(rmError, kStartedTwice);
    }
    StopRecordManager();
  }
  // The patient database's reserve: the free heap less 50000 bytes.
  int32_t got = StartRecordManager(kSingleUser, FreeHeapBytes() - 50000, 300);
  EXPECT_EQ(got, (300 << 16) + 13);  // 50000 bytes less 300 nodes: 13 heap buffers
  StopRecordManager();
  StartRecordManager(kMachineNameStation, 0, 0);
  EXPECT_EQ(rmError, kNetSetupFailed);
}

class TableTest : public ::testing::Test {
 protected:
  Engine engine_{kEightBuffers, 0};
  TempDir dir_;
};

TEST_F(TableTest, NewTableWithoutKeysIsOneSlot) {
  std::string name = dir_ / "T";
  CreateTable(name, 21, 0, {});
  ASSERT_TRUE(rmOk);
  std::vector<uint8_t> dat = FileBytes(dir_ / "T.DAT");
  std::vector<uint8_t> want = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0,
                               0,    21,   0,    0,    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(dat, want);
  EXPECT_FALSE(fs::exists(dir_ / "T.IX"));
  EXPECT_FALSE(fs::exists(dir_ / "T.DIA"));
  TableHandle t;
  OpenTable(t, name);
  ASSERT_TRUE(rmOk);
  uint8_t rec[21] = {0, 0, 0, 0, 'x'};
  int32_t n = 0;
  InsertRecord(t, n, rec);
  EXPECT_EQ(n, 1);
  // The new record is gathered until the close writes it.
  EXPECT_EQ(FileBytes(dir_ / "T.DAT").size(), 21u);
  EXPECT_EQ(FileBytes(dir_ / "T.DAT")[20], 1);  // changes in progress
  CloseTable(t);
  EXPECT_EQ(FileBytes(dir_ / "T.DAT").size(), 42u);
  EXPECT_TRUE(rmOk);
  EXPECT_EQ(t, nullptr);
  dat = FileBytes(dir_ / "T.DAT");
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(LoadInt32(&dat[8]), 1);  // allocated
  EXPECT_EQ(dat[25], 'x');
}

TEST_F(TableTest, CreateFailures) {
  std::string name = dir_ / "C";
  // A file of the name is there before: 10020 and 10050 touch no file.
  CreateTable(name, 64, 1, MakeKeyDefs({{8, false}}));
  std::vector<uint8_t> before = FileBytes(dir_ / "C.DAT");
  CreateTable(name, 20, 0, {});
  EXPECT_EQ(rmError, kRecordLengthTooSmall);
  CreateTable(name, 20, 11, {});
  EXPECT_EQ(rmError, kTooManyKeys);  // the last code found
  CreateTable(name, 64, 11, {});
  EXPECT_EQ(rmError, kTooManyKeys);
  EXPECT_EQ(FileBytes(dir_ / "C.DAT"), before);
  EXPECT_TRUE(fs::exists(dir_ / "C.IX"));
  // 10055 removes what it created.
  CreateTable(name, 64, 2, MakeKeyDefs({{8, false}, {43, false}}));
  EXPECT_EQ(rmError, kBadKeyLength);
  EXPECT_FALSE(fs::exists(dir_ / "C.DAT"));
  EXPECT_FALSE(fs::exists(dir_ / "C.IX"));
  CreateTable(name, 64, 1, MakeKeyDefs({{0, false}}));
  EXPECT_EQ(rmError, kBadKeyLength);
  CreateTable(dir_ / "nodir/X", 64, 0, {});
  EXPECT_EQ(rmError, kDosPathNotFound);
  EXPECT_EQ(rmDosFunction, platform::dos::kFnCreate);
  EXPECT_EQ(rmDosError, 3);
}

TEST_F(TableTest, FreeChainIsLastErasedFirstReused) {
  std::string name = dir_ / "F";
  CreateTable(name, 32, 0, {});
  TableHandle t;
  OpenTable(t, name);
  uint8_t rec[32] = {};
  for (int i = 0; i < 6; ++i) {
    int32_t n;
    InsertRecord(t, n, rec);
  }
  EraseRecord(t, 3);
  EraseRecord(t, 5);
  EXPECT_EQ(LiveRecordCount(t), 4);
  int32_t n = 0;
  InsertRecord(t, n, rec);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(LiveRecordCount(t), 5);
  InsertRecord(t, n, rec);
  EXPECT_EQ(n, 3);
  InsertRecord(t, n, rec);
  EXPECT_EQ(n, 7);
  EraseRecord(t, 0);
  EXPECT_EQ(rmError, kEraseRecordZero);
  WriteRecord(t, 0, rec);
  EXPECT_EQ(rmError, kWriteRecordZero);
  ReadRecord(t, 99, rec);
  EXPECT_EQ(rmError, kShortRead);
  CloseTable(t);
}

// A header that names more records or pages than its file holds, or a free
// count its free head contradicts, is damage: the open refuses the table
// and touches no file (a writer would otherwise fill the gap with zeros).
TEST_F(TableTest, HeadersAreHeldToTheirFilesSizes) {
  struct Case {
    const char* what;
    const char* file;
    int64_t offset;
    int32_t value;
  } cases[] = {
      {"records beyond the data file", "B.DAT", 8, 200000},
      {"one record more than the file", "B.DAT", 8, 5},
      {"free records but no free head", "B.DAT", 4, 1},
      {"pages beyond the index file", "B.IX", 8, 3},
      {"free pages but no free head", "B.IX", 4, 1},
  };
  for (const Case& c : cases) {
    std::string name = dir_ / "B";
    CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
    TableHandle t;
    OpenTable(t, name);
    uint8_t rec[32] = {};
    for (int i = 0; i < 4; ++i) {
      int32_t n;
      rec[4] = static_cast<uint8_t>('a' + i);
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, std::string(1, static_cast<char>('a' + i)));
    }
    CloseTable(t);
    ASSERT_TRUE(rmOk) << c.what;
    PutBytes(dir_ / c.file, c.offset, Int32Bytes(c.value));
    const std::vector<uint8_t> data = FileBytes(dir_ / "B.DAT");
    const std::vector<uint8_t> index = FileBytes(dir_ / "B.IX");
    OpenTable(t, name);
    EXPECT_EQ(rmError, kTableDamaged) << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_EQ(FileBytes(dir_ / "B.DAT"), data) << c.what;
    EXPECT_EQ(FileBytes(dir_ / "B.IX"), index) << c.what;
  }
}

// A free chain that cannot be right stops InsertRecord before any record is
// written; a head or count the header alone shows wrong stops the open.
TEST_F(TableTest, CorruptFreeChainIsRefused) {
  struct Case {
    const char* what;
    int32_t head;
    int32_t count;
    int32_t link;  // stored in record 2
    bool refusedAtOpen;
  } cases[] = {
      {"head beyond allocated", 9, 1, -1, true},
      {"head negative", -5, 1, -1, true},
      {"link zero", 2, 1, 0, false},
      {"link below -1", 2, 1, -7, false},
      {"link beyond allocated", 2, 1, 9, false},
      {"chain longer than its count", 2, 0, -1, true},
  };
  for (const Case& c : cases) {
    std::string name = dir_ / "B";
    CreateTable(name, 32, 0, {});
    TableHandle t;
    OpenTable(t, name);
    uint8_t rec[32] = {};
    for (int i = 0; i < 4; ++i) {
      int32_t n;
      InsertRecord(t, n, rec);
    }
    CloseTable(t);
    PutBytes(dir_ / "B.DAT", 0, Int32Bytes(c.head));
    PutBytes(dir_ / "B.DAT", 4, Int32Bytes(c.count));
    PutBytes(dir_ / "B.DAT", 2 * 32, Int32Bytes(c.link));
    std::vector<uint8_t> before = FileBytes(dir_ / "B.DAT");
    OpenTable(t, name);
    if (c.refusedAtOpen) {
      EXPECT_EQ(rmError, kTableDamaged) << c.what;
      EXPECT_EQ(FileBytes(dir_ / "B.DAT"), before) << c.what;
      continue;
    }
    ASSERT_TRUE(rmOk) << c.what;
    int32_t n = 0;
    rec[10] = 0x55;
    InsertRecord(t, n, rec);
    EXPECT_EQ(rmError, kFreeChainCorrupt) << c.what;
    std::vector<uint8_t> after = FileBytes(dir_ / "B.DAT");
    after[20] = before[20];
    EXPECT_EQ(after, before) << c.what;
    CloseTable(t);
  }
}

TEST_F(TableTest, ChangedTableLeftWithoutCloseIsDamaged) {
  std::string name = dir_ / "U";
  CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
  TableHandle t;
  OpenTable(t, name);
  uint8_t rec[32] = {};
  int32_t n;
  InsertRecord(t, n, rec);
  InsertKey(t, 1, n, "AB");
  // What a crash leaves: the files as they are now.
  fs::create_directory(dir_ / "crash");
  CopyTableFiles(dir_ / "U", dir_ / "crash", "U");
  TableHandle u;
  OpenTable(u, dir_ / "crash/U");
  EXPECT_EQ(rmError, kTableDamaged);
  EXPECT_EQ(u, nullptr);
  FlushTable(t);
  CopyTableFiles(dir_ / "U", dir_ / "crash", "U");
  OpenTable(u, dir_ / "crash/U");
  EXPECT_TRUE(rmOk);
  CloseTable(u);
  CloseTable(t);
}

TEST_F(TableTest, NameSyntax) {
  struct Case {
    const char* name;
    const char* data;
    const char* index;
    const char* dialog;
  } cases[] = {
      {"PATIENT;PATIDX", "PATIENT.DAT", "PATIDX.IX", "PATIENT.DIA"},
      {"A B.X", "AB.DAT", "AB.IX", "AB.DIA"},
      {"D;I;SAVE", "D.DAT", "I.IX", "D.DIA"},
      {"C:\\DATA.V1\\CHART__2", "C:\\DATA.V1\\CHART__2.DAT", "C:\\DATA.V1\\CHART__2.IX",
       "C:\\DATA.V1\\CHART__2.DIA"},
      {"/srv/data.v1/chart.old", "/srv/data.v1/chart.DAT", "/srv/data.v1/chart.IX",
       "/srv/data.v1/chart.DIA"},
  };
  for (const Case& c : cases) {
    TableNames n = DeriveTableNames(c.name);
    EXPECT_EQ(n.data, c.data);
    EXPECT_EQ(n.index, c.index);
    EXPECT_EQ(n.dialog, c.dialog);
  }
  // DOS names are cut to 64 characters; host paths are not.
  std::string longDos = "C:\\" + std::string(70, 'A');
  EXPECT_EQ(DeriveTableNames(longDos).data.size(), 64u);
  std::string longHost = dir_ / std::string(70, 'a');
  EXPECT_EQ(DeriveTableNames(longHost).data, longHost + ".DAT");

  std::string d = dir_ / "PATIENT", i = dir_ / "PATIDX";
  CreateTable(d + ";" + i, 32, 1, MakeKeyDefs({{4, false}}));
  ASSERT_TRUE(rmOk);
  EXPECT_TRUE(fs::exists(d + ".DAT"));
  EXPECT_TRUE(fs::exists(i + ".IX"));
  TableHandle t;
  OpenTable(t, d + ";" + i);
  ASSERT_TRUE(rmOk);
  EXPECT_EQ(TableDataPath(t), d + ".DAT");
  CloseTable(t);
  OpenTable(t, d);  // no PATIENT.IX
  EXPECT_EQ(rmError, kTableDamaged);
  EraseTableFiles(d + ";" + i);
  EXPECT_TRUE(rmOk);
  EXPECT_FALSE(fs::exists(d + ".DAT"));
  EXPECT_FALSE(fs::exists(i + ".IX"));
  EraseTableFiles(d);
  EXPECT_EQ(rmError, kDosFileNotFound);
  OpenTable(t, d);
  EXPECT_EQ(rmError, kDosFileNotFound);
  EXPECT_EQ(ErrorClassOf(), ErrorClass::kSoft);
}

// Headers with impossible figures are refused at open with the damage codes.
TEST_F(TableTest, ImpossibleHeadersAreRefused) {
  struct Case {
    const char* what;
    bool index;  // patch the key header, else the data header
    int offset;
    int32_t value;
    int16_t code;
  } cases[] = {
      {"eleven keys", false, 16, 11, kHeaderTooManyKeys},
      {"record length below 21", false, 12, 20, kTableDamaged},
      {"record length above the file", false, 12, 2013265920, kTableDamaged},
      {"negative allocated count", false, 8, -1, kTableDamaged},
      {"free count above allocated", false, 4, 5, kTableDamaged},
      {"page size not 6 + 62n", true, 12, 1000, kHeaderBadPageSize},
      {"page size the lowest integer", true, 12, INT32_MIN, kHeaderBadPageSize},
      {"key length 43", true, 12, 6 + 62 * 52, kHeaderBadKeyLength},
      {"key length 0", true, 12, 6 + 62 * 9, kHeaderBadKeyLength},
      {"root beyond allocated", true, 16, 7, kTableDamaged},
      {"negative entry count", true, 22, -3, kTableDamaged},
  };
  for (const Case& c : cases) {
    std::string name = dir_ / "H";
    CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
    PutBytes(dir_ / (c.index ? "H.IX" : "H.DAT"), c.offset, Int32Bytes(c.value));
    TableHandle t;
    OpenTable(t, name, true, false, false, false);
    EXPECT_EQ(rmError, c.code) << c.what;
    EXPECT_EQ(t, nullptr);
    std::vector<std::string> problems;
    EXPECT_FALSE(CheckTable(name, problems)) << c.what;
  }
}

// The check computes the index size the headers need without overflowing,
// whatever page count they name.
TEST_F(TableTest, CheckReportsAPageCountTheIndexCannotHold) {
  std::string name = dir_ / "A";
  CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
  PutBytes(dir_ / "A.IX", 8, Int32Bytes(INT32_MAX));
  std::vector<std::string> problems;
  EXPECT_FALSE(CheckTable(name, problems));
  bool sized = false;
  for (const std::string& p : problems) sized = sized || p.find("the headers need") != p.npos;
  EXPECT_TRUE(sized);
}

// Pages with impossible contents are reported as damage, never trusted.
TEST_F(TableTest, DamagedPagesAreReportedNotFollowed) {
  struct Case {
    const char* what;
    int offset;  // inside the root page
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"item count 63", 0, {63, 0}},
      {"item count 0", 0, {0, 0}},
      {"text longer than the key", 6 + 8, {9}},
      {"child beyond allocated", 2, {50, 0, 0, 0}},
      {"child of itself", 2, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string name = dir_ / "P";
    CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
    TableHandle t;
    OpenTable(t, name);
    uint8_t rec[32] = {};
    for (int i = 1; i <= 40; ++i) {
      int32_t n;
      InsertRecord(t, n, rec);
      InsertKey(t, 1, n, std::to_string(1000 + i));
    }
    CloseTable(t);
    int32_t frame = PageSizeFor(4);
    PutBytes(dir_ / "P.IX", frame + c.offset, c.bytes);
    OpenTable(t, name);
    ASSERT_TRUE(rmOk);
    int32_t r;
    LocateKey(t, 1, r, "1020");
    EXPECT_EQ(rmError, kTableDamaged) << c.what;
    InsertKey(t, 1, 1, "0000");
    EXPECT_EQ(rmError, kTableDamaged) << c.what;
    RemoveKey(t, 1, 1, "1001");
    EXPECT_EQ(rmError, kTableDamaged) << c.what;
    std::string key;
    RewindKey(t, 1);
    StepKeyForward(t, 1, r, key);
    EXPECT_EQ(rmError, kTableDamaged) << c.what;
    CloseTable(t);
    std::vector<std::string> problems;
    EXPECT_FALSE(CheckTable(name, problems)) << c.what;
  }
}

TEST_F(TableTest, HandlesThatAreNotOpenTables) {
  TableHandle t = nullptr;
  ReadRecord(t, 1, nullptr);
  EXPECT_EQ(rmError, kInvalidHandle);
  CloseTable(t);
  EXPECT_EQ(rmError, kNotAnOpenTable);
  std::string name = dir_ / "H";
  CreateTable(name, 32, 0, {});
  OpenTable(t, name);
  TableHandle stale = t;
  CloseTable(t);
  EXPECT_EQ(LiveRecordCount(stale), 0);
  EXPECT_EQ(rmError, kInvalidHandle);
  CloseTable(stale);
  EXPECT_EQ(rmError, kNotAnOpenTable);
}

TEST_F(TableTest, ReadOnlyTableReportsDosFailuresForRetry) {
  std::string name = dir_ / "R";
  CreateTable(name, 32, 0, {});
  TableHandle t;
  OpenTable(t, name, true, false, false, false);
  uint8_t rec[32] = {};
  int32_t n;
  InsertRecord(t, n, rec);  // the write of byte 20 is refused
  EXPECT_EQ(rmError, kSharedDosFailure);
  EXPECT_EQ(ErrorClassOf(), ErrorClass::kBusy);
  CloseTable(t);
  EXPECT_TRUE(rmOk);
}

// DOS errors become the record manager's codes, with the first failing
// function and its error kept beside them.
TEST_F(TableTest, DosErrorsMapToCodes) {
  namespace dos = platform::dos;
  std::string name = dir_ / "M";
  CreateTable(name, 32, 0, {});
  struct Case {
    uint16_t function;
    uint16_t error;
    bool critical;
    int16_t code;
  } cases[] = {
      {dos::kFnOpen, 2, false, kDosFileNotFound}, {dos::kFnOpen, 3, false, kDosFileNotFound},
      {dos::kFnOpen, 4, false, kDosTooManyFiles}, {dos::kFnOpen, 12, false, kDosInvalidAccess},
      {dos::kFnOpen, 5, false, kDosFailure},      {dos::kFnRead, 6, false, kDosInvalidHandle},
      {dos::kFnRead, 21, true, kCriticalError},   {dos::kFnRead, 32, true, kDosFailure},
      {dos::kFnRead, 5, false, kDosFailure},
  };
  for (const Case& c : cases) {
    TableHandle t;
    {
      dos::FaultInjector faults;
      // The first open is that of the dialog file, which may be missing.
      faults.FailCall(c.function, c.function == dos::kFnOpen ? 2 : 1, c.error, c.critical);
      OpenTable(t, name);
    }
    EXPECT_EQ(rmError, c.code) << std::hex << c.function << " " << std::dec << c.error;
    EXPECT_EQ(rmDosError, c.error);
    EXPECT_EQ(rmDosFunction >> 8, c.function >> 8);
    EXPECT_EQ(t, nullptr);
  }
  TableHandle t;
  OpenTable(t, name);
  uint8_t rec[32] = {};
  {
    // Each record written as it is stored, as in journal mode.
    const bool gather = GatherAppends;
    GatherAppends = false;
    dos::FaultInjector faults;
    faults.ShortenCall(dos::kFnRead, 1, 10);
    faults.ShortenCall(dos::kFnWrite, 2, 10);  // the record, after byte 20
    int32_t n = 0;
    InsertRecord(t, n, rec);
    EXPECT_EQ(rmError, kShortWrite);
    EXPECT_EQ(rmDosError, 0);
    InsertRecord(t, n, rec);
    EXPECT_EQ(n, 1);  // the failed append took no number
    ReadRecord(t, 1, rec);
    EXPECT_EQ(rmError, kShortRead);
    GatherAppends = gather;
  }
  CloseTable(t);
  EXPECT_TRUE(rmOk);
}

TEST(ExitChain, ClosesOpenTables) {
  TempDir dir;
  StartRecordManager(kSingleUser, kEightBuffers, 0);
  std::string name = dir / "E";
  CreateTable(name, 32, 1, MakeKeyDefs({{4, false}}));
  TableHandle t;
  OpenTable(t, name);
  uint8_t rec[32] = {};
  int32_t n;
  InsertRecord(t, n, rec);
  InsertKey(t, 1, n, "AB");
  EXPECT_EQ(FileBytes(dir / "E.DAT")[20], 1);
  platform::dos::RunExitProcedures();
  EXPECT_EQ(FileBytes(dir / "E.DAT")[20], 0);
  std::vector<std::string> problems;
  EXPECT_TRUE(CheckTable(name, problems)) << ::testing::PrintToString(problems);
  StopRecordManager();
}

}  // namespace
}  // namespace recordmgr
