// The patient database endpoint over a real practice directory: import then export of
// every field kind, which records a line finds or adds, the export's walk
// over visits and therapies, bad input, long lines, failures in the middle
// of a line, and the chart table's lock for the run. Every import is
// followed by the integrity check of the whole directory.
#include "patientdb/database_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "patientdb/integrity.h"
#include "patientdb/keys.h"
#include "patientdb/practice.h"
#include "patientdb/rmcalls.h"
#include "patientdb/test_support.h"
#include "platform/dos/dos.h"
#include "platform/dos/fault.h"
#include "platform/dos/job_ring.h"
#include "recordmgr/recordmgr.h"
#include "tests/support/console_capture.h"
#include "tests/support/host_files.h"
#include "util/console.h"
#include "util/datetime.h"
#include "util/text.h"

namespace patientdb {
namespace {

using recordmgr::rmOk;
using ::testing::IsEmpty;

using Format = std::vector<uint16_t>;
using Line = std::vector<std::string>;

// A practice directory with the endpoint open on it; the console is
// collected rather than shown.
class ExchangeTest : public ::testing::Test {
 protected:
  explicit ExchangeTest(int demoPatients = 12) : demoPatients_(demoPatients) {}

  void SetUp() override {
    recordmgr::StopRecordManager();
    recordmgr::StartRecordManager(recordmgr::kSingleUser, recordmgr::FreeHeapBytes() - 50000, 0);
    ASSERT_TRUE(rmOk);
    PracticeSummary summary;
    std::string error;
    ASSERT_TRUE(CreatePracticeDirectory(dir_.Dir(), demoPatients_, summary, error)) << error;
    Open();
  }
  void TearDown() override {
    Close();
    recordmgr::StopRecordManager();
    platform::dos::RunExitProcedures();
  }

  void Open() {
    endpoint_ = std::make_unique<PatientDatabaseEndpoint>(dir_.Dir());
    fields_ = endpoint_->BuildFieldList();
  }
  void Close() {
    fields_.reset();
    endpoint_.reset();
  }
  // Closes the tables so that their files are complete, checks them, and
  // opens them again.
  void ExpectClean() {
    Close();
    EXPECT_THAT(CheckPatientDirectory(dir_.Dir()), IsEmpty());
    Open();
  }

