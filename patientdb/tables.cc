// The nine patient tables: layouts, key builders, record equality, the
// comment cascade, and opening and closing the set.
#include "patientdb/tables.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "patientdb/keys.h"
#include "util/text.h"

namespace patientdb {

using recordmgr::rmOk;

namespace {

// A key builder needs a whole record image.
bool Whole(Bytes record, int32_t length) {
  if (record.size() >= static_cast<size_t>(length)) return true;
  recordmgr::FailAs(recordmgr::kShortRead);
  return false;
}

// A record's keys are built one after another from the same image, so the
// image last decoded is kept with its record.
template <typename Record>
bool RecordKey(Bytes record, int keyNr, std::string& key) {
  if (!Whole(record, Record::kLength)) return false;
  static std::array<uint8_t, Record::kLength> image;
  static Record decoded;
  static bool held = false;
  const Bytes whole = record.first(Record::kLength);
  if (!held || std::memcmp(image.data(), whole.data(), image.size()) != 0) {
    decoded = Record::DecodeFrom(whole);
    std::memcpy(image.data(), whole.data(), image.size());
    held = true;
  }
  if constexpr (requires { decoded.KeyInto(keyNr, key); })
    decoded.KeyInto(keyNr, key);
  else
    key = decoded.Key(keyNr);
  return true;
}

template <typename Block>
std::unique_ptr<FileBlock> Make() {
  return std::make_unique<Block>();
}
std::unique_ptr<FileBlock> MakeListTable() {
  return std::make_unique<ListBlock>(ListRecord::kKeyLength);
}
std::unique_ptr<FileBlock> MakeFieldTable() {
  return std::make_unique<ListBlock>(FieldDefRecord::kKeyLength);
}

std::unique_ptr<ListBlock>& FieldBlock() {
  static std::unique_ptr<ListBlock> block;
  return block;
}

std::string TablePath(std::string_view dataDir, std::string_view table) {
  return std::string(dataDir) + std::string(table);
}

}  // namespace

// ---- Layouts ------------------------------------------------------------------

const TableLayout& ChartLayout() {
  static const TableLayout layout{
      ChartRecord::kLength,
      {{15, true}, {11, true}, {11, true}, {4, false}, {14, true}, {10, true}}};
  return layout;
}
const TableLayout& TherapyLayout() {
  static const TableLayout layout{TherapyRecord::kLength, {{38, true}}};
  return layout;
}
const TableLayout& VisitLayout() {
  static const TableLayout layout{VisitRecord::kLength, {{8, true}}};
  return layout;
}
const TableLayout& ProcDiaLayout() {
  static const TableLayout layout{ProcDiaRecord::kLength, {{29, true}, {9, true}}};
  return layout;
}
const TableLayout& DoctorLayout() {
  static const TableLayout layout{DoctorRecord::kLength, {{33, true}}};
  return layout;
}
const TableLayout& ListLayout() {
  static const TableLayout layout{ListRecord::kLength, {{30, true}}};
  return layout;
}
const TableLayout& ReportLayout() {
  static const TableLayout layout{CommentPart::kLength, {{42, true}}};
  return layout;
}
const TableLayout& LabLayout() {
  static const TableLayout layout{LabDefRecord::kLength, {{16, true}, {4, false}}};
  return layout;
}
const TableLayout& FieldLayout() {
  static const TableLayout layout{FieldDefRecord::kLength, {{16, true}}};
  return layout;
}

// ---- Key builders and equality ---------------------------------------------------

// Where a chart image holds the patient id: after the reserved word.
constexpr size_t kChartPatientIdAt = 4;

// The patient id key is read from its image: it is asked for an image the
// table's own keys then see with another checksum word, so a decode for it
// would be done twice for every chart added.
bool ChartBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  if (keyNr == 4) {
    if (!Whole(record, ChartRecord::kLength)) return false;
    key.clear();
    AppendLongKey(key, LoadInt32(record.data() + kChartPatientIdAt));
    return true;
  }
  return RecordKey<ChartRecord>(record, keyNr, key);
}

bool ChartBlock::SameRecord(Bytes a, Bytes b) {
  if (a.size() < ChartRecord::kLength || b.size() < ChartRecord::kLength) return false;
  return std::equal(a.begin() + ChartRecord::kCompareFrom, a.begin() + ChartRecord::kCompareTo,
                    b.begin() + ChartRecord::kCompareFrom);
}

bool TherapyBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  return RecordKey<TherapyRecord>(record, keyNr, key);
}

// The one key of a visit is read from its image: a decode of the whole
// record for two of its words cost more than the key's insertion.
bool VisitBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  if (!Whole(record, VisitRecord::kLength)) return false;
  key = VisitRecord::KeyOfImage(record, keyNr);
  return true;
}

bool ProcDiaBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  return RecordKey<ProcDiaRecord>(record, keyNr, key);
}

bool LabBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  return RecordKey<LabDefRecord>(record, keyNr, key);
}

bool DoctorBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  return RecordKey<DoctorRecord>(record, keyNr, key);
}

bool ReportBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  return RecordKey<CommentPart>(record, keyNr, key);
}

