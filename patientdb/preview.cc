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
    case PatientDatabaseEndpoint::kPhysician1Slot:
      return FieldHome::kPhysician1;
    case PatientDatabaseEndpoint::kPhysician2Slot:
      return FieldHome::kPhysician2;
    case PatientDatabaseEndpoint::kInsurerSlot:
      return FieldHome::kInsurer;
    case PatientDatabaseEndpoint::kChartSlot:
      return FieldHome::kChart;
    case PatientDatabaseEndpoint::kVisitSlot:
      return FieldHome::kVisit;
    case PatientDatabaseEndpoint::kTherapy1Slot:
      return FieldHome::kTherapy1;
    case PatientDatabaseEndpoint::kTherapy2Slot:
      return FieldHome::kTherapy2;
    default:
      return FieldHome::kNone;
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

PreviewRecorder::PreviewRecorder(PatientDatabaseEndpoint& endpoint, std::vector<uint16_t> fields,
                                 PreviewSink& sink)
    : endpoint_(endpoint),
      fields_(std::move(fields)),
      sink_(sink),
      old_(std::make_unique<PatientRecordSet>()),
      now_(std::make_unique<PatientRecordSet>()) {}

TableStatus PreviewRecorder::BeforeStore(int slot, FileBlock&, int32_t, Bytes before, Bytes after) {
  slot_ = slot;
  adding_ = before.empty();
  before_.assign(before.begin(), before.end());
  after_.assign(after.begin(), after.end());
  return {};
}

void PreviewRecorder::Flush() {
  if (!entryOpen_) return;
  entryOpen_ = false;
  if (entry_.added) {
    ++added_;
  } else if (entry_.changes.empty()) {
    return;
  } else if (!entryWasAdded_) {
    // Only physicians and insurers change on the line of a patient an
    // earlier line adds: listed, and the patient counted as added only.
    if (!Has(changedIds_, entryId_)) ++changed_;
    Put(changedIds_, entryId_);
  }
  sink_.Patient(entry_);
}

void PreviewRecorder::Finish() {
  Flush();
}

PreviewPatient& PreviewRecorder::PatientOfLine() {
  const ChartRecord& chart = endpoint_.Records().chart;
  const int64_t line = endpoint_.Account() != nullptr ? endpoint_.Account()->CurrentLine() : 0;
  if (entryOpen_ && entryId_ == chart.patientId && entry_.line == line) return entry_;
  Flush();
  entryOpen_ = true;
  entryId_ = chart.patientId;
  entryWasAdded_ = Has(addedIds_, chart.patientId);
  entry_.added = false;
  entry_.line = line;
  entry_.changes.clear();
  entry_.chartNumber = util::TrimmedView(chart.chartNumber.View());
  entry_.name = chart.person.ListedName();
  entry_.birthDate = chart.birthDate > 0 ? util::DateText(chart.birthDate) : std::string();
  return entry_;
}

void PreviewRecorder::Compare(int slot, const RecordImage& before, const RecordImage& after,
                              std::vector<PreviewChange>& changes) {
  const FieldHome home = HomeOfSlot(slot);
  const FieldCatalogue& catalogue = endpoint_.Catalogue();
  const std::vector<std::string>& names = endpoint_.FieldNames();
  *old_ = endpoint_.Records();
  *now_ = endpoint_.Records();
  FieldRecords oldFields = Decoded(*old_, slot, before);
  FieldRecords newFields = Decoded(*now_, slot, after);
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
  const int64_t line = endpoint_.Account() != nullptr ? endpoint_.Account()->CurrentLine() : 0;
  // Physicians and insurers are stored ahead of the line's chart: what the
  // line changes of them goes with its patient, and waits for the chart of
  // a patient the line adds.
  if (doctor && endpoint_.Records().newPatient) {
    if (pendingLine_ != line) pending_.clear();
    pendingLine_ = line;
    CompareStored(slot, pending_);
    return;
  }
  PreviewPatient& patient = PatientOfLine();
  if (slot == PatientDatabaseEndpoint::kChartSlot && adding_) {
    patient.added = true;
    Put(addedIds_, entryId_);
    entryWasAdded_ = false;
    if (pendingLine_ == line)
      patient.changes.insert(patient.changes.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return;
  }
  // The records of a patient the import adds are listed as the patient.
  if (!doctor && (patient.added || entryWasAdded_)) return;
  CompareStored(slot, patient.changes);
}

void PreviewRecorder::CompareStored(int slot, std::vector<PreviewChange>& changes) {
  if (!adding_) {
    Compare(slot, before_, after_, changes);
    return;
  }
  // A new record of a patient who was there: its values against a blank one.
  static const RecordImage kBlankVisit = VisitRecord::New().Encode();
  static const RecordImage kBlankPhysician = DoctorRecord::New(DoctorRecord::kPhysician).Encode();
  static const RecordImage kBlankInsurer = DoctorRecord::New(DoctorRecord::kInsurer).Encode();
  switch (slot) {
    case PatientDatabaseEndpoint::kVisitSlot:
      Compare(slot, kBlankVisit, after_, changes);
      break;
    case PatientDatabaseEndpoint::kTherapy1Slot:
    case PatientDatabaseEndpoint::kTherapy2Slot: {
      const uint8_t kind = slot == PatientDatabaseEndpoint::kTherapy1Slot ? 1 : 2;
      Compare(slot, TherapyRecord::New(kind, endpoint_.Today()).Encode(), after_, changes);
      break;
    }
    case PatientDatabaseEndpoint::kInsurerSlot:
      Compare(slot, kBlankInsurer, after_, changes);
      break;
    default:
      Compare(slot, kBlankPhysician, after_, changes);
      break;
  }
}

}  // namespace patientdb