  uint16_t Id(std::string_view name) {
    for (int i = 0; i < fields_->Count(); ++i)
      if (fields_->At(i) == name) return static_cast<uint16_t>(i);
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  Format Fmt(std::initializer_list<std::string_view> names) {
    Format f;
    for (std::string_view n : names) f.push_back(Id(n));
    return f;
  }

  // One line stored as a run stores it, counted in the account as line n.
  bool StoreCounted(exchange::RunAccount& account, int64_t n, const Format& format,
                    const Line& line) {
    account.BeginLine(n);
    for (size_t i = 0; i < format.size(); ++i) endpoint_->SetField(format[i], line[i]);
    const bool goOn = endpoint_->StoreRecord();
    account.EndLine();
    return goOn;
  }
  void Import(const Format& format, const std::vector<Line>& lines) {
    ASSERT_TRUE(endpoint_->Begin(false));
    for (const Line& line : lines) {
      for (size_t i = 0; i < format.size(); ++i)
        endpoint_->SetField(format[i], i < line.size() ? line[i] : std::string());
      ASSERT_TRUE(endpoint_->StoreRecord());
    }
    endpoint_->Finish();
  }
  // The values as a text file keeps them: without their surrounding blanks.
  std::vector<Line> Export(const Format& format) {
    std::vector<Line> lines;
    EXPECT_TRUE(endpoint_->Begin(true));
    while (endpoint_->NextRecord()) {
      Line line;
      for (uint16_t id : format) line.push_back(util::TrimText(endpoint_->GetField(id)));
      lines.push_back(line);
      if (lines.size() > 10000) {
        ADD_FAILURE() << "the export does not end";
        break;
      }
    }
    endpoint_->Finish();
    return lines;
  }
  std::vector<Line> ExportOf(const Format& format, std::string_view firstValue) {
    std::vector<Line> selected;
    for (Line& line : Export(format))
      if (!line.empty() && line[0] == firstValue) selected.push_back(line);
    return selected;
  }

  template <typename Record>
  std::vector<Record> All(FileBlock& table) {
    std::vector<Record> records;
    table.RewindKey(1);
    for (;;) {
      int32_t recNo = 0;
      std::string key;
      table.StepKeyForward(1, recNo, key);
      if (!rmOk) break;
      RecordImage image(Record::kLength);
      table.ReadChecked(recNo, image);
      records.push_back(Record::DecodeFrom(image));
    }
    recordmgr::ClearStatus();
    return records;
  }
  std::vector<ChartRecord> Charts() { return All<ChartRecord>(*OpenTables().chart); }
  std::vector<DoctorRecord> Doctors() { return All<DoctorRecord>(*OpenTables().doctors); }
  std::vector<ChartRecord> ChartsNumbered(std::string_view number) {
    std::vector<ChartRecord> found;
    for (const ChartRecord& c : Charts())
      if (util::TrimText(c.chartNumber.View()) == number) found.push_back(c);
    return found;
  }
  ChartRecord Chart(std::string_view number) {
    const auto found = ChartsNumbered(number);
    EXPECT_EQ(found.size(), 1u) << number;
    return found.empty() ? ChartRecord::New() : found.front();
  }
  std::vector<VisitRecord> VisitsOf(int32_t patientId) {
    std::vector<VisitRecord> visits;
    for (const VisitRecord& v : All<VisitRecord>(*OpenTables().visits))
      if (v.patientId == patientId) visits.push_back(v);
    return visits;
  }
  std::vector<TherapyRecord> TherapiesOf(int32_t patientId, uint8_t kind) {
    std::vector<TherapyRecord> therapies;
    for (const TherapyRecord& t : All<TherapyRecord>(*OpenTables().therapy))
      if (t.patientId == patientId && t.kind == kind) therapies.push_back(t);
    return therapies;
  }

  int demoPatients_;
  testsupport::ConsoleCapture console_;
  testing::TempDir dir_;
  std::unique_ptr<PatientDatabaseEndpoint> endpoint_;
  std::unique_ptr<DataFieldList> fields_;
};

class EmptyPracticeTest : public ExchangeTest {
 protected:
  EmptyPracticeTest() : ExchangeTest(0) {}
};

// ---- Import then export -----------------------------------------------------------

struct FieldCase {
  std::string_view field;
  std::string imported;
  std::string exported;  // trimmed, as a text file holds it
};

// Imports one new patient with a value for each field, exports, and holds
// each field to what the export gives for the value imported. Two-way
// fields give back what went in; the one-way ones give what their export
// makes of the stored value.
class RoundTripTest : public ExchangeTest {
 public:
  void Check(std::string_view chartNumber, const std::vector<FieldCase>& cases) {
    Format format = {Id("Chart Number")};
    Line line = {std::string(chartNumber)};
    for (const FieldCase& c : cases) {
      format.push_back(Id(c.field));
      line.push_back(c.imported);
    }
    Import(format, {line});
    const std::vector<Line> out = ExportOf(format, chartNumber);
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(out[0][i + 1], cases[i].exported)
          << cases[i].field << " imported as \"" << cases[i].imported << "\"";
    ExpectClean();
  }
};

TEST_F(RoundTripTest, EveryFieldKind) {
  const std::string remarks(45, 'r');
  Check("T-0001", {
                      {"Social Security #", "900-11-2222", "900-11-2222"},
                      {"Last Name", "Quorvale", "Quorvale"},
                      {"First Name", "Imra", "Imra"},
                      {"Address", "12 Birch Way", "12 Birch Way"},
                      {"Zip Code", "54321-6789", "54321-6789"},
                      {"Home Phone", "(201) 555-0100", "(201) 555-0100"},
                      {"Sex", "F", "F"},
                      {"Birth Date", "3/14/1950", "03/14/1950"},
                      {"Appointment Date", "12-25-93", "12/25/1993"},
                      // Read as "hh:mm t", written as "hh:mmtt".
                      {"Appointment Time", "01:05 p", "01:05pt"},
                      {"Appointment Reason", "Follow-up", "Follow-up"},
                      {"Status Number", "7", "0"},  // written out only
                      {"Remarks", remarks, remarks.substr(0, 40)},
                      {"Visit Date", "1.2.1995", "01/02/1995"},
                      {"Seen By", "Dr Tarnwick", "Dr Tarnwick"},
                      {"Fasting", "N", "Non-Fasting"},
                      {"Procedure Code 1", "71000", "71000"},
                      {"Procedure Desc 1", "Cystoscopy", "Cystoscopy"},
                      {"Procedure Cost 1", "120.00", ""},  // no place
                      {"Procedure Code 14", "71444", "71444"},
                      {"Diagnosis Code 1", "U100.0", "U100.0"},
                      {"Diagnosis Desc 11", "Renal calculus", "Renal calculus"},
                      {"PSA", "4.25", "4.25"},
                      {"Free PSA", "0.8", "0.80"},
                      {"Physician Last Name", "Tarnwick", "Tarnwick"},
                      {"Physician First Name", "Oda", "Oda"},
                      {"Physician Zip Code", "12345-    ", "12345"},
                      {"Physician Number", "UR7777", "UR7777"},
                      {"Referring Dr Last Name", "Belmar", "Belmar"},
                      {"Referring Dr First Name", "Ines", "Ines"},
                      {"Referring Dr City", "Lakedale", "Lakedale"},
                      {"Insurance Company", "Harbor Mutual", "Harbor Mutual"},
                      {"Insurance City", "Redfield", "Redfield"},
                      {"Medication", "Tamsulosin", "Tamsulosin"},
                      {"Medication Dose", "0.4 mg", "0.4 mg"},
                      {"Medication Frequency", "daily", "daily"},
                      {"Medication Start Date", "1/2/1996", "01/02/1996"},
                      {"Medication Stop Date", "", ""},
                      {"Adverse Event", "y", "AE"},
                      {"Medication Continuing", "No", "Stopped"},
                      {"Treatment", "Bladder training", "Bladder training"},
                      {"Treatment Date", "5/6/1997", "05/06/1997"},
                      {"Spare Field", "x", ""},
                  });

  // The physicians and the insurer were added, and the chart names them.
  const ChartRecord chart = Chart("T-0001");
  EXPECT_EQ(util::TrimText(chart.physician1.View()), "Tarnwick Oda");
  EXPECT_EQ(util::TrimText(chart.physician2.View()), "Belmar Ines");
  EXPECT_EQ(util::TrimText(chart.insurer.View()), "Harbor Mutual");
  EXPECT_EQ(chart.changeDate, util::TodayNumber());
  EXPECT_GT(chart.patientId, demoPatients_);  // one above the largest id
}

TEST_F(RoundTripTest, BadInputIsStoredAsItsConversionSays) {
  Check("T-0002", {
                      {"Birth Date", "2/30/1995", ""},  // no such day
                      {"First Visit Date", "13/01/1990", ""},
                      {"Recall Date", "soon", ""},
                      {"Appointment Date", "4/5", "04/05/1900"},  // the year is missing
                      {"Appointment Time", "25:61 p", ":  tt"},   // the no-time form
                      {"Visit Date", "1/2/93", "01/02/1993"},
                      {"PSA", "$1,2x3.5", "-"},    // unreadable: no value (and named)
                      {"Creatinine", "n/a", "-"},  // unreadable: no value (and named)
                      {"Medication", std::string(40, 'm'), std::string(28, 'm')},
                      {"Seen By", std::string(60, 's'), std::string(32, 's')},
                      {"Fasting", "NON-FASTING", "Non-Fasting"},
                      {"Adverse Event", "ae", "AE"},
                      {"Medication Continuing", "", "Stopped"},
                      {"Sex", "", ""},
                  });
}

// Exporting the demonstration patients and importing the file again finds
// every record it came from and changes nothing: the data files stay byte
// for byte as they were. The format holds only fields that come back as
// they went out.
TEST_F(ExchangeTest, ExportThenImportChangesNothing) {
  const Format format = Fmt({"Chart Number",
                             "Social Security #",
                             "Last Name",
                             "First Name",
                             "Address",
                             "City",
                             "Zip Code",
                             "Home Phone",
                             "Sex",
                             "Birth Date",
                             "First Visit Date",
                             "Appointment Date",
                             "Appointment Reason",
                             "Physician Last Name",
                             "Physician First Name",
                             "Physician Number",
                             "Insurance Company",
                             "Insurance City",
                             "Visit Date",
                             "Seen By",
                             "Diagnosis Code 1",
                             "Diagnosis Desc 1",
                             "Procedure Code 1",
                             "Procedure Desc 1",
                             "PSA",
                             "Glucose"});
  const std::vector<Line> exported = Export(format);
  ASSERT_GE(exported.size(), static_cast<size_t>(demoPatients_));

  Close();
  std::map<std::string, std::vector<uint8_t>> before;
  for (const PatientTableType& type : PatientTableTypes())
    before[std::string(type.name)] =
        testing::ReadFile(DataFileName(dir_.Dir() + std::string(type.name)));
  Open();
  Import(format, exported);
  ExpectClean();
  Close();
  for (const PatientTableType& type : PatientTableTypes())
    EXPECT_EQ(testing::ReadFile(DataFileName(dir_.Dir() + std::string(type.name))),
              before[std::string(type.name)])
        << type.name;
  Open();
  EXPECT_EQ(Export(format), exported);
}

// ---- Which record a line finds ------------------------------------------------------

TEST_F(ExchangeTest, PatientIsFoundByChartNumberThenSocialSecurityNumber) {
  std::vector<ChartRecord> demo = Charts();
  ASSERT_GE(demo.size(), 3u);
  const ChartRecord a = demo[0], b = demo[1], c = demo[2];
  const std::string aNumber = util::TrimText(a.chartNumber.View());
  const Format format = Fmt({"Chart Number", "Social Security #", "Last Name"});
  const Format nameOnly = Fmt({"Last Name"});
  Import(nameOnly, {{"Solo"}, {"Solo"}});  // no keys: new patients without a chart number
  Import(format, {
                     {aNumber, "", "Changed"},  // found by number; the SSN column is stored too
                     {"NOBODY", b.socialSecurity.Text(), "Byssn"},  // no such number: by SSN
                     {"", c.socialSecurity.Text(), "Blankno"},      // a blank number is no Solo's
                 });
  ExpectClean();

  const std::vector<ChartRecord> after = Charts();
  EXPECT_EQ(after.size(), demo.size() + 2);  // only the two lines without keys added patients
  std::map<int32_t, ChartRecord> byId;
  for (const ChartRecord& r : after) byId[r.patientId] = r;
  EXPECT_EQ(util::TrimText(byId[a.patientId].person.lastName.View()), "Changed");
  EXPECT_EQ(byId[a.patientId].person.firstName, a.person.firstName);  // not in the format: kept
  EXPECT_EQ(util::TrimText(byId[a.patientId].socialSecurity.View()), "");
  EXPECT_EQ(util::TrimText(byId[b.patientId].person.lastName.View()), "Byssn");
  EXPECT_EQ(util::TrimText(byId[b.patientId].chartNumber.View()), "NOBODY");
  EXPECT_EQ(util::TrimText(byId[c.patientId].person.lastName.View()), "Blankno");
  int solos = 0;
  for (const ChartRecord& r : after) solos += util::TrimText(r.person.lastName.View()) == "Solo";
  EXPECT_EQ(solos, 2);
}

TEST_F(ExchangeTest, VisitIsFoundByItsDate) {
  const Format format = Fmt({"Chart Number", "Visit Date", "Seen By"});
  Import(format, {{"V-1", "1/2/1995", "A"}, {"V-1", "1/2/1995", "B"}, {"V-1", "3/4/1995", "C"}});
  // Visit entries without a visit date add no visit: the line is stored in
  // part, and says so.
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  account.BeginLine(1);
  Import(Fmt({"Chart Number", "Diagnosis Code 1"}), {{"V-1", "U100.0"}});
  account.EndLine();
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.LinesPartlyStored(), 1);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_EQ(account.Notes()[0].reason, "a visit without a visit date is not added");
  ExpectClean();

