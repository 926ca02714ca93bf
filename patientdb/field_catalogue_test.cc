// The field catalogue: the list built from the field and lab definitions,
// the tables beside it and the lookup from a list index to a location, over
// a scripted source and over real tables.
#include "patientdb/field_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "patientdb/tables.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "tests/support/console_capture.h"
#include "util/console.h"

namespace patientdb {

void PrintTo(const FieldLocation& l, std::ostream* os) {
  *os << "{kind " << static_cast<int>(l.kind) << ", fixed id " << l.fixedId << ", entry " << l.entry
      << ", part " << static_cast<int>(l.part) << ", lab " << l.labId << "}";
}

namespace {

namespace fs = std::filesystem;
using recordmgr::rmError;
using recordmgr::rmOk;

FieldDefRecord FieldDef(int id, std::string_view name, int32_t reserved = 0) {
  FieldDefRecord r;
  r.reserved = reserved;
  r.keySource.Set(name);
  r.displayName.Set(name);
  r.fieldId = static_cast<uint16_t>(id);
  return r;
}

LabDefRecord LabDef(int32_t id, std::string_view name) {
  LabDefRecord r;
  r.name.Set(name);
  r.labId = id;
  return r;
}

// Fields_2 records by number (a number not held fails to read) and the lab
// definitions in walk order; every call is logged.
class ScriptedSource : public CatalogueSource {
 public:
  std::map<int32_t, FieldDefRecord> fields;
  std::vector<LabDefRecord> labs;
  std::vector<std::string> log;
  std::vector<int32_t> reads;
  int labsHanded = 0;

