// A new practice data directory, with optional demonstration data.
#include "patientdb/practice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "patientdb/field_ids.h"
#include "patientdb/records.h"
#include "patientdb/tables.h"
#include "platform/dos/dos.h"
#include "recordmgr/recordmgr.h"
#include "util/datetime.h"
#include "util/text.h"

namespace patientdb {

namespace {

constexpr std::array<LabDefinition, 14> kLabs = {{
    {1, "PSA"},
    {2, "Creatinine"},
    {3, "Hemoglobin"},
    {4, "Leukocytes"},
    {5, "Urine pH"},
    {6, "Glucose"},
    {7, "BUN"},
    {8, "Potassium"},
    {9, "Free PSA"},
    {10, "Calcium"},
    {11, "Uric Acid"},
    {12, "Testosterone"},
    {13, "Sodium"},
    {14, "Hematocrit"},
}};

// Plausible ranges in cents, per lab id.
struct LabRange {
  int low, high;
};
constexpr std::array<LabRange, 15> kLabRanges = {{
    {0, 0},
    {50, 1200},
    {60, 180},
    {1100, 1750},
    {350, 1100},
    {500, 800},
    {7000, 14000},
    {700, 2500},
    {350, 520},
    {10, 300},
    {850, 1050},
    {300, 800},
    {25000, 90000},
    {13500, 14600},
    {3500, 5000},
}};

// ---- Synthetic people -----------------------------------------------------------

constexpr std::array<std::string_view, 16> kFamilyStarts = {
    "Ash", "Brin", "Dun", "Fel", "Gar", "Hol", "Kes", "Lan",
    "Mer", "Nor",  "Pem", "Rad", "Sel", "Ver", "Wex", "Yar"};
constexpr std::array<std::string_view, 12> kFamilyEnds = {
    "cott", "wick", "worth", "by", "holm", "stead", "ton", "field", "mar", "den", "ley", "vale"};
constexpr std::array<std::string_view, 16> kGivenNames = {
    "Alvin", "Bremon", "Caria", "Dadra", "Elissa", "Fana",  "Gibert", "Hara",
    "Kamon", "Malen",  "Nena",  "Orin",  "Palen",  "Savin", "Vabert", "Wilnie"};
constexpr std::array<std::string_view, 10> kStreets = {
    "Birch Way",   "Elm Ave",  "Spruce Pl", "Ash Way", "Cedar St",
    "Quarry Blvd", "Maple Rd", "Willow Ln", "Pine Ct", "Hazel Dr"};
constexpr std::array<std::string_view, 8> kTowns = {"Clearport",  "Silver Hills", "Lakedale",
                                                    "Redfield",   "Ash Springs",  "Brook Springs",
                                                    "Springdale", "Silverburg"};
constexpr std::array<std::string_view, 6> kCounties = {
    "Brook Parish", "River County", "Elm County", "Clear Parish", "Lake Parish", "Red Parish"};
constexpr std::array<std::string_view, 5> kDistricts = {
    "North Pine", "Red District", "Hazel District", "Glen District", "Elm District"};

struct Doctor {
  std::string_view family, given, number;
};
constexpr std::array<Doctor, 4> kPhysicians = {{
    {"Selfield", "Falia", "UR0950"},
    {"Drosvale", "Hara", "UR0968"},
    {"Haskvale", "Elilia", "UR9120"},
    {"Galrick", "Kamon", "UR4410"},
}};
constexpr std::array<std::string_view, 3> kInsurers = {
    "Prairie Care Alliance", "Redwood Benefit Trust", "Meridian Health Plan"};

struct CodedEntry {
  std::string_view code, description;
};
constexpr std::array<CodedEntry, 5> kProcedures = {{
    {"71000", "Cystoscopy"},
    {"71111", "Uroflowmetry"},
    {"71222", "Bladder instillation"},
    {"71259", "Lithotripsy"},
    {"71444", "Post-void residual"},
}};
constexpr std::array<CodedEntry, 5> kDiagnoses = {{
    {"U100.0", "Renal calculus"},
    {"U170.0", "Ureteral calculus"},
    {"U247.1", "Bladder infection"},
    {"U296.8", "Bladder dysfunction"},
    {"U310.0", "Prostatic calculus"},
}};
constexpr std::array<std::string_view, 4> kMedications = {"Tamsulosin", "Finasteride", "Oxybutynin",
                                                          "Ciprofloxacin"};
constexpr std::array<std::string_view, 3> kTreatments = {"Pelvic floor training",
                                                         "Instillation course", "Bladder training"};

class Demo {
 public:
  explicit Demo(uint32_t seed) : random_(seed) {}
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename List>
  auto Pick(const List& list) {
    return list[static_cast<size_t>(Between(0, static_cast<int>(list.size()) - 1))];
  }
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + Between(0, 9)));
    return s;
  }
  std::string Phone() { return "(" + std::to_string(Between(201, 989)) + ") 555-01" + Digits(2); }
  std::string PostalCode() { return Digits(5) + "-" + Digits(4); }
  int32_t Date(int firstYear, int lastYear) {
    for (;;) {
      const int32_t d =
          util::MakeDayNumber(Between(1, 28), Between(1, 12), Between(firstYear, lastYear));
      if (d >= 0) return d;
    }
  }

 private:
  std::mt19937 random_;
};