  const std::vector<VisitRecord> visits = VisitsOf(Chart("V-1").patientId);
  ASSERT_EQ(visits.size(), 2u);  // newest first
  EXPECT_EQ(visits[0].visitDate, util::MakeDayNumber(4, 3, 1995));
  EXPECT_EQ(util::TrimText(visits[0].seenBy.View()), "C");
  EXPECT_EQ(visits[1].visitDate, util::MakeDayNumber(2, 1, 1995));
  EXPECT_EQ(util::TrimText(visits[1].seenBy.View()), "B");
}

TEST_F(ExchangeTest, TherapyIsFoundByItsWholeKey) {
  const Format medication = Fmt({"Chart Number", "Medication", "Medication Start Date",
                                 "Medication Continuing", "Medication Dose"});
  Import(medication, {
                         {"M-1", "Tamsulosin", "1/1/1996", "Y", "0.4 mg"},
                         {"M-1", "Tamsulosin", "1/1/1996", "Y", "0.8 mg"},  // same key: changed
                         {"M-1", "Tamsulosin", "1/1/1996", "N", "0.8 mg"},  // stopped: another key
                         {"M-1", "Tamsulosin", "2/1/1996", "Y", "0.8 mg"},  // another start date
                         {"M-1", "tamsulosin", "2/1/1996", "Y", "1 mg"},    // the name as stored
                     });
  const Format treatment = Fmt({"Chart Number", "Treatment", "Treatment Date"});
  Import(treatment,
         {{"M-1", "Bladder training", "3/3/1997"}, {"M-1", "Bladder training", "3/3/1997"}});
  ExpectClean();

  const int32_t id = Chart("M-1").patientId;
  const std::vector<TherapyRecord> kind2 = TherapiesOf(id, 2);
  ASSERT_EQ(kind2.size(), 4u);
  std::multiset<std::string> doses;
  for (const TherapyRecord& t : kind2) doses.insert(util::TrimText(t.dose.View()));
  EXPECT_EQ(doses, (std::multiset<std::string>{"0.8 mg", "0.8 mg", "0.8 mg", "1 mg"}));
  EXPECT_EQ(TherapiesOf(id, 1).size(), 1u);
}

TEST_F(ExchangeTest, InsurerIsAddedOnlyWithItsDetails) {
  const size_t doctors = Doctors().size();
  Import(Fmt({"Chart Number", "Insurance Company"}), {{"I-1", "Nova Assurance"}});
  EXPECT_EQ(Doctors().size(), doctors);  // the name alone only links the chart
  EXPECT_EQ(util::TrimText(Chart("I-1").insurer.View()), "Nova Assurance");

  Import(
      Fmt({"Chart Number", "Insurance Company", "Insurance Phone"}),
      {{"I-2", "Nova Assurance", "(301) 555-0111"}, {"I-3", "Nova Assurance", "(301) 555-0112"}});
  ExpectClean();
  std::vector<DoctorRecord> insurers;
  for (const DoctorRecord& d : Doctors())
    if (d.kind == DoctorRecord::kInsurer && util::TrimText(d.DisplayName()) == "Nova Assurance")
      insurers.push_back(d);
  ASSERT_EQ(insurers.size(), 1u);  // added once, then found and changed
  EXPECT_EQ(util::TrimText(insurers[0].person.phone.View()), "(301) 555-0112");
}

TEST_F(ExchangeTest, PhysicianIsFoundOrAddedByName) {
  const size_t doctors = Doctors().size();
  const Format format = Fmt({"Chart Number", "Physician Last Name", "Physician First Name"});
  Import(format, {{"P-1", "Newdoc", "Ann"}, {"P-2", "NEWDOC", "ANN"}});
  ExpectClean();
  EXPECT_EQ(Doctors().size(), doctors + 1);
  EXPECT_EQ(util::TrimText(Chart("P-1").physician1.View()), "Newdoc Ann");
  // Found through the upper-cased key, then changed to the line's spelling.
  EXPECT_EQ(util::TrimText(Chart("P-2").physician1.View()), "NEWDOC ANN");

  // One physician changed line after line within a run: each change finds
  // the record as the line before left it.
  Import(Fmt({"Chart Number", "Physician Last Name", "Physician First Name", "Physician City"}),
         {{"P-3", "Newdoc", "Ann", "Lakedale"},
          {"P-4", "Newdoc", "Ann", "Redfield"},
          {"P-5", "Newdoc", "Ann", "Clearport"}});
  ExpectClean();
  EXPECT_EQ(console_.Text().find("Error Number"), std::string::npos) << console_.Text();
  std::vector<DoctorRecord> newdocs;
  for (const DoctorRecord& d : Doctors())
    if (util::TrimText(d.DisplayName()) == "Newdoc Ann") newdocs.push_back(d);
  ASSERT_EQ(newdocs.size(), 1u);
  EXPECT_EQ(util::TrimText(newdocs[0].person.city.View()), "Clearport");
}

TEST_F(ExchangeTest, OfTwoFieldsOnOnePlaceTheEarlierIsStored) {
  Import(Fmt({"Chart Number", "Appointment Reason", "Reason for Visit"}),
         {{"R-1", "first", "second"}});
  Import(Fmt({"Chart Number", "Reason for Visit", "Appointment Reason"}),
         {{"R-2", "first", "second"}});
  ExpectClean();
  EXPECT_EQ(util::TrimText(Chart("R-1").appointmentReason.View()), "first");
  EXPECT_EQ(util::TrimText(Chart("R-2").appointmentReason.View()), "first");
}

// Each value is applied once: those the lookups read as they come, the rest
// over the records found. Of two values for one place the earlier in the
// line stays, whether the line finds its records or adds them, and wherever
// the lookup fields stand in the line.
TEST_F(ExchangeTest, OfTwoValuesForOnePlaceTheEarlierStaysOverFoundAndNewRecords) {
  const ChartRecord a = Charts().front();
  const std::string number = util::TrimText(a.chartNumber.View());
  Import(Fmt({"Chart Number", "Visit Date"}), {{number, "5/6/1997"}});
  const size_t visitsBefore = VisitsOf(a.patientId).size();

  Import(Fmt({"Reason for Visit", "Seen By", "Visit Date", "Appointment Reason", "Chart Number"}),
         {{"first", "Dr. Q", "5/6/1997", "second", number}});
  // The visit date given twice: the earlier is stored.
  Import(Fmt({"Chart Number", "Visit Date", "Visit Date"}), {{"TWICE", "1/1/1990", "2/2/1990"}});
  ExpectClean();

  const ChartRecord found = Chart(number);
  EXPECT_EQ(util::TrimText(found.appointmentReason.View()), "first");
  EXPECT_EQ(found.person.lastName, a.person.lastName);  // not in the line: kept
  const std::vector<VisitRecord> visits = VisitsOf(a.patientId);
  ASSERT_EQ(visits.size(), visitsBefore);  // found by its date, not added
  const auto visit = std::find_if(visits.begin(), visits.end(), [](const VisitRecord& v) {
    return v.visitDate == util::MakeDayNumber(6, 5, 1997);
  });
  ASSERT_NE(visit, visits.end());
  EXPECT_EQ(util::TrimText(visit->seenBy.View()), "Dr. Q");
  const std::vector<VisitRecord> twice = VisitsOf(Chart("TWICE").patientId);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].visitDate, util::MakeDayNumber(1, 1, 1990));
}

// A value the stack of a line's values has no room for is applied once,
// when it is given: a new patient takes it, a patient the line finds keeps
// the stored value.
TEST_F(ExchangeTest, ValuesPastTheStackAreAppliedOnceAndNotOverTheRecordFound) {
  const ChartRecord a = Charts().front();
  for (const std::string& number : {util::TrimText(a.chartNumber.View()), std::string("NEW-1")}) {
    Format format(PendingValues::kCapacity, 0);
    Line values(PendingValues::kCapacity, "");
    format[0] = Id("Chart Number");
    values[0] = number;
    format.push_back(Id("Last Name"));
    values.push_back("Overflow");
    Import(format, {values});
  }
  ExpectClean();
  EXPECT_EQ(Chart(util::TrimText(a.chartNumber.View())).person.lastName, a.person.lastName);
  EXPECT_EQ(util::TrimText(Chart("NEW-1").person.lastName.View()), "Overflow");
}

// Lookup fields are applied again over a record found; the account still
// counts each value once, in the line's order.
TEST_F(ExchangeTest, EachValueIsCountedOnceInTheOrderOfTheLine) {
  const std::string number = util::TrimText(Charts().front().chartNumber.View());
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  StoreCounted(account, 1, Fmt({"Employer", "Chart Number", "Last Name", "Birth Date"}),
               {std::string(40, 'i'), number, std::string(20, 'w'), "31/31/1950"});
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.ValuesCut(), 2);
  EXPECT_EQ(account.ValuesSkipped(), 1);
  std::vector<std::string> reasons;
  for (const auto& note : account.Notes()) reasons.push_back(note.reason);
  EXPECT_THAT(reasons, ::testing::ElementsAre("Employer cut to the width of its field (32)",
                                              "Last Name cut to the width of its field (16)",
                                              "Birth Date \"31/31/1950\" is no date: not stored"));
  EXPECT_EQ(account.PatientsChanged(), 1);
}