  void OpenFields() override { log.push_back("open"); }
  void CloseFields() override { log.push_back("close"); }
  bool ReadFieldRecord(int32_t recNo, FieldDefRecord& record) override {
    reads.push_back(recNo);
    const auto it = fields.find(recNo);
    if (it == fields.end()) return false;
    record = it->second;
    return true;
  }
  void Begin() override { log.push_back("begin"); }
  void Finish() override { log.push_back("finish"); }
  void WalkLabs(const std::function<bool(const LabDefRecord&)>& take) override {
    log.push_back("labs");
    for (const LabDefRecord& lab : labs) {
      ++labsHanded;
      if (!take(lab)) break;
    }
  }
};

// The 64 procedure and diagnosis names, in list order.
std::vector<std::string> VisitEntryNames() {
  std::vector<std::string> names;
  for (int n = 1; n <= 14; ++n) {
    names.push_back("Procedure Code " + std::to_string(n));
    names.push_back("Procedure Desc " + std::to_string(n));
    names.push_back("Procedure Cost " + std::to_string(n));
  }
  for (int n = 1; n <= 11; ++n) {
    names.push_back("Diagnosis Code " + std::to_string(n));
    names.push_back("Diagnosis Desc " + std::to_string(n));
  }
  return names;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FieldCatalogueTest, AnEmptyFieldTableGivesTheVisitEntriesAndTheLabs) {
  ScriptedSource source;
  source.labs = {LabDef(1, "PSA"), LabDef(2, " Creatinine "), LabDef(70000, "Wide id")};
  FieldCatalogue catalogue;
  const DataFieldList list(source, catalogue);

  EXPECT_EQ(list.Names(), Concat(Concat({"* Blank Field *"}, VisitEntryNames()),
                                 {"PSA", "Creatinine", "Wide id"}));
  EXPECT_EQ(catalogue.fixedCount, 0);
  EXPECT_EQ(catalogue.firstProcedure, 1);
  EXPECT_EQ(catalogue.lastProcedure, 42);
  EXPECT_EQ(catalogue.firstDiagnosis, 43);
  EXPECT_EQ(catalogue.lastDiagnosis, 64);
  EXPECT_EQ(catalogue.firstLab, 65);
  EXPECT_EQ(catalogue.labCount, 3);
  EXPECT_EQ(catalogue.labIds[1], 1);
  EXPECT_EQ(catalogue.labIds[2], 2);
  EXPECT_EQ(catalogue.labIds[3], 70000 - 65536);  // the low 16 bits

  // Every record number is tried; Fields_2 is closed before the endpoint's
  // run that walks the labs.
  std::vector<int32_t> all;
  for (int32_t r = 1; r <= 115; ++r) all.push_back(r);
  EXPECT_EQ(source.reads, all);
  EXPECT_EQ(source.log, (std::vector<std::string>{"open", "close", "begin", "labs", "finish"}));
}

// Record numbers and ids deliberately out of step: the list follows the ids.
ScriptedSource MixedFieldTable() {
  ScriptedSource source;
  source.fields = {
      {1, FieldDef(2, "  Social Security  ")},
      {2, FieldDef(1, "Chart Number")},
      {3, FieldDef(13, "Thirteen")},  // not offered
      {4, FieldDef(28, "Field 28")},
      {5, FieldDef(35, "Field 35")},            // same chart field as 28
      {6, FieldDef(28, "Erased", 0x00000007)},  // erased: ignored
      {7, FieldDef(200, "Out of range")},
      {8, FieldDef(0, "Zero")},
      {9, FieldDef(90, "Old name")},
      {10, FieldDef(90, "\tNew name ")},  // a later record wins
      {12, FieldDef(116, "Past the end")},
      {40, FieldDef(115, "Not offered")},
      {115, FieldDef(92, "Last")},
      {116, FieldDef(3, "Never read")},
  };
  source.labs = {LabDef(1, "PSA"), LabDef(9, "Free PSA")};
  return source;
}

TEST(FieldCatalogueTest, FixedEntriesFollowTheOfferedIdsInIdOrder) {
  ScriptedSource source = MixedFieldTable();
  FieldCatalogue catalogue;
  const DataFieldList list(source, catalogue);

  EXPECT_EQ(list.Names(), Concat(Concat({"* Blank Field *", "Chart Number", "Social Security",
                                         "Field 28", "Field 35", "New name", "Last"},
                                        VisitEntryNames()),
                                 {"PSA", "Free PSA"}));
  ASSERT_EQ(catalogue.fixedCount, 6);
  EXPECT_EQ(std::vector<int>(catalogue.fixedIds.begin() + 1, catalogue.fixedIds.begin() + 7),
            (std::vector<int>{1, 2, 28, 35, 90, 92}));
  EXPECT_EQ(catalogue.fixedIds[7], 0);
  EXPECT_EQ(catalogue.firstProcedure, 7);
  EXPECT_EQ(catalogue.lastProcedure, 48);
  EXPECT_EQ(catalogue.firstDiagnosis, 49);
  EXPECT_EQ(catalogue.lastDiagnosis, 70);
  EXPECT_EQ(catalogue.firstLab, 71);
  EXPECT_EQ(source.reads.back(), 115);
}

TEST(FieldCatalogueTest, LookupByRanges) {
  ScriptedSource source = MixedFieldTable();
  FieldCatalogue catalogue;
  const DataFieldList list(source, catalogue);
  using L = FieldLocation;
  const struct {
    int index;
    FieldLocation location;
    int usedId;
  } cases[] = {
      {-1, L{}, 0},
      {0, L{}, 0},
      {1, L::Fixed(1), 1},
      {3, L::Fixed(28), 28},
      {4, L::Fixed(35), 35},
      {6, L::Fixed(92), 92},
      {7, L::Procedure(1, EntryPart::kCode), 39},
      {8, L::Procedure(1, EntryPart::kDescription), 39},
      {9, L::Procedure(1, EntryPart::kCost), 39},
      {46, L::Procedure(14, EntryPart::kCode), 39},
      {48, L::Procedure(14, EntryPart::kCost), 39},
      {49, L::Diagnosis(1, EntryPart::kCode), 39},
      {50, L::Diagnosis(1, EntryPart::kDescription), 39},
      {70, L::Diagnosis(11, EntryPart::kDescription), 39},
      {71, L::Lab(1), 39},
      {72, L::Lab(9), 39},
      {73, L{}, 39},  // past the labs
      {480, L{}, 39},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue.Locate(c.index), c.location) << c.index;
    EXPECT_EQ(catalogue.UsedId(c.index), c.usedId) << c.index;
  }
  // Every name of the list has a location except the blank field.
  for (int a = 1; a < list.Count(); ++a) EXPECT_NE(catalogue.Locate(a).kind, L::Kind::kNone) << a;
}

TEST(FieldCatalogueTest, OnlyTheFirst300LabsAreOffered) {
  ScriptedSource source;
  for (int i = 1; i <= 305; ++i) source.labs.push_back(LabDef(i, "Lab " + std::to_string(i)));
  FieldCatalogue catalogue;
  const DataFieldList list(source, catalogue);
  EXPECT_EQ(catalogue.labCount, 300);
  EXPECT_EQ(source.labsHanded, 300);
  EXPECT_EQ(list.Count(), 1 + 42 + 22 + 300);
  EXPECT_EQ(list.At(list.Count() - 1), "Lab 300");
  EXPECT_EQ(catalogue.Locate(catalogue.firstLab + 299), FieldLocation::Lab(300));
  EXPECT_EQ(catalogue.Locate(catalogue.firstLab + 300).kind, FieldLocation::Kind::kNone);

  // A rebuild over the same tables starts from nothing.
  ScriptedSource smaller = MixedFieldTable();
  const DataFieldList rebuilt(smaller, catalogue);
  EXPECT_EQ(catalogue.labCount, 2);
  EXPECT_EQ(catalogue.labIds[3], 0);
  EXPECT_EQ(catalogue.fixedCount, 6);
}

TEST(FieldCatalogueTest, OfferedIds) {
  std::vector<int> offered;
  for (int id = -1; id <= 200; ++id)
    if (IsOfferedId(id)) offered.push_back(id);
  std::vector<int> expected;
  for (auto [from, to] : std::vector<std::pair<int, int>>{
           {1, 12}, {14, 20}, {23, 28}, {31, 36}, {43, 43}, {52, 84}, {86, 87}, {90, 92}})
    for (int id = from; id <= to; ++id) expected.push_back(id);
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(OfferedIds().count(), expected.size());
}

// ---- Over real tables -----------------------------------------------------------

class TableSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordmgr::StopRecordManager();
    recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
    ASSERT_TRUE(rmOk) << rmError;
  }
  void TearDown() override {
    CloseFieldTable();
    ClosePatientTables();
    recordmgr::StopRecordManager();
    platform::dos::RunExitProcedures();
  }
  void CopyFixture(const std::string& table) {
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      const std::string to = dir_.Dir() + table + ext;
      fs::copy_file(testing::kFixtureDir + table + ext, to);
      fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // Builds over the tables of the directory, noting the endpoint's run and
  // whether Fields_2 was still open when it began.
  FieldCatalogue Build(std::vector<std::string>& names) {
    OpenPatientTables(dir_.Dir());
    TableCatalogueSource source(
        dir_.Dir(),
        [this] { runs_.push_back(FieldTable() == nullptr ? "begin" : "begin, fields open"); },
        [this] { runs_.push_back("finish"); });
    FieldCatalogue catalogue;
    const DataFieldList list(source, catalogue);
    names = list.Names();
    return catalogue;
  }

  testsupport::ConsoleCapture console_;
  testing::TempDir dir_;
  std::vector<std::string> runs_;
};