void FillPerson(Demo& demo, PersonBlock& person, std::string_view family, std::string_view given) {
  person.lastName.Set(family);
  person.firstName.Set(given);
  person.address.Set(std::to_string(demo.Between(10, 9999)) + " " +
                     std::string(demo.Pick(kStreets)));
  person.city.Set(demo.Pick(kTowns));
  person.county.Set(demo.Pick(kCounties));
  person.district.Set(demo.Pick(kDistricts));
  person.postalCode.Set(demo.PostalCode());
  person.phone.Set(demo.Phone());
}

// Adds the record to the table; false, with `error` saying why, when it
// cannot.
template <typename Record>
bool Added(FileBlock& table, const Record& record, std::string& error) {
  RecordImage image = record.Encode();
  int32_t recNo = 0;
  const TableStatus added = table.AddEntry(image, recNo);
  if (added.Ok()) return true;
  error = "cannot add to " + table.Name() + ": " + added.Cause();
  return false;
}

// Lab slots of a visit: 1-6 always, further ones packed behind them and
// sorted by lab id, as a stored visit keeps them.
void FillLabs(Demo& demo, VisitRecord& visit) {
  for (int slot = 0; slot < VisitRecord::kFixedLabSlots; ++slot)
    if (demo.Between(0, 2) > 0) {
      const LabRange range = kLabRanges[slot + 1];
      visit.labSlots[slot].value.SetAmount(demo.Between(range.low, range.high));
    }
  int used = VisitRecord::kFixedLabSlots;
  for (int labId = 7; labId <= static_cast<int>(kLabs.size()); ++labId) {
    if (demo.Between(0, 3) != 0) continue;
    visit.labSlots[used].labId = static_cast<uint16_t>(labId);
    visit.labSlots[used].value.SetAmount(
        demo.Between(kLabRanges[labId].low, kLabRanges[labId].high));
    ++used;
  }
  visit.slotCount = static_cast<uint8_t>(used);
}

// The demonstration data, added to the open tables a step at a time: the
// physicians, the insurers and the code lists first, since the patients
// name them, then each patient with its visits and therapies. Every value
// comes from one seeded sequence in a fixed order, so a practice made
// twice holds the same people.
class DemoData {
 public:
  DemoData(PatientTables& tables, PracticeSummary& summary, std::string& error)
      : tables_(tables), summary_(summary), error_(error) {}

  bool Add(int patients) {
    if (!AddPhysicians() || !AddInsurers() || !AddCodeLists()) return false;
    for (int32_t id = 1; id <= patients; ++id)
      if (!AddPatient(id)) return false;
    return true;
  }