// A value that finds a record and is longer than its field would find (or
// make) a record by its cut form: the line is not stored, and the account
// names it. Two long chart numbers are two named lines, never one patient.
TEST_F(EmptyPracticeTest, AKeyLongerThanItsFieldStoresNothingAndIsNamed) {
  const struct {
    std::string_view field;
    std::string value;
    std::string note;
  } cases[] = {
      {"Chart Number", "123456789012", "is longer than its field (11 characters)"},
      {"Social Security #", "123-45-67890", "is longer than its field (11 characters)"},
      {"Physician Last Name", std::string(17, 'p'), "is longer than its field (16 characters)"},
      {"Insurance Company", std::string(33, 'i'), "is longer than its field (32 characters)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    exchange::RunAccount account;
    endpoint_->SetAccount(&account);
    ASSERT_TRUE(endpoint_->Begin(false));
    const Format format = Fmt({c.field, "Last Name"});
    StoreCounted(account, 1, format, {c.value, "Alpha"});
    StoreCounted(account, 2, format, {c.value.substr(0, c.value.size() - 1) + "3", "Beta"});
    endpoint_->Finish();
    endpoint_->SetAccount(nullptr);
    EXPECT_EQ(account.LinesNotStored(), 2);
    EXPECT_EQ(account.PatientsAdded(), 0);
    ASSERT_EQ(account.Notes().size(), 2u);
    EXPECT_NE(account.Notes()[1].reason.find(c.note), std::string::npos)
        << account.Notes()[1].reason;
    EXPECT_EQ(account.Notes()[1].line, 2);
  }
  EXPECT_THAT(Charts(), IsEmpty());
  EXPECT_THAT(Doctors(), IsEmpty());
  // A descriptive value is cut and counted; its line is stored.
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  StoreCounted(account, 1, Fmt({"Chart Number", "City"}), {"C-1", std::string(30, 'c')});
  endpoint_->Finish();
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.LinesStored(), 1);
  EXPECT_EQ(account.ValuesCut(), 1);
}

// The account counts patients: one the run added and later lines gave
// visits stays one added patient; one that was there is changed once.
TEST_F(ExchangeTest, PatientsAreCountedOnceWhateverTheirLines) {
  const std::string known = util::TrimText(Charts().front().chartNumber.View());
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  const Format format = Fmt({"Chart Number", "Last Name", "Visit Date"});
  int64_t n = 0;
  for (const Line& line : std::vector<Line>{{"N-1", "Newman", "1/1/2001"},
                                            {"N-1", "Newman", "1/2/2001"},
                                            {"N-1", "Newman", "1/3/2001"},
                                            {known, "Renamed", "2/1/2001"},
                                            {known, "Renamed", "2/2/2001"}})
    StoreCounted(account, ++n, format, line);
  endpoint_->Finish();
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.PatientsAdded(), 1);
  EXPECT_EQ(account.PatientsChanged(), 1);
  EXPECT_EQ(account.LinesStored(), 5);
}

// A blank name names no physician: it finds none that has a blank name, and
// adds none.
TEST_F(EmptyPracticeTest, ABlankPhysicianNameFindsAndAddsNone) {
  Import(Fmt({"Chart Number", "Physician Last Name", "Physician First Name", "Physician City"}),
         {{"B-1", "", "", ""}, {"B-2", "  ", "", "Clearport"}});
  EXPECT_THAT(Doctors(), IsEmpty());
  EXPECT_EQ(Charts().size(), 2u);
}

// The first line of another program's names (words where dates and amounts
// belong) is named and not stored; a later one, or one with a mistyped
// date, is data.
TEST_F(EmptyPracticeTest, AFirstLineOfOtherFieldNamesIsNotStored) {
  const Format format = Fmt({"Chart Number", "Last Name", "Birth Date", "PSA"});
  const struct {
    Line first;
    int64_t skipped;
  } cases[] = {
      {{"Patientennummer", "Nachname", "Geburtsdatum", "PSA-Wert"}, 1},
      {{"H-1", "Header", "1/32/1950", "x"}, 0},  // a mistyped date is a value
      {{"H-1", "Header", "", ""}, 0},            // nothing where a date belongs
      {{"H-1", "Header", "unknown", "n/a"}, 0},  // the chart number of a patient
  };
  for (const auto& c : cases) {
    exchange::RunAccount account;
    endpoint_->SetAccount(&account);
    ASSERT_TRUE(endpoint_->Begin(false));
    StoreCounted(account, 1, format, c.first);
    StoreCounted(account, 2, format, {"H-2", "Later", "Geburtsdatum", "1.5"});
    endpoint_->Finish();
    endpoint_->SetAccount(nullptr);
    EXPECT_EQ(account.LinesSkipped(), c.skipped) << c.first[0];
    EXPECT_EQ(account.LinesStored() + account.LinesPartlyStored(), 2 - c.skipped) << c.first[0];
    if (c.skipped == 1) {
      EXPECT_NE(account.Notes()[0].reason.find("probable header line"), std::string::npos);
    }
  }
}

// A date of either order is read in the one in use; when the file then
// shows the other order (a day above 12 first), the account says so and
// names the lines read before, and names later ones as they come.
TEST_F(EmptyPracticeTest, DatesReadInTheOtherOrderThanTheFilesAreNamed) {
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  const Format format = Fmt({"Chart Number", "Birth Date"});
  int64_t n = 0;
  for (const Line& line : std::vector<Line>{{"O-1", "05/01/1980"},
                                            {"O-2", "07/07/1970"},
                                            {"O-3", "25/01/1980"},
                                            {"O-4", "03/02/1990"}})
    StoreCounted(account, ++n, format, line);
  endpoint_->Finish();
  endpoint_->SetAccount(nullptr);
  std::vector<std::string> notes;
  for (const exchange::LineNote& note : account.Notes())
    notes.push_back(exchange::RunAccount::NoteText(note));
  EXPECT_THAT(notes,
              ::testing::ElementsAre(
                  ::testing::HasSubstr("line 3: note: this file writes dates day first (Birth "
                                       "Date \"25/01/1980\"): 1 date on line 1 before it was "
                                       "read month first; set VESTRA_DATE_ORDER=DMY"),
                  ::testing::HasSubstr("line 3: stored in part: Birth Date \"25/01/1980\" is no "
                                       "date read month first"),
                  ::testing::HasSubstr("line 4: stored in part: Birth Date \"03/02/1990\" read "
                                       "month first, but the file writes dates day first")));
  EXPECT_EQ(account.LinesPartlyStored(), 2);
}

// A date the line names but that is none is stored as no date, as the
// tracking program does, and the account says which and where.
TEST_F(ExchangeTest, ADateThatIsNoneIsNamedInTheAccount) {
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  Import(Fmt({"Chart Number", "Birth Date"}),
         {{"D-1", "14.03.1950"}, {"D-2", ""}, {"D-3", "3/14/1950"}});
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.ValuesSkipped(), 1);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_EQ(account.Notes()[0].reason,
            "Birth Date \"14.03.1950\" is no date read month first (VESTRA_DATE_ORDER=DMY reads "
            "day first): not stored");
  // Not stored as given: the line is stored in part.
  EXPECT_EQ(account.Notes()[0].outcome, exchange::LineOutcome::kPartlyStored);
}

// A value cut to its field is counted once in the run's account; dates
// follow the text file's form.
TEST_F(ExchangeTest, CutValuesAreCountedAndDatesTakeTheTextFilesForm) {
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  endpoint_->SetTextDates({.writeIso = true, .readDayFirst = true});
  Import(Fmt({"Chart Number", "Last Name", "Birth Date"}),
         {{"W-1", std::string(20, 'w'), "02.01.1999"},              // Last Name holds 16
          {"W-2", "Short" + std::string(30, ' '), "1999-01-03"}});  // only blanks cut
  endpoint_->SetAccount(nullptr);
  EXPECT_EQ(account.ValuesCut(), 1);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_EQ(account.Notes()[0].reason, "Last Name cut to the width of its field (16)");
  std::map<std::string, std::string> born;
  for (const Line& line : Export(Fmt({"Chart Number", "Birth Date"}))) born[line[0]] = line[1];
  EXPECT_EQ(born["W-1"], "1999-01-02");
  EXPECT_EQ(born["W-2"], "1999-01-03");
}

// A line longer than any fixed stack still lays every value over the
// record it finds.
TEST_F(ExchangeTest, EveryValueOfALongLineIsStored) {
  const ChartRecord a = Charts().front();
  Format format = {Id("Chart Number")};
  Line line = {util::TrimText(a.chartNumber.View())};
  for (int i = 0; i < 400; ++i) {
    format.push_back(0);
    line.push_back("");
  }
  format.push_back(Id("Last Name"));
  line.push_back("Renamed");
  format.push_back(Id("Visit Date"));
  line.push_back("6/7/1998");
  Import(format, {line});
  ExpectClean();

  const std::vector<ChartRecord> after = ChartsNumbered(line[0]);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(util::TrimText(after[0].person.lastName.View()), "Renamed");
  const std::vector<VisitRecord> visits = VisitsOf(a.patientId);
  EXPECT_TRUE(std::any_of(visits.begin(), visits.end(), [](const VisitRecord& v) {
    return v.visitDate == util::MakeDayNumber(7, 6, 1998);
  }));
  EXPECT_EQ(endpoint_->Pending().Count(), 0u);
}

