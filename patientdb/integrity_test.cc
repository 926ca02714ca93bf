// The integrity check and the rebuild of the patient tables: the fixture set
// and a new practice directory are clean; a changed byte, a key entry that
// does not match its record and a table of the wrong layout are found; a
// table left crashed, with its index gone, is rebuilt clean with its own
// keys, the file block's progress hook seeing every record.
#include "patientdb/integrity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "patientdb/practice.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "recordmgr/tablecheck.h"
#include "recordmgr/recordmgr.h"
#include "util/text.h"

namespace patientdb {
namespace {

namespace fs = std::filesystem;

void CopyPatientFixtures(const std::string& dir) {
  for (const PatientTableType& type : PatientTableTypes())
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      const std::string file = util::UpperText(type.name) + ext;
      fs::copy_file(testing::kFixtureDir + file, dir + file);
      fs::permissions(dir + file, fs::perms::owner_read | fs::perms::owner_write);
    }
}

void Poke(const std::string& path, long offset, char byte) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.put(byte);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(IntegrityTest, FixtureSetIsClean) {
  testing::TempDir dir;
  CopyPatientFixtures(dir.Dir());
  EXPECT_EQ(Joined(CheckPatientDirectory(dir.Dir())), "");
}

TEST(IntegrityTest, NewPracticeIsClean) {
  testing::TempDir dir;
  recordmgr::StopRecordManager();
  recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
  PracticeSummary summary;
  std::string error;
  ASSERT_TRUE(CreatePracticeDirectory(dir.Dir(), 30, summary, error)) << error;
  recordmgr::StopRecordManager();
  platform::dos::RunExitProcedures();
  EXPECT_EQ(Joined(CheckPatientDirectory(dir.Dir())), "");
}

TEST(IntegrityTest, FindsBadChecksumsWrongKeysAndWrongLayouts) {
  testing::TempDir dir;
  CopyPatientFixtures(dir.Dir());
  // Chart record 3: a byte of the chart number, which key 3 is built from.
  Poke(dir.Dir() + "CHART__2.DAT", 3 * 512 + 181, '9');
  const auto chart = CheckPatientTable(dir.Dir(), *FindPatientTable("Chart__2"));
  const std::string lines = Joined(chart);
  EXPECT_NE(lines.find("record 3: checksum B918 stored"), std::string::npos) << lines;
  EXPECT_NE(lines.find("key 3: record 3 has no entry 30393032333735372020"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("key 3: entry 3030303233373537202020 for record 3 is not"),
            std::string::npos)
      << lines;
  EXPECT_EQ(chart.size(), 3u) << lines;

  // SimpFlx2 checked as if it were Fields_2.
  fs::rename(dir.Dir() + "FIELDS_2.DAT", dir.Dir() + "OLD.DAT");
  fs::copy_file(dir.Dir() + "SIMPFLX2.DAT", dir.Dir() + "FIELDS_2.DAT");
  const auto fields = CheckPatientTable(dir.Dir(), *FindPatientTable("FIELDS_2"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], "record length 36, the layout has 64");
}

// A chart block that counts the progress calls of a rebuild per key number.
class CountingChartBlock : public ChartBlock {
 public:
  void ProgressHook(int keyNr, int32_t, int32_t, Bytes record) override {
    ++calls[keyNr];
    if (record.size() != 512) ++badRecords;
  }
  std::map<int, int> calls;
  int badRecords = 0;
};

TEST(IntegrityTest, RebuildMakesACrashedTableCleanWithItsOwnKeys) {
  testing::TempDir dir;
  CopyPatientFixtures(dir.Dir());
  Poke(dir.Dir() + "CHART__2.DAT", 20, 1);
  fs::remove(dir.Dir() + "CHART__2.IX");
  recordmgr::StopRecordManager();
  recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);

  CountingChartBlock chart;
  chart.Rebuild(dir.Dir() + "Chart__2", ChartLayout());
  EXPECT_TRUE(recordmgr::rmOk) << recordmgr::rmError;
  // The copy sees every record of the data file, the erased one too; each
  // key its 20 live records.
  EXPECT_EQ(chart.calls[0], 21);
  for (int k = 1; k <= ChartLayout().KeyCount(); ++k) EXPECT_EQ(chart.calls[k], 20) << k;
  EXPECT_EQ(chart.badRecords, 0);

  RebuildPatientTable(dir.Dir(), *FindPatientTable("labvalu2"));
  EXPECT_TRUE(recordmgr::rmOk) << recordmgr::rmError;
  recordmgr::StopRecordManager();
  platform::dos::RunExitProcedures();
  EXPECT_EQ(Joined(CheckPatientDirectory(dir.Dir())), "");
  std::vector<std::string> problems;
  EXPECT_TRUE(recordmgr::CheckTable(dir.Dir() + "Chart__2", problems)) << Joined(problems);
}

}  // namespace
}  // namespace patientdb