 private:
  bool AddPhysicians() {
    for (const Doctor& d : kPhysicians) {
      DoctorRecord doctor = DoctorRecord::New(DoctorRecord::kPhysician);
      FillPerson(demo_, doctor.person, d.family, d.given);
      doctor.doctorNumber.Set(d.number);
      physicianNames_.push_back(doctor.DisplayName());
      if (!Added(*tables_.doctors, doctor, error_)) return false;
      ++summary_.doctors;
    }
    return true;
  }

  bool AddInsurers() {
    for (std::string_view name : kInsurers) {
      DoctorRecord insurer = DoctorRecord::New(DoctorRecord::kInsurer);
      FillPerson(demo_, insurer.person, "", "");
      insurer.SetInsurerName(name);
      if (!Added(*tables_.doctors, insurer, error_)) return false;
      ++summary_.doctors;
    }
    return true;
  }

  // The procedures (kind 1) and diagnoses (kind 2) the visits are coded with.
  bool AddCodeLists() {
    for (const auto& [kind, list] : {std::pair{1, std::span<const CodedEntry>(kProcedures)},
                                     std::pair{2, std::span<const CodedEntry>(kDiagnoses)}}) {
      for (const CodedEntry& entry : list) {
        ProcDiaRecord record;
        record.kind = static_cast<uint8_t>(kind);
        record.description.Set(entry.description);
        record.code.Set(entry.code);
        if (!Added(*tables_.procDia, record, error_)) return false;
      }
    }
    return true;
  }

  bool AddPatient(int32_t id) {
    const ChartRecord chart = MakeChart(id);
    if (!Added(*tables_.chart, chart, error_)) return false;
    ++summary_.patients;
    const int visits = demo_.Between(1, 3);
    for (int v = 0; v < visits; ++v) {
      if (!Added(*tables_.visits, MakeVisit(chart), error_)) return false;
      ++summary_.visits;
    }
    return AddTherapies(id);
  }

  ChartRecord MakeChart(int32_t id) {
    ChartRecord chart = ChartRecord::New();
    chart.patientId = id;
    chart.changeDate = today_;
    chart.changeTime = now_;
    const std::string family =
        std::string(demo_.Pick(kFamilyStarts)) + std::string(demo_.Pick(kFamilyEnds));
    FillPerson(demo_, chart.person, family, demo_.Pick(kGivenNames));
    chart.sex.Set(demo_.Between(0, 3) == 0 ? "F" : "M");
    char chartNumber[16];
    std::snprintf(chartNumber, sizeof chartNumber, "%08d", id * 7919 % 100000000);
    chart.chartNumber.Set(chartNumber);
    chart.socialSecurity.Set("9" + demo_.Digits(2) + "-" + demo_.Digits(2) + "-" + demo_.Digits(4));
    chart.birthDate = demo_.Date(1925, 1995);
    chart.firstVisitDate = demo_.Date(1985, 1999);
    chart.physician1.Set(PickPhysician());
    if (demo_.Between(0, 2) == 0) chart.physician2.Set(PickPhysician());
    chart.insurer.Set(demo_.Pick(kInsurers));
    if (demo_.Between(0, 2) != 0) {
      chart.appointmentDate = today_ + demo_.Between(1, 90);
      chart.appointmentTime = util::MakeSeconds(demo_.Between(8, 16), demo_.Between(0, 3) * 15, 0);
      chart.appointmentReason.Set(demo_.Between(0, 1) ? "Follow-up" : "Lab review");
    }
    return chart;
  }

  // A visit seen by the patient's first physician, with one diagnosis,
  // perhaps a procedure, and lab values.
  VisitRecord MakeVisit(const ChartRecord& chart) {
    VisitRecord visit = VisitRecord::New();
    visit.patientId = chart.patientId;
    visit.visitDate = demo_.Date(1990, 2000);
    visit.seenBy.Set(chart.physician1.View());
    visit.fasting = static_cast<uint8_t>(demo_.Between(0, 1));
    const CodedEntry diagnosis = demo_.Pick(kDiagnoses);
    visit.diagnoses[0].description.Set(diagnosis.description);
    visit.diagnoses[0].code.Set(diagnosis.code);
    if (demo_.Between(0, 1)) {
      const CodedEntry procedure = demo_.Pick(kProcedures);
      visit.procedures[0].description.Set(procedure.description);
      visit.procedures[0].code.Set(procedure.code);
    }
    FillLabs(demo_, visit);
    return visit;
  }