TEST_F(ExchangeTest, LabValueForAFullVisitIsDropped) {
  Import(Fmt({"Chart Number", "Visit Date"}), {{"F-1", "1/1/1995"}});
  const int32_t id = Chart("F-1").patientId;
  {
    // Every slot taken by labs the catalogue does not know.
    VisitBlock& visits = *OpenTables().visits;
    int32_t recNo = 0;
    visits.LocateKey(1, recNo, VisitsOf(id).front().Key(1));
    ASSERT_TRUE(rmOk);
    RecordImage old(VisitRecord::kLength);
    visits.ReadChecked(recNo, old);
    VisitRecord full = VisitRecord::DecodeFrom(old);
    for (size_t i = VisitRecord::kFixedLabSlots; i < VisitRecord::kLabSlots; ++i) {
      full.labSlots[i].labId = static_cast<uint16_t>(100 + i);
      full.labSlots[i].value.SetAmount(static_cast<int64_t>(i));
    }
    full.slotCount = VisitRecord::kLabSlots;
    RecordImage image = full.Encode();
    visits.ChangeEntry(recNo, old, image);
    ASSERT_TRUE(rmOk);
  }
  const Format format = Fmt({"Chart Number", "Visit Date", "Free PSA", "PSA"});
  Import(format, {{"F-1", "1/1/1995", "3.3", "1.5"}});
  ExpectClean();

  const std::vector<VisitRecord> visits = VisitsOf(id);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].slotCount, VisitRecord::kLabSlots);
  EXPECT_EQ(visits[0].labSlots.back().labId, 100 + VisitRecord::kLabSlots - 1);
  EXPECT_EQ(ExportOf(format, "F-1"), (std::vector<Line>{{"F-1", "01/01/1995", "", "1.50"}}));
}

TEST_F(ExchangeTest, StoredVisitKeepsItsLabSlotsPackedAndSorted) {
  const Format format = Fmt({"Chart Number", "Visit Date", "Hematocrit", "BUN", "Calcium"});
  Import(format, {{"L-1", "1/1/1995", "40", "12", "9.5"}});
  // A value removed leaves no gap.
  Import(format, {{"L-1", "1/1/1995", "40", "none", "9.5"}});
  ExpectClean();
  const VisitRecord v = VisitsOf(Chart("L-1").patientId).front();
  EXPECT_EQ(v.slotCount, 8);
  std::vector<uint16_t> ids;
  for (const LabSlot& s : v.labSlots) ids.push_back(s.labId);
  std::vector<uint16_t> expected = {1, 2, 3, 4, 5, 6, 10, 14};
  expected.resize(VisitRecord::kLabSlots, 0);
  EXPECT_EQ(ids, expected);
}

// ---- Export --------------------------------------------------------------------------

TEST_F(EmptyPracticeTest, EmptyChartTableGivesNoRecord) {
  EXPECT_THAT(Export(Fmt({"Last Name", "Visit Date"})), IsEmpty());
}

TEST_F(EmptyPracticeTest, OneRecordPerVisitAndTherapySideBySide) {
  // Added out of name order.
  Import(Fmt({"Chart Number", "Last Name"}),
         {{"C", "Charlie"}, {"A", "alpha"}, {"B", "Bravo"}, {"D", "Delta"}});
  Import(Fmt({"Chart Number", "Visit Date", "PSA"}), {{"A", "1/1/1995", "1"},
                                                      {"A", "1/1/1997", "2"},
                                                      {"A", "1/1/1996", "3"},
                                                      {"B", "5/5/1995", "4"}});
  Import(Fmt({"Chart Number", "Medication", "Medication Start Date"}),
         {{"A", "Finasteride", "2/2/1996"}});
  Import(Fmt({"Chart Number", "Treatment", "Treatment Date"}),
         {{"B", "Pelvic floor training", "1/1/1998"}, {"B", "Instillation course", "1/1/1999"}});
  ExpectClean();

  // Charts only: one record per patient, in name key order.
  EXPECT_EQ(Export(Fmt({"Last Name"})),
            (std::vector<Line>{{"alpha"}, {"Bravo"}, {"Charlie"}, {"Delta"}}));

  const Format format =
      Fmt({"Last Name", "Visit Date", "PSA", "BUN", "Fasting", "Medication",
           "Medication Start Date", "Medication Continuing", "Adverse Event", "Treatment"});
  EXPECT_EQ(
      Export(format),
      (std::vector<Line>{
          // Three visits, newest first, beside the one medication and then
          // none: a therapy the patient lacks exports empty, not dated today.
          {"alpha", "01/01/1997", "2.00", "", "Fasting", "Finasteride", "02/02/1996", "Continuing",
           "No AE", ""},
          {"alpha", "01/01/1996", "3.00", "", "Fasting", "", "", "", "", ""},
          {"alpha", "01/01/1995", "1.00", "", "Fasting", "", "", "", "", ""},
          // One visit beside two treatments, newest first.
          {"Bravo", "05/05/1995", "4.00", "", "Fasting", "", "", "", "", "Instillation course"},
          {"Bravo", "05/05/1995", "4.00", "", "Fasting", "", "", "", "", "Pelvic floor training"},
          // No visit: every visit field empty, so that none comes back.
          {"Charlie", "", "", "", "", "", "", "", "", ""},
          {"Delta", "", "", "", "", "", "", "", "", ""},
      }));
}

TEST_F(EmptyPracticeTest, PhysiciansAndInsurerComeFromTheChartsLinks) {
  Import(Fmt({"Chart Number", "Last Name", "Physician Last Name", "Physician First Name",
              "Physician City", "Insurance Company", "Insurance City"}),
         {{"A", "Ames", "Selfield", "Falia", "Clearport", "Prairie Care", "Lakedale"}});
  Import(Fmt({"Chart Number", "Last Name", "Insurance Company"}), {{"B", "Baker", "Unknown Co"}});
  const Format format = Fmt({"Last Name", "Physician Last Name", "Physician City",
                             "Referring Dr Last Name", "Insurance Company", "Insurance City"});
  EXPECT_EQ(Export(format),
            (std::vector<Line>{{"Ames", "Selfield", "Clearport", "", "Prairie Care", "Lakedale"},
                               {"Baker", "", "", "", "Unknown Co", ""}}));
}

// Two therapies of one kind with the same key: the walk shows each once
// and ends.
TEST_F(EmptyPracticeTest, TherapiesWithEqualKeysAreEachShownOnce) {
  Import(Fmt({"Chart Number", "Last Name"}), {{"A", "Ames"}});
  const int32_t id = Chart("A").patientId;
  for (int i = 0; i < 3; ++i) {
    TherapyRecord t = TherapyRecord::New(1, 0);
    t.patientId = id;
    t.date = util::MakeDayNumber(1, 1, 1998);
    t.name.Set("Bladder training");
    RecordImage image = t.Encode();
    int32_t recNo = 0;
    OpenTables().therapy->AddEntry(image, recNo);
    ASSERT_TRUE(rmOk);
  }
  const std::vector<Line> out = Export(Fmt({"Last Name", "Treatment"}));
  EXPECT_EQ(out, (std::vector<Line>(3, Line{"Ames", "Bladder training"})));
}

// ---- Runs -----------------------------------------------------------------------------

// Neither a cancelled import's values nor the patient a cancelled export
// showed last reaches the next run.
TEST_F(ExchangeTest, NothingOfAnEarlierRunReachesTheNext) {
  const Format format = Fmt({"Chart Number", "Last Name", "First Name", "Visit Date"});
  ASSERT_TRUE(endpoint_->Begin(true));
  ASSERT_TRUE(endpoint_->NextRecord());
  for (uint16_t id : format) endpoint_->GetField(id);
  endpoint_->Finish();

  ASSERT_TRUE(endpoint_->Begin(false));
  endpoint_->SetField(Id("Chart Number"), "HALF");
  endpoint_->SetField(Id("Last Name"), "Halfway");
  endpoint_->Finish();

  Import(Fmt({"Last Name"}), {{"Fresh"}});
  ExpectClean();
  std::vector<ChartRecord> fresh;
  for (const ChartRecord& c : Charts())
    if (util::TrimText(c.person.lastName.View()) == "Fresh") fresh.push_back(c);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(util::TrimText(fresh[0].person.firstName.View()), "");
  EXPECT_EQ(util::TrimText(fresh[0].chartNumber.View()), "");
  EXPECT_EQ(util::TrimText(fresh[0].physician1.View()), "");
  EXPECT_THAT(VisitsOf(fresh[0].patientId), IsEmpty());
  EXPECT_THAT(ChartsNumbered("HALF"), IsEmpty());
}

