// The preview's observer: before and after images of every store, turned
// into the patients an import adds and the values it changes.
#include "patientdb/preview.h"

#include <utility>

#include "patientdb/database_endpoint.h"
#include "util/datetime.h"
#include "util/text.h"

namespace patientdb {

namespace {

FieldHome HomeOfSlot(int slot) {
  switch (slot) {
    case PatientDatabaseEndpoint::kPhysician1Slot: return FieldHome::kPhysician1;
    case PatientDatabaseEndpoint::kPhysician2Slot: return FieldHome::kPhysician2;
    case PatientDatabaseEndpoint::kInsurerSlot: return FieldHome::kInsurer;
    case PatientDatabaseEndpoint::kChartSlot: return FieldHome::kChart;
    case PatientDatabaseEndpoint::kVisitSlot: return FieldHome::kVisit;
    case PatientDatabaseEndpoint::kTherapy1Slot: return FieldHome::kTherapy1;
    case PatientDatabaseEndpoint::kTherapy2Slot: return FieldHome::kTherapy2;
    default: return FieldHome::kNone;
  }
}

// The records of the set, with the slot's own record decoded from `image`.
FieldRecords Decoded(PatientRecordSet& set, int slot, const RecordImage& image) {
  switch (slot) {
    case PatientDatabaseEndpoint::kPhysician1Slot:
      set.physician1 = DoctorRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kPhysician2Slot:
      set.physician2 = DoctorRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kInsurerSlot:
      set.insurer = DoctorRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kChartSlot:
      set.chart = ChartRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kVisitSlot:
      set.visit = VisitRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kTherapy1Slot:
      set.therapy1 = TherapyRecord::DecodeFrom(image);
      break;
    case PatientDatabaseEndpoint::kTherapy2Slot:
      set.therapy2 = TherapyRecord::DecodeFrom(image);
      break;
    default:
      break;
  }
  return set.Fields();
}

}  // namespace

PreviewRecorder::PreviewRecorder(PatientDatabaseEndpoint& endpoint, std::vector<uint16_t> fields)
    : endpoint_(endpoint), fields_(std::move(fields)) {}

TableStatus PreviewRecorder::BeforeStore(int slot, FileBlock&, int32_t, Bytes before,
                                         Bytes after) {
  slot_ = slot;
  adding_ = before.empty();
  before_.assign(before.begin(), before.end());
  after_.assign(after.begin(), after.end());
  return {};
}

PreviewPatient& PreviewRecorder::PatientOfLine() {
  const ChartRecord& chart = endpoint_.Records().chart;
  auto [it, isNew] = byPatientId_.emplace(chart.patientId, patients_.size());
  if (isNew) {
    PreviewPatient& p = patients_.emplace_back();
    if (exchange::RunAccount* account = endpoint_.Account()) p.line = account->CurrentLine();
    p.chartNumber = util::TrimText(chart.chartNumber.View());
    p.name = util::TrimText(chart.person.lastName.View());
    if (const std::string first = util::TrimText(chart.person.firstName.View()); !first.empty())
      p.name += ", " + first;
    p.birthDate = chart.birthDate > 0 ? util::DateText(chart.birthDate) : "";
  }
  return patients_[it->second];
}

void PreviewRecorder::Compare(int slot, const RecordImage& before, const RecordImage& after,
                              std::vector<PreviewChange>& changes) {
  const FieldHome home = HomeOfSlot(slot);
  const FieldCatalogue& catalogue = endpoint_.Catalogue();
  const std::vector<std::string>& names = endpoint_.FieldNames();
  PatientRecordSet old = endpoint_.Records();
  PatientRecordSet now = endpoint_.Records();
  FieldRecords oldFields = Decoded(old, slot, before);
  FieldRecords newFields = Decoded(now, slot, after);
  std::string a, b;
  for (const uint16_t index : fields_) {
    const FieldLocation location = catalogue.Locate(index);
    if (HomeOf(location) != home) continue;
    // A bound field keeps the places of the records it was bound to.
    BoundField(location, oldFields).Export(oldFields, a);
    BoundField(location, newFields).Export(newFields, b);
    if (a == b) continue;
    const std::string name = index < names.size() ? util::TrimText(names[index]) : "a value";
    changes.push_back({name, util::TrimText(a), util::TrimText(b)});
  }
}

void PreviewRecorder::AfterStore(int slot, FileBlock&, int32_t, bool stored) {
  if (!stored || slot != slot_) return;
  slot_ = -1;
  const bool doctor = slot < PatientDatabaseEndpoint::kChartSlot;
  if (slot == PatientDatabaseEndpoint::kChartSlot && adding_) {
    PreviewPatient& p = PatientOfLine();
    p.added = true;
    return;
  }
  std::vector<PreviewChange> changes;
  if (adding_) {
    // A new record of a patient who was there: its values against a blank one.
    PatientRecordSet blank;
    RecordImage empty;
    switch (slot) {
      case PatientDatabaseEndpoint::kVisitSlot: empty = VisitRecord::New().Encode(); break;
      case PatientDatabaseEndpoint::kTherapy1Slot:
        empty = TherapyRecord::New(1, endpoint_.Today()).Encode();
        break;
      case PatientDatabaseEndpoint::kTherapy2Slot:
        empty = TherapyRecord::New(2, endpoint_.Today()).Encode();
        break;
      case PatientDatabaseEndpoint::kInsurerSlot:
        empty = DoctorRecord::New(DoctorRecord::kInsurer).Encode();
        break;
      default: empty = DoctorRecord::New(DoctorRecord::kPhysician).Encode(); break;
    }
    Compare(slot, empty, after_, changes);
  } else {
    Compare(slot, before_, after_, changes);
  }
  if (doctor) {
    pending_.insert(pending_.end(), changes.begin(), changes.end());
    return;
  }
  PreviewPatient& p = PatientOfLine();
  if (p.added) {
    pending_.clear();
    return;
  }
  p.changes.insert(p.changes.end(), pending_.begin(), pending_.end());
  pending_.clear();
  p.changes.insert(p.changes.end(), changes.begin(), changes.end());
}

}  // namespace patientdb