TEST_F(TableSourceTest, FixtureTables) {
  CopyFixture("LABVALU2");
  CopyFixture("FIELDS_2");
  std::vector<std::string> names;
  const FieldCatalogue catalogue = Build(names);

  EXPECT_EQ(names, Concat(Concat({"* Blank Field *"}, VisitEntryNames()),
                          {"PSA", "Creatinine", "Hemoglobin", "Leukocytes", "Urine pH", "Glucose",
                           "Free PSA", "Testosterone"}));
  EXPECT_EQ(catalogue.fixedCount, 0);
  EXPECT_EQ(catalogue.firstLab, 65);
  ASSERT_EQ(catalogue.labCount, 8);
  EXPECT_EQ(std::vector<int>(catalogue.labIds.begin() + 1, catalogue.labIds.begin() + 9),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 9, 12}));
  EXPECT_EQ(runs_, (std::vector<std::string>{"begin", "finish"}));
  EXPECT_EQ(FieldTable(), nullptr);
  EXPECT_TRUE(rmOk);
  // The empty Fields_2 is not read past its end, record after record.
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(TableSourceTest, FieldRecordsByNumberWithAnErasedOne) {
  OpenFieldTable(dir_.Dir());
  ASSERT_NE(FieldTable(), nullptr);
  const std::vector<FieldDefRecord> records = {FieldDef(24, "  Referred By "),
                                               FieldDef(1, "Chart Number"),
                                               FieldDef(3, "Last Name"), FieldDef(13, "Hidden")};
  std::vector<RecordImage> stored;
  for (const FieldDefRecord& record : records) {
    stored.push_back(record.Encode());
    int32_t recNo = 0;
    FieldTable()->AddEntry(stored.back(), recNo);
    ASSERT_TRUE(rmOk) << rmError;
  }
  FieldTable()->DeleteEntry(3, stored[2]);
  ASSERT_TRUE(rmOk) << rmError;
  CloseFieldTable();

  std::vector<std::string> names;
  const FieldCatalogue catalogue = Build(names);
  ASSERT_EQ(catalogue.fixedCount, 2);
  EXPECT_EQ(catalogue.fixedIds[1], 1);
  EXPECT_EQ(catalogue.fixedIds[2], 24);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"* Blank Field *", "Chart Number", "Referred By",
                                      "Procedure Code 1"}));
  // A new labvalu2 is empty.
  EXPECT_EQ(catalogue.labCount, 0);
  EXPECT_EQ(names.size(), 1u + 2 + 42 + 22);
  // Reading stops after the last record in use, before the end of the file.
  EXPECT_EQ(console_.Text(), "");
}

}  // namespace
}  // namespace patientdb