// A write that fails halfway through a line leaves neither that patient nor
// a visit naming it behind, and ends the run: the next line would fail the
// same way. Within a run the failure is the endpoint's and the line's, not a
// console report.
TEST_F(ExchangeTest, FailedWriteEndsTheRunAndLeavesNothingOfItsLine) {
  const Format format = Fmt({"Chart Number", "Last Name", "Visit Date", "PSA"});
  struct Case {
    bool shorten;  // the disk is full: the write comes back short
    uint16_t dosError;
    std::string cause;  // how it begins
  };
  const Case cases[] = {
      {false, platform::dos::kErrAccessDenied, "the file cannot be written (DOS error 5"},
      {true, 0, "disk full"},
  };
  // Each record written as it is stored, so that the line's own write fails.
  const bool gather = recordmgr::GatherAppends;
  recordmgr::GatherAppends = false;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const size_t charts = Charts().size();
    const std::string first = "N-" + std::to_string(++run) + "a";
    const std::string failing = "N-" + std::to_string(run) + "b";
    exchange::RunAccount account;
    endpoint_->SetAccount(&account);
    ASSERT_TRUE(endpoint_->Begin(false));
    int64_t lineNumber = 0;
    auto store = [&](const Line& line) {
      return StoreCounted(account, ++lineNumber, format, line);
    };
    EXPECT_TRUE(store({first, "First", "1/1/1995", "1"}));
    {
      platform::dos::FaultInjector faults;
      if (c.shorten)
        faults.ShortenCall(platform::dos::kFnWrite, 1, 0);
      else
        faults.FailCall(platform::dos::kFnWrite, 1, c.dosError);
      EXPECT_FALSE(store({failing, "Second", "1/1/1995", "2"}));
      EXPECT_GE(faults.Count(platform::dos::kFnWrite), 1);
    }
    EXPECT_TRUE(endpoint_->Finish());
    endpoint_->SetAccount(nullptr);
    EXPECT_EQ(console_.Text(), "");
    ASSERT_TRUE(endpoint_->Failed());
    EXPECT_NE(endpoint_->Failure().fileName.find("Chart__2"), std::string::npos);
    EXPECT_EQ(endpoint_->Failure().dosError, c.dosError);
    EXPECT_EQ(endpoint_->Failure().cause.rfind(c.cause, 0), 0u) << endpoint_->Failure().cause;
    EXPECT_EQ(account.PatientsAdded(), 1);
    EXPECT_EQ(account.LinesNotStored(), 1);
    ASSERT_EQ(account.Notes().size(), 1u);
    EXPECT_EQ(account.Notes()[0].line, 2);
    endpoint_->ClearFailure();
    ExpectClean();

    EXPECT_EQ(Charts().size(), charts + 1);
    EXPECT_THAT(ChartsNumbered(failing), IsEmpty());
    std::set<int32_t> patients;
    for (const ChartRecord& chart : Charts()) patients.insert(chart.patientId);
    for (const VisitRecord& v : All<VisitRecord>(*OpenTables().visits))
      EXPECT_TRUE(patients.count(v.patientId)) << "a visit of no patient: " << v.patientId;
  }
  recordmgr::GatherAppends = gather;
}

// New records are kept in memory and written in pieces: when their write
// fails at the end of the run, the lines they came from were never stored,
// and the account takes them back.
TEST_F(ExchangeTest, LinesWhoseRecordsWereNeverWrittenAreTakenBack) {
  const Format format = Fmt({"Chart Number", "Last Name", "Visit Date", "PSA"});
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  for (int line = 1; line <= 3; ++line) {
    account.BeginLine(line);
    const Line values = {"G-" + std::to_string(line), "Gathered", "1/1/1995", "1"};
    for (size_t i = 0; i < format.size(); ++i) endpoint_->SetField(format[i], values[i]);
    EXPECT_TRUE(endpoint_->StoreRecord());
    account.EndLine();
  }
  EXPECT_EQ(account.PatientsAdded(), 3);
  {
    platform::dos::FaultInjector faults;
    faults.ShortenCall(platform::dos::kFnWrite, 1, 0);  // the disk is full
    EXPECT_FALSE(endpoint_->Finish());
  }
  endpoint_->SetAccount(nullptr);
  ASSERT_TRUE(endpoint_->Failed());
  EXPECT_EQ(endpoint_->Failure().cause, "disk full");
  EXPECT_EQ(account.PatientsAdded(), 0);
  EXPECT_EQ(account.LinesStored(), 0);
  EXPECT_EQ(account.LinesNotStored(), 3);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_EQ(
      exchange::RunAccount::NoteText(account.Notes()[0]).rfind("lines 1 to 3: not stored: ", 0), 0u)
      << exchange::RunAccount::NoteText(account.Notes()[0]);
  EXPECT_EQ(console_.Text(), "");
}

// The writer thread's first write fails (the host's errno stands for the
// cause): the run fails with that cause at the first line that meets it,
// which is taken back with the lines whose records never reached the file,
// not blamed; the bytes are not written a second time to learn why.
namespace behind {
std::atomic<int> writes{0};
std::atomic<int> failWith{0};
std::atomic<int> failedAt{-1};  // the offset of the failed write
std::atomic<int> writesAtFailedOffset{0};
ssize_t FailFirstWrite(int fd, void* buffer, size_t count, off_t offset, bool writing) {
  if (!writing) return pread(fd, buffer, count, offset);
  ++writes;
  if (offset == failedAt.load()) ++writesAtFailedOffset;
  int expected = -1;
  if (failedAt.compare_exchange_strong(expected, static_cast<int>(offset))) {
    ++writesAtFailedOffset;
    errno = failWith.load();
    return -1;
  }
  return pwrite(fd, buffer, count, offset);
}
}  // namespace behind

TEST_F(ExchangeTest, AFailedWriteBehindEndsTheRunWithItsCauseWrittenOnce) {
  const Format format = Fmt({"Chart Number", "Last Name"});
  struct Case {
    int error;
    std::string cause;  // how it begins
  };
  const Case cases[] = {{ENOSPC, "disk full"}, {EIO, "the file cannot be written (DOS error 21: drive not ready)"}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const size_t charts = Charts().size();
    exchange::RunAccount account;
    endpoint_->SetAccount(&account);
    ASSERT_TRUE(endpoint_->Begin(false));
    behind::writes = 0;
    behind::failedAt = -1;
    behind::writesAtFailedOffset = 0;
    behind::failWith = c.error;
    const auto saved = platform::dos::detail::SetHelperTransfer(&behind::FailFirstWrite);
    int64_t lineNumber = 0;
    bool goOn = true;
    ++run;
    while (goOn && lineNumber < 1000)
      goOn = StoreCounted(account, ++lineNumber, format,
                          {"W" + std::to_string(run) + "-" + std::to_string(lineNumber), "Behind"});
    EXPECT_FALSE(goOn) << "the run went on past a failed write";
    ASSERT_GE(behind::failedAt.load(), 0) << "nothing was written behind";
    EXPECT_EQ(behind::writesAtFailedOffset.load(), 1) << "the failed bytes were written again";
    // The release writes the kept records once more, and now they go in.
    EXPECT_TRUE(endpoint_->Finish());
    platform::dos::detail::SetHelperTransfer(saved);
    endpoint_->SetAccount(nullptr);
    ASSERT_TRUE(endpoint_->Failed());
    EXPECT_EQ(endpoint_->Failure().cause.rfind(c.cause, 0), 0u) << endpoint_->Failure().cause;
    // Every line is accounted for once; the line that met the failure is
    // taken back with those before it, for the same reason.
    EXPECT_EQ(account.LinesStored() + account.LinesNotStored(), lineNumber);
    EXPECT_GT(account.LinesNotStored(), 1);
    ASSERT_EQ(account.Notes().size(), 2u);
    const std::string met = exchange::RunAccount::NoteText(account.Notes()[0]);
    const std::string before = exchange::RunAccount::NoteText(account.Notes()[1]);
    EXPECT_EQ(met.find("line " + std::to_string(lineNumber) + ": not stored: their records"), 0u)
        << met;
    EXPECT_EQ(met.substr(met.find(": their")), before.substr(before.find(": their")));
    EXPECT_GE(Charts().size(), charts + static_cast<size_t>(account.PatientsAdded()));
    endpoint_->ClearFailure();
    EXPECT_EQ(console_.Text(), "");
  }
}

