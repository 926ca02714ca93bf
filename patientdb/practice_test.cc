// A new practice directory: every table there with its layout, every
// record's checksum and key entries as the key builders make them, the
// field names the catalogue reads, and no existing database overwritten.
#include "patientdb/practice.h"

#include <gtest/gtest.h>

#include <set>

#include "patientdb/keys.h"
#include "patientdb/tables.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "tests/support/console_capture.h"
#include "util/console.h"
#include "util/text.h"

namespace patientdb {
namespace {

using recordmgr::rmOk;

class PracticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordmgr::StopRecordManager();
    recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
  }
  void TearDown() override {
    recordmgr::StopRecordManager();
    platform::dos::RunExitProcedures();
  }
  testsupport::ConsoleCapture console_;
  testing::TempDir dir_;
};

// Reads every record of a table and checks it against the index, as an
// integrity check would; returns the live records.
std::vector<RecordImage> CheckTable(const PatientTableType& type, const std::string& dataDir) {
  std::unique_ptr<FileBlock> block = type.make();
  EXPECT_EQ(TryOpenOrCreate(*block, dataDir + std::string(type.name), type.layout(), false),
            OpenOutcome::kOpened);
  const TableLayout& layout = type.layout();
  EXPECT_EQ(block->TableRecordLength(), layout.recordLength);
  EXPECT_EQ(block->TableKeyCount(), layout.KeyCount());
  std::vector<RecordImage> records;
  const int32_t count = block->LiveRecordCount();
  for (int32_t recNo = 1; recNo <= count; ++recNo) {
    RecordImage image(layout.recordLength);
    block->GetRecord(recNo, image);
    EXPECT_TRUE(rmOk);
    EXPECT_FALSE(block->IsDeleted(image));
    EXPECT_TRUE(RecordChecksumMatches(image)) << type.name << " " << recNo;
    records.push_back(image);
  }
  for (int k = 1; k <= layout.KeyCount(); ++k) {
    EXPECT_EQ(recordmgr::KeyLength(block->Handle(), k), layout.keys[k - 1].length);
    std::multiset<std::pair<int32_t, std::string>> expected, found;
    for (int32_t recNo = 1; recNo <= count; ++recNo) {
      std::string key;
      block->BuildKey(records[recNo - 1], k, key);
      expected.emplace(recNo, key);
    }
    block->RewindKey(k);
    for (;;) {
      int32_t recNo = 0;
      std::string key;
      block->StepKeyForward(k, recNo, key);
      if (!rmOk) break;
      found.emplace(recNo, key);
    }
    EXPECT_EQ(found, expected) << type.name << " key " << k;
  }
  return records;
}

TEST_F(PracticeTest, DemoDirectoryIsCompleteAndConsistent) {
  PracticeSummary summary;
  std::string error;
  ASSERT_TRUE(CreatePracticeDirectory(dir_.Dir(), 25, summary, error)) << error;
  EXPECT_EQ(summary.fields, 115);
  EXPECT_EQ(summary.patients, 25);
  EXPECT_GT(summary.visits, 25);
  EXPECT_EQ(console_.Text(), "");

  std::map<std::string_view, std::vector<RecordImage>> tables;
  for (const PatientTableType& type : PatientTableTypes())
    tables[type.name] = CheckTable(type, dir_.Dir());

  // Fields_2: record r names field r; every offered field has a name of its own.
  const std::set<int> offered = [] {
    std::set<int> ids;
    for (int id = 1; id <= 115; ++id)
      if ((id <= 12) || (id >= 14 && id <= 20) || (id >= 23 && id <= 28) ||
          (id >= 31 && id <= 36) || id == 43 || (id >= 52 && id <= 84) || id == 86 || id == 87 ||
          (id >= 90 && id <= 92))
        ids.insert(id);
    return ids;
  }();
  const auto& fields = tables[kFieldTable];
  ASSERT_EQ(fields.size(), 115u);
  std::set<std::string> names;
  for (size_t r = 0; r < fields.size(); ++r) {
    const FieldDefRecord field = FieldDefRecord::DecodeFrom(fields[r]);
    EXPECT_EQ(field.fieldId, r + 1);
    const std::string name = util::TrimText(field.displayName.View());
    EXPECT_FALSE(name.empty());
    if (offered.count(field.fieldId)) {
      EXPECT_TRUE(names.insert(name).second) << name;
    }
  }
  EXPECT_EQ(util::TrimText(FieldDefRecord::DecodeFrom(fields[0]).displayName.View()),
            "Chart Number");
  EXPECT_EQ(util::TrimText(FieldDefRecord::DecodeFrom(fields[1]).displayName.View()),
            "Social Security #");

  ASSERT_GE(tables[kLabTable].size(), 6u);
  for (int id = 1; id <= 6; ++id)
    EXPECT_EQ(LabDefRecord::DecodeFrom(tables[kLabTable][id - 1]).labId, id);

  // Every chart names a physician and insurer that doctors2 holds, and every
  // visit a patient that Chart__2 holds; visits keep lab ids 1-6 in slots 1-6.
  std::set<std::string> doctorKeys;
  for (const RecordImage& image : tables[kDoctorTable])
    doctorKeys.insert(DoctorRecord::DecodeFrom(image).Key(1));
  std::set<int32_t> patients;
  for (const RecordImage& image : tables[kChartTable]) {
    const ChartRecord chart = ChartRecord::DecodeFrom(image);
    patients.insert(chart.patientId);
    EXPECT_TRUE(doctorKeys.count(DoctorReferenceKey(1, chart.physician1.View())));
    EXPECT_TRUE(doctorKeys.count(DoctorReferenceKey(2, chart.insurer.View())));
    EXPECT_EQ(chart.socialSecurity.View()[0], '9');
  }
  EXPECT_EQ(patients.size(), 25u);
  for (const RecordImage& image : tables[kVisitTable]) {
    const VisitRecord visit = VisitRecord::DecodeFrom(image);
    EXPECT_TRUE(patients.count(visit.patientId));
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(visit.labSlots[slot].labId, slot + 1);
    for (int slot = 6; slot + 1 < visit.slotCount; ++slot)
      EXPECT_LT(visit.labSlots[slot].labId, visit.labSlots[slot + 1].labId);
  }
}

TEST_F(PracticeTest, AnExistingDatabaseIsLeftAlone) {
  PracticeSummary summary;
  std::string error;
  ASSERT_TRUE(CreatePracticeDirectory(dir_.Dir(), 3, summary, error)) << error;
  const auto before = testing::ReadFile(dir_.Dir() + "Chart__2.DAT");
  EXPECT_FALSE(CreatePracticeDirectory(dir_.Dir(), 0, summary, error));
  EXPECT_NE(error.find("Chart__2.DAT"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(dir_.Dir() + "Chart__2.DAT"), before);
}

TEST_F(PracticeTest, EmptyPracticeHasFieldsAndLabsOnly) {
  PracticeSummary summary;
  std::string error;
  ASSERT_TRUE(CreatePracticeDirectory(dir_.Dir(), 0, summary, error)) << error;
  EXPECT_EQ(summary.patients, 0);
  for (const PatientTableType& type : PatientTableTypes()) {
    const auto records = CheckTable(type, dir_.Dir());
    const size_t expected = type.name == kFieldTable ? 115
                            : type.name == kLabTable ? PracticeLabDefinitions().size()
                                                     : 0;
    EXPECT_EQ(records.size(), expected) << type.name;
  }
}

}  // namespace
}  // namespace patientdb
