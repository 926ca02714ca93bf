// The DATA field catalogue: building the list from Fields_2 and labvalu2,
// and turning a list index back into a location.
#include "patientdb/field_catalogue.h"

#include <utility>

#include "patientdb/tables.h"
#include "recordmgr/recordmgr.h"
#include "util/text.h"

namespace patientdb {

FieldLocation FieldCatalogue::Locate(int a) const {
  if (a <= 0) return {};
  if (a <= fixedCount) return FieldLocation::Fixed(fixedIds[static_cast<size_t>(a)]);
  if (a >= firstProcedure && a <= lastProcedure) {
    const int offset = a - firstProcedure;
    return FieldLocation::Procedure(offset / kProcedureParts + 1,
                                    static_cast<EntryPart>(offset % kProcedureParts));
  }
  if (a > lastDiagnosis) {
    if (a >= firstLab && a < firstLab + labCount)
      return FieldLocation::Lab(labIds[static_cast<size_t>(a - firstLab + 1)]);
    return {};
  }
  if (a >= firstDiagnosis) {
    const int offset = a - firstDiagnosis;
    return FieldLocation::Diagnosis(offset / kDiagnosisParts + 1,
                                    static_cast<EntryPart>(offset % kDiagnosisParts));
  }
  return {};
}

int FieldCatalogue::UsedId(int a) const {
  if (a <= 0) return 0;
  if (a <= fixedCount) return fixedIds[static_cast<size_t>(a)];
  return kVisitEntryId;
}

DataFieldList::DataFieldList(CatalogueSource& source, FieldCatalogue& catalogue) {
  catalogue = FieldCatalogue{};

  // The record of each field id; a later record with the same id wins. The
  // records are kept as read, so a second read cannot put another name (or
  // none) at a position the fixed ids already count.
  std::array<FieldDefRecord, kFieldRecords + 1> byId{};
  std::array<bool, kFieldRecords + 1> present{};
  source.OpenFields();
  // Reading past the records in use would only report every missing one.
  const int32_t inUse = source.FieldRecordsInUse();
  int32_t seen = 0;
  for (int32_t r = 1; r <= kFieldRecords && seen < inUse; ++r) {
    FieldDefRecord record;
    if (!source.ReadFieldRecord(r, record)) continue;
    if (record.reserved != 0) continue;  // erased
    ++seen;
    if (record.fieldId < 1 || record.fieldId > kFieldRecords) continue;
    byId[record.fieldId] = record;
    present[record.fieldId] = true;
  }
  for (int id = 1; id <= kFieldRecords; ++id) {
    if (!IsOfferedId(id) || !present[static_cast<size_t>(id)]) continue;
    ++catalogue.fixedCount;
    catalogue.fixedIds[static_cast<size_t>(catalogue.fixedCount)] = static_cast<uint16_t>(id);
    Append(util::TrimText(byId[static_cast<size_t>(id)].displayName.View()));
  }
  source.CloseFields();

  catalogue.firstProcedure = catalogue.fixedCount + 1;
  for (int n = 1; n <= VisitRecord::kProcedures; ++n) {
    const std::string number = util::NumberText(n);
    Append("Procedure Code " + number);
    Append("Procedure Desc " + number);
    Append("Procedure Cost " + number);
  }
  catalogue.lastProcedure = catalogue.fixedCount + kProcedureEntries;

  catalogue.firstDiagnosis = catalogue.lastProcedure + 1;
  for (int n = 1; n <= VisitRecord::kDiagnoses; ++n) {
    const std::string number = util::NumberText(n);
    Append("Diagnosis Code " + number);
    Append("Diagnosis Desc " + number);
  }
  catalogue.lastDiagnosis = catalogue.lastProcedure + kDiagnosisEntries;

  source.Begin();
  catalogue.firstLab = catalogue.lastDiagnosis + 1;
  source.WalkLabs([&](const LabDefRecord& lab) {
    if (catalogue.labCount >= kMaxLabEntries) return false;
    Append(util::TrimText(lab.name.View()));
    ++catalogue.labCount;
    catalogue.labIds[static_cast<size_t>(catalogue.labCount)] =
        static_cast<uint16_t>(lab.labId & 0xFFFF);
    return catalogue.labCount < kMaxLabEntries;
  });
  source.Finish();
}

// ---- Over the patient tables ---------------------------------------------------

TableCatalogueSource::TableCatalogueSource(std::string dataDir, std::function<void()> begin,
                                           std::function<void()> finish)
    : dataDir_(std::move(dataDir)), begin_(std::move(begin)), finish_(std::move(finish)) {}

void TableCatalogueSource::OpenFields() {
  OpenFieldTable(dataDir_);
}

void TableCatalogueSource::CloseFields() {
  CloseFieldTable();
}

bool TableCatalogueSource::ReadFieldRecord(int32_t recNo, FieldDefRecord& record) {
  ListBlock* table = FieldTable();
  if (table == nullptr || !table->IsOpen()) return false;
  RecordImage image(FieldDefRecord::kLength);
  table->ReadChecked(recNo, image);
  const bool read = recordmgr::rmOk;
  recordmgr::ClearStatus();
  if (!read) return false;
  record = FieldDefRecord::DecodeFrom(image);
  return true;
}

int32_t TableCatalogueSource::FieldRecordsInUse() {
  ListBlock* table = FieldTable();
  if (table == nullptr || !table->IsOpen()) return 0;
  const int32_t count = table->LiveRecordCount();
  const bool counted = recordmgr::rmOk;
  recordmgr::ClearStatus();
  return counted ? count : kFieldRecords;
}

void TableCatalogueSource::Begin() {
  if (begin_) begin_();
}

void TableCatalogueSource::Finish() {
  if (finish_) finish_();
}

void TableCatalogueSource::WalkLabs(const std::function<bool(const LabDefRecord&)>& take) {
  LabBlock* labs = OpenTables().labs.get();
  if (labs == nullptr || !labs->IsOpen()) return;
  constexpr int kLabIdKey = 2;
  labs->RewindKey(kLabIdKey);
  for (;;) {
    int32_t recNo = 0;
    std::string key;
    labs->StepKeyForward(kLabIdKey, recNo, key);
    if (!recordmgr::rmOk) break;
    RecordImage image(LabDefRecord::kLength);
    labs->ReadChecked(recNo, image);
    // An unreadable definition is left out rather than listed under the
    // previous one's name and id.
    if (!recordmgr::rmOk) continue;
    if (!take(LabDefRecord::DecodeFrom(image))) break;
  }
  recordmgr::ClearStatus();
}

}  // namespace patientdb