// VESTRA_SYNC=end: an import ends by committing the files of the tables it
// changes, and a commit that fails is the run's failure; an export, or an
// import without the setting, commits nothing.
TEST_F(ExchangeTest, SyncAtTheEndCommitsTheTablesAndReportsAFailedCommit) {
  const Format format = Fmt({"Chart Number", "Last Name"});
  struct Case {
    const char* setting;
    bool asSource;
    bool failCommit;
    bool commits;
  };
  const Case cases[] = {{nullptr, false, false, false},
                        {"end", true, false, false},
                        {"end", false, false, true},
                        {"END", false, true, true}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "unset") + (c.asSource ? " export" : "") +
                 (c.failCommit ? " failing" : ""));
    if (c.setting)
      ::setenv(PatientDatabaseEndpoint::kSyncVariable, c.setting, 1);
    else
      ::unsetenv(PatientDatabaseEndpoint::kSyncVariable);
    bool finished = false;
    int commits = 0;
    {
      platform::dos::FaultInjector faults;
      if (c.failCommit) faults.FailCall(platform::dos::kFnCommit, 1, platform::dos::kErrGeneralFailure);
      exchange::RunAccount account;
      endpoint_->SetAccount(&account);
      ASSERT_TRUE(endpoint_->Begin(c.asSource));
      if (!c.asSource) {
        EXPECT_TRUE(StoreCounted(account, 1, format, {"S-" + std::to_string(++run), "Sync"}));
      }
      finished = endpoint_->Finish();
      endpoint_->SetAccount(nullptr);
      commits = faults.Count(platform::dos::kFnCommit);
    }
    ::unsetenv(PatientDatabaseEndpoint::kSyncVariable);
    EXPECT_EQ(commits > 0, c.commits) << commits;
    EXPECT_EQ(finished, !c.failCommit);
    EXPECT_EQ(endpoint_->Failed(), c.failCommit);
    if (c.failCommit) {
      EXPECT_EQ(endpoint_->Failure().dosError, platform::dos::kErrGeneralFailure);
    }
    endpoint_->ClearFailure();
  }
}

// A failure that belongs to one line (here: the unique patient id key
// already holds the number the line's new patient would take) loses that
// line only; an empty line stores nothing. The account tells both.
TEST_F(ExchangeTest, LineFailureIsCountedAndTheRunGoesOn) {
  const Format format = Fmt({"Chart Number", "Last Name"});
  const std::vector<ChartRecord> before = Charts();
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  int64_t lineNumber = 0;
  auto store = [&](const Line& line) { return StoreCounted(account, ++lineNumber, format, line); };
  ASSERT_TRUE(endpoint_->RunLocked());
  endpoint_->KnownNextPatientId() = before.front().patientId;
  EXPECT_TRUE(store({"L-1", "Taken"}));
  EXPECT_TRUE(store({"", "  "}));
  EXPECT_TRUE(store({"L-2", "Fresh"}));
  EXPECT_TRUE(endpoint_->Finish());
  endpoint_->SetAccount(nullptr);
  EXPECT_FALSE(endpoint_->Failed());
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(account.Lines(), 3);
  EXPECT_EQ(account.LinesNotStored(), 1);
  EXPECT_EQ(account.LinesSkipped(), 1);
  EXPECT_EQ(account.LinesStored(), 1);
  EXPECT_EQ(account.PatientsAdded(), 1);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_EQ(account.Notes()[0].line, 1);
  EXPECT_NE(account.Notes()[0].reason.find("a unique key of the table already holds this key"),
            std::string::npos)
      << account.Notes()[0].reason;
  ExpectClean();
  EXPECT_EQ(Charts().size(), before.size() + 1);
  EXPECT_THAT(ChartsNumbered("L-1"), IsEmpty());
}

// A record whose checksum does not match is used as read, and the line it
// was met on carries a warning; it is no reason to stop.
TEST_F(ExchangeTest, RecordWithAWrongChecksumIsAWarning) {
  const ChartRecord first = Charts().front();
  const std::string number = util::TrimText(first.chartNumber.View());
  ChartBlock& chart = *OpenTables().chart;
  int32_t recNo = 0;
  ASSERT_TRUE(chart.LocateKey(3, recNo, first.Key(3)).Ok());
  RecordImage image(ChartRecord::kLength);
  ASSERT_TRUE(chart.ReadChecked(recNo, image).Ok());
  image[40] ^= 0x01;  // in the address, which no key holds
  ASSERT_TRUE(chart.Lock().Ok());
  recordmgr::WriteRecord(chart.Handle(), recNo, image.data(), false);
  ASSERT_TRUE(rmOk);
  ASSERT_TRUE(chart.Unlock().Ok());

  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  account.BeginLine(1);
  endpoint_->SetField(Id("Chart Number"), number);
  endpoint_->SetField(Id("Last Name"), "Checksum");
  EXPECT_TRUE(endpoint_->StoreRecord());
  account.EndLine();
  EXPECT_TRUE(endpoint_->Finish());
  endpoint_->SetAccount(nullptr);
  EXPECT_FALSE(endpoint_->Failed());
  EXPECT_EQ(console_.Text(), "");
  EXPECT_EQ(account.PatientsChanged(), 1);
  EXPECT_EQ(account.LinesStored(), 1);
  EXPECT_EQ(account.Warnings(), 1);
  ASSERT_EQ(account.Notes().size(), 1u);
  EXPECT_NE(account.Notes()[0].reason.find("does not match its checksum"), std::string::npos)
      << account.Notes()[0].reason;
  // Stored again, the record has its checksum back.
  ExpectClean();
  EXPECT_EQ(util::TrimText(Chart(number).person.lastName.View()), "Checksum");
}

// The walk reads the patients ahead on a thread of its own: the export must
// be the one the walk record by record gives, over more patients than it
// reads ahead, with no visit, one, and more visits than it reads ahead, and
// with a chart and a visit whose checksums are wrong.
class ManyPatientsTest : public ExchangeTest {
 protected:
  ManyPatientsTest() : ExchangeTest(90) {}
  // A record's byte changed behind the checksum's back.
  void Spoil(FileBlock& table, int32_t recNo, size_t length, size_t at) {
    RecordImage image(length);
    ASSERT_TRUE(table.ReadChecked(recNo, image).Ok());
    image[at] ^= 0x01;
    ASSERT_TRUE(table.Lock().Ok());
    recordmgr::WriteRecord(table.Handle(), recNo, image.data(), false);
    ASSERT_TRUE(rmOk);
    ASSERT_TRUE(table.Unlock().Ok());
  }
};

TEST_F(ManyPatientsTest, ReadAheadExportsWhatTheWalkRecordByRecordDoes) {
  const Format visit = Fmt({"Chart Number", "Last Name", "Visit Date", "Seen By"});
  std::vector<Line> lines;
  for (int day = 1; day <= 7; ++day)
    lines.push_back(
        {"M-7", "Many", "1/" + std::to_string(day) + "/1995", "S" + std::to_string(day)});
  lines.push_back({"M-1", "Once", "2/2/1996", "One"});
  Import(visit, lines);
  const int32_t many = Chart("M-7").patientId;
  ChartBlock& chart = *OpenTables().chart;
  int32_t recNo = 0;
  ASSERT_TRUE(chart.LocateKey(3, recNo, Chart("M-1").Key(3)).Ok());
  Spoil(chart, recNo, ChartRecord::kLength, 40);
  VisitBlock& visits = *OpenTables().visits;
  VisitRecord fifth = VisitRecord::New();
  fifth.patientId = many;
  fifth.visitDate = util::MakeDayNumber(5, 1, 1995);
  ASSERT_TRUE(visits.LocateKey(1, recNo, fifth.Key(1)).Ok());
  Spoil(visits, recNo, VisitRecord::kLength, 200);

  const Format format = Fmt({"Chart Number", "Last Name", "Visit Date", "Seen By", "Address"});
  std::vector<Line> exported[2];
  int warnings[2] = {0, 0};
  for (int ahead = 0; ahead < 2; ++ahead) {
    exchange::RunAccount account;
    endpoint_->SetAccount(&account);
    endpoint_->SetReadAhead(ahead == 1);
    exported[ahead] = Export(format);
    endpoint_->SetAccount(nullptr);
    EXPECT_FALSE(endpoint_->Failed());
    warnings[ahead] = account.Warnings();
  }
  EXPECT_EQ(exported[1], exported[0]);
  EXPECT_EQ(warnings[1], warnings[0]);
  EXPECT_EQ(warnings[0], 2);
  EXPECT_GT(exported[0].size(), 90u);
  EXPECT_EQ(ExportOf(format, "M-7").size(), 7u);
}