bool ListBlock::BuildKey(Bytes record, int keyNr, std::string& key) {
  if (!Whole(record, 4 + keyLength_ + 2)) return false;
  key = keyNr == 1 ? ListKey(record, keyLength_) : std::string();
  return true;
}

// ---- Comment cascade ----------------------------------------------------------------

void ReportBlock::DeleteComment(int32_t link) {
  recordmgr::ClearStatus();
  if (link == 0) return;
  int32_t first = 0;
  LocateKey(1, first, CommentKey(CommentPart::kComment, 1, link));
  if (!rmOk) {
    if (recordmgr::ErrorClassOf() == recordmgr::ErrorClass::kSoft) recordmgr::ClearStatus();
    return;
  }
  RecordImage image(CommentPart::kLength);
  ReadChecked(first, image);
  if (!rmOk) return;
  // Part 1 is there, whatever length it claims.
  const int parts = std::max(1, CommentPart::PartsFor(CommentPart::DecodeFrom(image).length));
  for (int part = 1; part <= parts; ++part) {
    int32_t recNo = 0;
    LocateKey(1, recNo, CommentKey(CommentPart::kComment, static_cast<uint8_t>(part), link));
    if (!rmOk) {
      recordmgr::ClearStatus();
      continue;
    }
    ReadChecked(recNo, image);
    if (!rmOk) continue;
    GenericDelete(recNo, image);
  }
}

// The record is compared with the stored copy as it was read, link
// included; only the caller's image shows the link cleared afterwards.
void CommentOwnerBlock::DeleteEntry(int32_t recNo, MutableBytes image) {
  const size_t at = static_cast<size_t>(CommentLinkOffset());
  if (image.size() < at + 4) return GenericDelete(recNo, image);
  const int32_t link = LoadInt32(image.data() + at);
  if (link != 0 && comments_ != nullptr) comments_->DeleteComment(link);
  RecordImage asRead(image.begin(), image.end());
  if (link != 0) StoreInt32(image.data() + at, 0);
  GenericDelete(recNo, asRead);
}

// ---- The set -------------------------------------------------------------------------

std::span<const PatientTableType> PatientTableTypes() {
  static const std::array<PatientTableType, 9> types = {{
      {kChartTable, ChartLayout, Make<ChartBlock>},
      {kTherapyTable, TherapyLayout, Make<TherapyBlock>},
      {kVisitTable, VisitLayout, Make<VisitBlock>},
      {kProcDiaTable, ProcDiaLayout, Make<ProcDiaBlock>},
      {kDoctorTable, DoctorLayout, Make<DoctorBlock>},
      {kListTable, ListLayout, MakeListTable},
      {kReportTable, ReportLayout, Make<ReportBlock>},
      {kLabTable, LabLayout, Make<LabBlock>},
      {kFieldTable, FieldLayout, MakeFieldTable},
  }};
  return types;
}

const PatientTableType* FindPatientTable(std::string_view name) {
  const std::string wanted = util::UpperText(name);
  for (const PatientTableType& type : PatientTableTypes())
    if (util::UpperText(type.name) == wanted) return &type;
  return nullptr;
}

PatientTables& OpenTables() {
  static PatientTables tables;
  return tables;
}

void OpenPatientTables(std::string_view dataDir) {
  PatientTables& t = OpenTables();
  auto open = [&](auto& block, auto made, std::string_view name, const TableLayout& layout) {
    block = std::move(made);
    OpenOrCreate(*block, TablePath(dataDir, name), layout, false);
  };
  open(t.chart, std::make_unique<ChartBlock>(), kChartTable, ChartLayout());
  open(t.therapy, std::make_unique<TherapyBlock>(), kTherapyTable, TherapyLayout());
  open(t.visits, std::make_unique<VisitBlock>(), kVisitTable, VisitLayout());
  open(t.procDia, std::make_unique<ProcDiaBlock>(), kProcDiaTable, ProcDiaLayout());
  open(t.doctors, std::make_unique<DoctorBlock>(), kDoctorTable, DoctorLayout());
  open(t.lists, std::make_unique<ListBlock>(ListRecord::kKeyLength), kListTable, ListLayout());
  open(t.reports, std::make_unique<ReportBlock>(), kReportTable, ReportLayout());
  open(t.labs, std::make_unique<LabBlock>(), kLabTable, LabLayout());
  t.chart->SetCommentTable(t.reports.get());
  t.therapy->SetCommentTable(t.reports.get());
  t.visits->SetCommentTable(t.reports.get());
}

void ClosePatientTables() {
  PatientTables& t = OpenTables();
  t.chart.reset();
  t.therapy.reset();
  t.visits.reset();
  t.procDia.reset();
  t.doctors.reset();
  t.lists.reset();
  t.labs.reset();
  t.reports.reset();
}

void OpenFieldTable(std::string_view dataDir) {
  FieldBlock() = std::make_unique<ListBlock>(FieldDefRecord::kKeyLength);
  OpenOrCreate(*FieldBlock(), TablePath(dataDir, kFieldTable), FieldLayout(), false);
}

void CloseFieldTable() {
  FieldBlock().reset();
}

ListBlock* FieldTable() {
  return FieldBlock().get();
}

}  // namespace patientdb