  // Half of the patients take a medication (kind 2), a third have had a
  // treatment (kind 1).
  bool AddTherapies(int32_t id) {
    if (demo_.Between(0, 1)) {
      if (!Added(*tables_.therapy, MakeMedication(id), error_)) return false;
      ++summary_.therapies;
    }
    if (demo_.Between(0, 2) == 0) {
      if (!Added(*tables_.therapy, MakeTreatment(id), error_)) return false;
      ++summary_.therapies;
    }
    return true;
  }

  TherapyRecord MakeMedication(int32_t id) {
    TherapyRecord medication = TherapyRecord::New(2, demo_.Date(1990, 2000));
    medication.patientId = id;
    medication.name.Set(demo_.Pick(kMedications));
    medication.dose.Set(demo_.Between(0, 1) ? "0.4 mg" : "5 mg");
    medication.frequency.Set("daily");
    if (demo_.Between(0, 2) == 0) {
      medication.continuing = 0;
      medication.stopDate = medication.date + demo_.Between(30, 400);
      medication.adverseEvent = static_cast<uint8_t>(demo_.Between(0, 1));
    }
    return medication;
  }

  TherapyRecord MakeTreatment(int32_t id) {
    TherapyRecord treatment = TherapyRecord::New(1, 0);
    treatment.patientId = id;
    treatment.date = demo_.Date(1990, 2000);
    treatment.name.Set(demo_.Pick(kTreatments));
    return treatment;
  }

  const std::string& PickPhysician() {
    return physicianNames_[static_cast<size_t>(demo_.Between(0, 3))];
  }

  PatientTables& tables_;
  PracticeSummary& summary_;
  std::string& error_;
  Demo demo_{20260101};
  const int32_t today_ = util::TodayNumber();
  const int32_t now_ = util::NowSeconds();
  std::vector<std::string> physicianNames_;
};

// Fields_2: record n names field id n.
bool AddFieldNames(FileBlock& fields, PracticeSummary& summary, std::string& error) {
  for (const FixedField& field : FixedFields()) {
    FieldDefRecord record;
    record.keySource.Set(field.name);
    record.displayName.Set(field.name);
    record.fieldId = static_cast<uint16_t>(field.id);
    if (!Added(fields, record, error)) return false;
    ++summary.fields;
  }
  return true;
}

bool AddLabDefinitions(FileBlock& labs, PracticeSummary& summary, std::string& error) {
  for (const LabDefinition& lab : kLabs) {
    LabDefRecord record;
    record.name.Set(lab.name);
    record.labId = lab.labId;
    if (!Added(labs, record, error)) return false;
    ++summary.labs;
  }
  return true;
}

}  // namespace

std::span<const LabDefinition> PracticeLabDefinitions() {
  return kLabs;
}

bool CreatePracticeDirectory(std::string_view dataDir, int demoPatients, PracticeSummary& summary,
                             std::string& error) {
  summary = {};
  for (const PatientTableType& type : PatientTableTypes()) {
    const std::string dataFile = DataFileName(std::string(dataDir) + std::string(type.name));
    if (platform::dos::FileExists(dataFile)) {
      error = "the directory holds a patient database already (" + dataFile + ")";
      return false;
    }
  }

  OpenPatientTables(dataDir);
  OpenFieldTable(dataDir);
  PatientTables& tables = OpenTables();
  const bool ok = AddFieldNames(*FieldTable(), summary, error) &&
                  AddLabDefinitions(*tables.labs, summary, error) &&
                  (demoPatients <= 0 || DemoData(tables, summary, error).Add(demoPatients));
  CloseFieldTable();
  ClosePatientTables();
  return ok;
}

}  // namespace patientdb