// A visit file cut short under the run: the reads ahead come back short, and
// the walk reads those records again as it reaches them, so that the run
// ends with the same failure after the same lines either way.
TEST_F(ManyPatientsTest, ReadAheadOfACutFileEndsTheRunAsTheWalkDoes) {
  // The last patient in name order, whose visit is the file's last record.
  Import(Fmt({"Chart Number", "Last Name", "Visit Date"}), {{"Z-1", "Zzzz", "1/1/1995"}});
  ExpectClean();
  const std::string file = dir_.Dir() + "Visits_2.DAT";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(truncate(file.c_str(), st.st_size - 700), 0);
  const Format format = Fmt({"Chart Number", "Visit Date", "Seen By"});
  std::vector<Line> exported[2];
  std::string causes[2];
  for (int ahead = 0; ahead < 2; ++ahead) {
    endpoint_->SetReadAhead(ahead == 1);
    exported[ahead] = Export(format);
    ASSERT_TRUE(endpoint_->Failed());
    causes[ahead] = endpoint_->Failure().cause;
    endpoint_->ClearFailure();
  }
  EXPECT_EQ(exported[1], exported[0]);
  EXPECT_EQ(causes[1], causes[0]);
  EXPECT_FALSE(causes[0].empty());
  EXPECT_GT(exported[0].size(), WalkAhead::kPatients);
}

// The same cut made while the walk runs, after its files were mapped: the
// cut records lie inside the mapping (their pages gone, or a tail read as
// zeros), and the run still ends as the walk record by record does on the
// file cut before it began: the same lines, the same cause.
TEST_F(ManyPatientsTest, AFileCutShortDuringTheWalkEndsTheRunAsTheWalkDoes) {
  Import(Fmt({"Chart Number", "Last Name", "Visit Date"}), {{"Z-1", "Zzzz", "1/1/1995"}});
  ExpectClean();
  const std::string file = dir_.Dir() + "Visits_2.DAT";
  const std::string whole = testsupport::ReadHostFile(file);
  const off_t size = static_cast<off_t>(whole.size());
  const Format format = Fmt({"Chart Number", "Visit Date", "Seen By"});
  // Within the last record, and back to the start of its first page.
  const off_t lastPage = (size - VisitRecord::kLength) / 4096 * 4096;
  for (const off_t cutTo : {size - 700, lastPage}) {
    SCOPED_TRACE(cutTo);
    std::vector<Line> exported[2];
    std::string causes[2];
    for (int during = 0; during < 2; ++during) {
      testsupport::WriteHostFile(file, whole);
      if (during == 0) {
        ASSERT_EQ(truncate(file.c_str(), cutTo), 0);
      }
      endpoint_->SetReadAhead(during == 1);
      ASSERT_TRUE(endpoint_->Begin(true));
      while (endpoint_->NextRecord()) {
        Line line;
        for (uint16_t id : format) line.push_back(util::TrimText(endpoint_->GetField(id)));
        exported[during].push_back(line);
        // By now the walk reads ahead, through its mappings.
        if (during == 1 && exported[during].size() == 3) {
          ASSERT_EQ(truncate(file.c_str(), cutTo), 0);
        }
      }
      endpoint_->Finish();
      ASSERT_TRUE(endpoint_->Failed());
      causes[during] = endpoint_->Failure().cause;
      endpoint_->ClearFailure();
    }
    testsupport::WriteHostFile(file, whole);
    EXPECT_EQ(exported[1], exported[0]);
    EXPECT_EQ(causes[1], causes[0]);
    EXPECT_FALSE(causes[0].empty());
    EXPECT_GT(exported[0].size(), 3u);
  }
}

// Writes a table keeps until its lock goes may fail only when the run
// releases it: the run hears of that as its failure.
TEST_F(ExchangeTest, FailedReleaseAtTheEndIsTheRunsFailure) {
  const rmcalls::LockCalls real = rmcalls::RecordManagerLockCalls();
  rmcalls::LockCalls failing = real;
  failing.isShared = [](recordmgr::TableHandle) { return true; };
  failing.release = [&](recordmgr::TableHandle t) {
    real.release(t);
    recordmgr::rmOk = false;
    recordmgr::rmError = recordmgr::kShortWrite;
  };
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  {
    rmcalls::ScopedLockCalls scoped(failing);
    ASSERT_TRUE(endpoint_->Begin(false));
    EXPECT_FALSE(endpoint_->Finish());
  }
  endpoint_->SetAccount(nullptr);
  ASSERT_TRUE(endpoint_->Failed());
  EXPECT_EQ(endpoint_->Failure().cause, "disk full");
  EXPECT_EQ(console_.Text(), "");
}

// What the tables kept in memory of a run is written when the run gives
// back their locks, not when the program ends: a failure to write it is the
// run's.
TEST_F(ExchangeTest, WhatTheTablesKeptIsWrittenWhenTheRunEnds) {
  exchange::RunAccount account;
  endpoint_->SetAccount(&account);
  ASSERT_TRUE(endpoint_->Begin(false));
  account.BeginLine(1);
  endpoint_->SetField(Id("Chart Number"), "W-1");
  endpoint_->SetField(Id("Visit Date"), "1/2/1995");
  EXPECT_TRUE(endpoint_->StoreRecord());
  account.EndLine();
  {
    // Each record written as it is stored, so that the line's own write fails.
    const bool gather = recordmgr::GatherAppends;
    recordmgr::GatherAppends = false;
    platform::dos::FaultInjector faults;
    faults.FailFrom(platform::dos::kFnWrite, 1, platform::dos::kErrGeneralFailure);
    EXPECT_FALSE(endpoint_->Finish());
    EXPECT_GE(faults.Count(platform::dos::kFnWrite), 1);
    recordmgr::GatherAppends = gather;
  }
  endpoint_->SetAccount(nullptr);
  ASSERT_TRUE(endpoint_->Failed());
  EXPECT_EQ(endpoint_->Failure().dosError, platform::dos::kErrGeneralFailure);
  EXPECT_EQ(console_.Text(), "");
}

// On a shared table the chart table's write lock is taken once for the
// whole run and released at its end; the changes inside nest in it.
// The chart table, and the visit and therapy tables every line may change,
// are held for the whole run, taken in that order and given back in the
// reverse one; nothing is released line by line.
TEST_F(ExchangeTest, RunHoldsItsTablesLocks) {
  std::vector<std::pair<char, recordmgr::TableHandle>> calls;  // 'L'ock or 'R'elease
  const rmcalls::LockCalls real = rmcalls::RecordManagerLockCalls();
  rmcalls::LockCalls counted = real;
  counted.writeLock = [&](recordmgr::TableHandle t) {
    calls.emplace_back('L', t);
    real.writeLock(t);
  };
  counted.release = [&](recordmgr::TableHandle t) {
    calls.emplace_back('R', t);
    real.release(t);
  };
  counted.isShared = [](recordmgr::TableHandle) { return true; };
  rmcalls::ScopedLockCalls scoped(counted);

  const recordmgr::TableHandle chart = OpenTables().chart->Handle();
  const recordmgr::TableHandle visits = OpenTables().visits->Handle();
  const recordmgr::TableHandle therapy = OpenTables().therapy->Handle();
  const std::vector<std::pair<char, recordmgr::TableHandle>> taken = {
      {'L', chart}, {'L', visits}, {'L', therapy}};
  const std::vector<std::pair<char, recordmgr::TableHandle>> givenBack = {
      {'R', therapy}, {'R', visits}, {'R', chart}};
  const Format format = Fmt({"Chart Number", "Last Name", "Visit Date"});
  ASSERT_TRUE(endpoint_->Begin(false));
  EXPECT_EQ(calls, taken);
  for (const Line& line :
       std::vector<Line>{{"K-1", "One", "1/1/1990"}, {"K-2", "Two", "1/1/1990"}}) {
    for (size_t i = 0; i < format.size(); ++i) endpoint_->SetField(format[i], line[i]);
    endpoint_->StoreRecord();
  }
  EXPECT_EQ(calls, taken);
  calls.clear();
  endpoint_->Finish();
  EXPECT_EQ(calls, givenBack);
  for (FileBlock* block : {static_cast<FileBlock*>(OpenTables().chart.get()),
                           static_cast<FileBlock*>(OpenTables().visits.get()),
                           static_cast<FileBlock*>(OpenTables().therapy.get())})
    EXPECT_EQ(block->LockLevel(), 0);

  calls.clear();
  Export(format);
  std::vector<std::pair<char, recordmgr::TableHandle>> whole = taken;
  whole.insert(whole.end(), givenBack.begin(), givenBack.end());
  EXPECT_EQ(calls, whole);
}

}  // namespace
}  // namespace patientdb
