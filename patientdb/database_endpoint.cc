// The patient database endpoint: record slots, the import's find-replay-store of one
// text line, and the export's walk over patients, visits and therapies.
#include "patientdb/database_endpoint.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <utility>

#include "patientdb/keys.h"
#include "recordmgr/recordmgr.h"
#include "util/datetime.h"
#include "util/text.h"

namespace patientdb {

namespace {

// The key of a table: key 1 unless a slot says otherwise.
constexpr int kMainKey = 1;
constexpr int kChartNameKey = 1;
constexpr int kChartSocialSecurityKey = 2;
constexpr int kChartNumberKey = 3;
constexpr int kChartPatientIdKey = 4;
constexpr int kChartAppointmentKey = 5;
constexpr int kChartPostalCodeKey = 6;

// The fixed ids a slot's lookup key is made of.
UsedSet Ids(std::initializer_list<int> ids) {
  UsedSet set;
  for (int id : ids) set.set(static_cast<size_t>(id));
  return set;
}

bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The patient id a LongKey text holds.
int32_t FromLongKey(std::string_view key) {
  if (key.size() < 4) return 0;
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(key[i]);
  return static_cast<int32_t>(n ^ 0x80000000u);
}

// The keys of Therapy2 start with the kind byte and the patient's LongKey.
bool TherapyOf(std::string_view key, uint8_t kind, std::string_view patient) {
  return key.size() >= 5 && static_cast<uint8_t>(key[0]) == kind && key.substr(1, 4) == patient;
}

// A practice has a few dozen physicians and insurers; a file that names
// thousands does not make the memo grow with it.
constexpr size_t kDoctorMemoLimit = 512;

void Remember(DoctorMemo& memo, const std::string& key, std::optional<StoredDoctor> doctor) {
  if (memo.size() >= kDoctorMemoLimit && memo.find(key) == memo.end()) memo.clear();
  memo[key] = std::move(doctor);
}

// ---- The slots ------------------------------------------------------------------

template <typename Record>
class TypedSlot : public RecordSlot {
 public:
  TypedSlot(FileBlock* table, UsedSet keyIds, UsedSet allIds, Record& record)
      : RecordSlot(table, keyIds, allIds), record_(record) {}

 protected:
  void EncodeRecord(MutableBytes image) const override { record_.EncodeTo(image); }
  void DecodeRecord(Bytes image) override { record_ = Record::DecodeFrom(image); }
  int32_t Length() const override { return Record::kLength; }
  std::string KeyText() const override { return record_.Key(keyNumber_); }

  Record& record_;
};

// Most lines name one of a few physicians and insurers: what a run has
// found or stored is looked up again only when another station could have
// changed it.
class DoctorSlot : public TypedSlot<DoctorRecord> {
 public:
  DoctorSlot(FileBlock* table, UsedSet keyIds, UsedSet allIds, DoctorRecord& record, uint8_t kind,
             PatientDatabaseEndpoint& endpoint)
      : TypedSlot(table, keyIds, allIds, record), kind_(kind), endpoint_(endpoint) {}
  void Clear() override {
    record_ = DoctorRecord::New(kind_);
    status_ = kUntouched;
    nameless_ = false;
  }

  // A blank name names no one: looked up, it would find whichever record
  // has none. The slot stays untouched; other values given it are lost, and
  // said so.
  TableStatus Locate(const UsedSet& used, bool mayFind) override {
    if ((used & (keyIds_ | allIds_)).any()) {
      record_.KeyInto(key_);
      if (key_.find_first_not_of(' ', 1) == std::string::npos) {
        nameless_ = !(record_ == DoctorRecord::New(kind_));
        return {};
      }
    }
    return TypedSlot::Locate(used, mayFind);
  }

  TableStatus Find() override {
    DoctorMemo* memo = endpoint_.Doctors();
    record_.KeyInto(key_);
    const std::string& key = key_;
    if (memo != nullptr) {
      if (const auto it = memo->find(key); it != memo->end()) {
        if (!it->second) return {};
        oldImage_ = it->second->image;
        record_ = it->second->record;
        recordNumber_ = it->second->recNo;
        status_ = kFound;
        return {};
      }
    }
    int32_t recNo = 0;
    TableStatus located = table_->LocateKey(keyNumber_, recNo, key);
    if (located.NotFound()) {
      if (memo != nullptr) Remember(*memo, key, std::nullopt);
      return {};
    }
    if (!located.Ok()) return located;
    TableStatus read = ReadInto(recNo);
    if (read.Failed()) return read;
    recordNumber_ = recNo;
    status_ = kFound;
    if (memo != nullptr) Remember(*memo, key, StoredDoctor{recNo, oldImage_});
    return read;
  }

  TableStatus Store() override {
    const int status = status_;
    TableStatus stored = RecordSlot::Store();
    if (nameless_) {
      dropped_ = kind_ == DoctorRecord::kInsurer ? "an insurer without a name is not stored"
                                                 : "a physician without a name is not stored";
    }
    DoctorMemo* memo = endpoint_.Doctors();
    if (memo == nullptr || status == kUntouched) return stored;
    if (!stored.Ok()) {
      memo->clear();
      return stored;
    }
    // A line that names a physician as stored changes nothing to remember.
    if (status == kFound && work_ == oldImage_) return stored;
    if (status == kFound) memo->erase(DoctorRecord::DecodeFrom(oldImage_).Key(kMainKey));
    Remember(*memo, KeyText(), StoredDoctor{recordNumber_, work_});
    return stored;
  }

 private:
  uint8_t kind_;
  PatientDatabaseEndpoint& endpoint_;
  std::string key_;  // the key Find looks up, kept for its buffer
  bool nameless_ = false;
};

class TherapySlot : public TypedSlot<TherapyRecord> {
 public:
  TherapySlot(FileBlock* table, UsedSet keyIds, UsedSet allIds, TherapyRecord& record, uint8_t kind,
              const PatientDatabaseEndpoint& endpoint)
      : TypedSlot(table, keyIds, allIds, record), kind_(kind), endpoint_(endpoint) {}
  void Clear() override {
    record_ = TherapyRecord::New(kind_, endpoint_.Today());
    status_ = kUntouched;
  }

  // A therapy without a name is what an export writes for a patient with
  // fewer therapies than lines, or none: it is not added. Values it was given beyond
  // those of such a filler are lost, and said so.
  TableStatus Store() override {
    if (status_ == kNew && util::TrimText(record_.name.View()).empty()) {
      // The export writes a therapy the patient lacks as empty fields, its
      // flags read back as their false words.
      TherapyRecord filler = TherapyRecord::New(kind_, record_.date);
      filler.patientId = record_.patientId;
      filler.continuing = record_.continuing;
      filler.adverseEvent = record_.adverseEvent;
      written_ = false;
      dropped_ = record_ == filler ? "" : "a therapy without a name is not added";
      return {};
    }
    return RecordSlot::Store();
  }

 private:
  uint8_t kind_;
  const PatientDatabaseEndpoint& endpoint_;
};

class VisitSlot : public TypedSlot<VisitRecord> {
 public:
  using TypedSlot::TypedSlot;
  void Clear() override {
    static const VisitRecord kBlank = VisitRecord::New();
    record_ = kBlank;
    status_ = kUntouched;
  }
  // A visit without a date is what an export writes for a patient with
  // fewer visits than lines, or none: it is not added, whatever its fasting
  // word. Values it was given beyond those of such a filler are lost, and
  // said so.
  TableStatus Store() override {
    if (status_ == kNew && record_.visitDate < 0) {
      VisitRecord filler = VisitRecord::New();
      filler.patientId = record_.patientId;
      filler.fasting = record_.fasting;
      written_ = false;
      dropped_ = record_ == filler ? "" : "a visit without a visit date is not added";
      return {};
    }
    if (status_ != kUntouched) TidyLabSlots();
    return RecordSlot::Store();
  }

 private:
  // Slots 1-6 stay; the other slots that hold a value close up behind them
  // in order, the rest are freed, and the slots in use are sorted by lab id.
  void TidyLabSlots() {
    auto& slots = record_.labSlots;
    size_t used = VisitRecord::kFixedLabSlots;
    for (size_t i = VisitRecord::kFixedLabSlots; i < slots.size(); ++i) {
      // A slot with lab id 0 is free whatever it holds.
      if (slots[i].value.HasValue() && slots[i].labId != 0) slots[used++] = slots[i];
    }
    for (size_t i = used; i < slots.size(); ++i) slots[i] = LabSlot{};
    record_.slotCount = static_cast<uint8_t>(used);
    // Sorted in place, equal ids kept in their order: a visit holds a few
    // slots, and a library sort would first ask for memory.
    for (size_t i = 1; i < used; ++i) {
      const LabSlot slot = slots[i];
      size_t j = i;
      for (; j > 0 && slots[j - 1].labId > slot.labId; --j) slots[j] = slots[j - 1];
      slots[j] = slot;
    }
  }
};

// The chart: found by chart number, then by social security number, else a
// new patient; stored with the change stamp under the table's lock.
class ChartSlot : public TypedSlot<ChartRecord> {
 public:
  ChartSlot(FileBlock* table, PatientDatabaseEndpoint& endpoint)
      : TypedSlot(table, UsedSet{}, UsedSet{}, endpoint.Records().chart), endpoint_(endpoint) {}

  void Clear() override {
    // Every line starts from a blank chart: it and its image are made once.
    static const ChartRecord kBlank = ChartRecord::New();
    static const RecordImage kBlankImage = kBlank.Encode();
    PatientRecordSet& set = endpoint_.Records();
    record_ = kBlank;
    set.newPatient = true;
    set.chartRecordNumber = 0;
    set.chartAsRead = kBlankImage;
    status_ = kUntouched;
  }

  TableStatus Locate(const UsedSet& used, bool) override {
    // A blank chart or social security number names no one: looking it up
    // would find whichever patient happens to have none and give this
    // line's data to that patient.
    TableStatus found;
    if (used[kChartNumberId] && !Blank(record_.chartNumber.View())) {
      keyNumber_ = kChartNumberKey;
      if (found = Find(); found.Failed()) return found;
    }
    if (status_ == kUntouched && used[kSocialSecurityId] && !Blank(record_.socialSecurity.View())) {
      keyNumber_ = kChartSocialSecurityKey;
      if (found = Find(); found.Failed()) return found;
    }
    if (status_ == kUntouched) status_ = kNew;
    PatientRecordSet& set = endpoint_.Records();
    set.newPatient = status_ == kNew;
    if (status_ == kFound) SharePatientId();
    return found;  // a record found may carry a checksum warning
  }

  TableStatus Find() override {
    const std::string key = KeyText();
    int32_t recNo = 0;
    TableStatus located = table_->LocateKey(keyNumber_, recNo, key);
    if (!located.Ok()) return located.NotFound() ? TableStatus{} : located;
    TableStatus read = ReadInto(recNo);
    if (read.Failed()) return read;
    PatientRecordSet& set = endpoint_.Records();
    set.chartAsRead = oldImage_;
    set.chartRecordNumber = recNo;
    recordNumber_ = recNo;
    status_ = kFound;
    return read;
  }

  TableStatus Store() override {
    PatientRecordSet& set = endpoint_.Records();
    written_ = false;
    if (endpoint_.Slot(PatientDatabaseEndpoint::kPhysician1Slot).GetStatus() != kUntouched) {
      set.physician1.DisplayNameInto(name_);
      record_.physician1.Set(name_);
    }
    if (endpoint_.Slot(PatientDatabaseEndpoint::kPhysician2Slot).GetStatus() != kUntouched) {
      set.physician2.DisplayNameInto(name_);
      record_.physician2.Set(name_);
    }

    record_.changeDate = endpoint_.Today();
    record_.changeTime = endpoint_.NowAtLine();
    if (set.newPatient) return AddPatient();
    if (TableStatus locked = table_->Lock(); !locked.Ok()) return locked;
    MutableBytes image = Encoded();
    const bool changed = !table_->SameRecord(set.chartAsRead, image);
    TableStatus stored;
    if (changed) stored = Observe(set.chartRecordNumber, set.chartAsRead, image);
    if (stored.Ok()) stored = table_->ChangeEntry(set.chartRecordNumber, set.chartAsRead, image);
    if (changed) Observed(set.chartRecordNumber, stored.Ok());
    if (stored.Ok()) {
      written_ = changed;
      set.chartAsRead.assign(image.begin(), image.end());
    }
    const TableStatus released = table_->Unlock();
    return stored.Ok() ? released : stored;
  }

 private:
  std::string name_;  // a physician's display name, kept for its buffer

  // A new patient, its patient id taken under the add's lock, so that no
  // other station can take the same number meanwhile.
  TableStatus AddPatient() {
    PatientRecordSet& set = endpoint_.Records();
    MutableBytes image = Encoded();
    int32_t recNo = 0;
    const TableStatus stored = table_->AddEntry(image, recNo, [&] {
      int32_t patientId = 0;
      const TableStatus next = NextPatientId(patientId);
      record_.patientId = patientId;
      Encoded();  // into the same image
      // Told once the patient id is in it, before the add.
      return next.Ok() ? Observe(0, {}, image) : next;
    });
    Observed(recNo, stored.Ok());
    if (stored.Ok()) {
      written_ = true;
      if (endpoint_.RunLocked())
        endpoint_.KnownNextPatientId() =
            record_.patientId == INT32_MAX ? INT32_MAX : record_.patientId + 1;
      set.newPatient = false;
      set.chartAsRead.assign(image.begin(), image.end());
      set.chartRecordNumber = recNo;
      recordNumber_ = recNo;
    } else {
      // Whatever the failed add left behind, the table says what is free.
      endpoint_.KnownNextPatientId() = 0;
    }
    if (status_ == kNew) SharePatientId();
    return stored;
  }

  // Visits and therapies belong to their patient through the patient id.
  void SharePatientId() {
    PatientRecordSet& set = endpoint_.Records();
    set.visit.patientId = record_.patientId;
    set.therapy1.patientId = record_.patientId;
    set.therapy2.patientId = record_.patientId;
  }

  // One above the largest patient id of the table, 1 for an empty table.
  // Runs under the table's write lock, so no other station can take the
  // same number meanwhile; while the run holds the lock, the number follows
  // from the last one this run gave.
  TableStatus NextPatientId(int32_t& id) {
    id = 1;
    if (const int32_t known = endpoint_.KnownNextPatientId(); known != 0) {
      id = known;
      return {};
    }
    int32_t live = 0;
    if (TableStatus counted = table_->LiveRecordCount(live); !counted.Ok() || live == 0)
      return counted.NotFound() ? TableStatus{} : counted;
    TableStatus walked = table_->RewindKey(kChartPatientIdKey);
    int32_t recNo = 0;
    std::string key;
    if (walked.Ok()) walked = table_->StepKeyBackward(kChartPatientIdKey, recNo, key);
    // An empty key gives 1; the unique patient id key turns away a number
    // already given.
    if (!walked.Ok()) return walked.NotFound() ? TableStatus{} : walked;
    const int32_t last = FromLongKey(key);
    id = last == INT32_MAX ? last : last + 1;
    return {};
  }

  PatientDatabaseEndpoint& endpoint_;
};

}  // namespace

// ---- Record set and pending values --------------------------------------------------

FieldRecords PatientRecordSet::Fields() {
  return {&chart, &visit, &therapy1, &therapy2, &physician1, &physician2, &insurer, {}, absent};
}

PendingValues::Entry* PendingValues::Push(uint16_t listIndex, std::string_view value) {
  if (entries_.size() >= kCapacity) return nullptr;
  Entry& e = entries_.emplace_back();
  e.listIndex = listIndex;
  e.length = static_cast<uint8_t>(std::min(value.size(), kValueLength));
  std::copy_n(value.begin(), e.length, e.text.begin());
  return &e;
}

// ---- Record slots -------------------------------------------------------------

TableStatus RecordSlot::Locate(const UsedSet& used, bool mayFind) {
  TableStatus found;
  if (mayFind && (keyIds_ & used) == keyIds_) {
    if (found = Find(); found.Failed()) return found;
  }
  if (status_ == kUntouched && (allIds_ & used).any()) status_ = kNew;
  return found;  // a record found may carry a checksum warning
}

TableStatus RecordSlot::Find() {
  int32_t recNo = 0;
  TableStatus located = table_->LocateKey(keyNumber_, recNo, KeyText());
  if (!located.Ok()) return located.NotFound() ? TableStatus{} : located;
  TableStatus read = ReadInto(recNo);
  if (read.Failed()) return read;
  recordNumber_ = recNo;
  status_ = kFound;
  return read;
}

TableStatus RecordSlot::ReadInto(int32_t recNo) {
  oldImage_.resize(static_cast<size_t>(Length()));
  TableStatus read = table_->ReadChecked(recNo, oldImage_);
  if (read.Failed()) return read;
  DecodeRecord(oldImage_);
  return read;
}

MutableBytes RecordSlot::Encoded() {
  work_.resize(static_cast<size_t>(Length()));
  EncodeRecord(work_);
  return work_;
}

TableStatus RecordSlot::Store() {
  written_ = false;
  dropped_.clear();
  if (status_ == kNew) return AddNew();
  if (status_ == kFound) return Rewrite();
  return {};
}

TableStatus RecordSlot::AddNew() {
  MutableBytes image = Encoded();
  if (TableStatus observed = Observe(0, {}, image); !observed.Ok()) return observed;
  TableStatus added = table_->AddEntry(image, recordNumber_);
  written_ = added.Ok();
  Observed(recordNumber_, written_);
  return added;
}

TableStatus RecordSlot::Rewrite() {
  MutableBytes image = Encoded();
  const bool changed = !table_->SameRecord(oldImage_, image);
  if (changed) {
    if (TableStatus observed = Observe(recordNumber_, oldImage_, image); !observed.Ok())
      return observed;
  }
  TableStatus rewritten = table_->ChangeEntry(recordNumber_, oldImage_, image);
  written_ = changed && rewritten.Ok();
  if (changed) Observed(recordNumber_, written_);
  return rewritten;
}

// ---- The endpoint -----------------------------------------------------------------

namespace {
// The endpoint whose tables are open: only it closes them.
PatientDatabaseEndpoint* tableOwner = nullptr;
}  // namespace

PatientDatabaseEndpoint::PatientDatabaseEndpoint(std::string dataDir)
    : dataDir_(std::move(dataDir)),
      records_(std::make_unique<PatientRecordSet>()),
      pending_(std::make_unique<PendingValues>()) {
  OpenPatientTables(dataDir_);
  tableOwner = this;
  PatientTables& t = OpenTables();
  PatientRecordSet& r = *records_;
  slots_[kPhysician1Slot] = std::make_unique<DoctorSlot>(
      t.doctors.get(), Ids({kPhysicianLastNameId, kPhysicianFirstNameId}),
      FieldIdsIn(FieldHome::kPhysician1), r.physician1, DoctorRecord::kPhysician, *this);
  slots_[kPhysician2Slot] = std::make_unique<DoctorSlot>(
      t.doctors.get(), Ids({kReferringLastNameId, kReferringFirstNameId}),
      FieldIdsIn(FieldHome::kPhysician2), r.physician2, DoctorRecord::kPhysician, *this);
  slots_[kInsurerSlot] = std::make_unique<DoctorSlot>(t.doctors.get(), Ids({kInsuranceCompanyId}),
                                                      FieldIdsIn(FieldHome::kInsurer), r.insurer,
                                                      DoctorRecord::kInsurer, *this);
  slots_[kChartSlot] = std::make_unique<ChartSlot>(t.chart.get(), *this);
  slots_[kVisitSlot] = std::make_unique<VisitSlot>(t.visits.get(), Ids({kVisitDateId}),
                                                   FieldIdsIn(FieldHome::kVisit), r.visit);
  slots_[kTherapy1Slot] =
      std::make_unique<TherapySlot>(t.therapy.get(), Ids({kTreatmentId, kTreatmentDateId}),
                                    FieldIdsIn(FieldHome::kTherapy1), r.therapy1, 1, *this);
  slots_[kTherapy2Slot] =
      std::make_unique<TherapySlot>(t.therapy.get(), Ids({kMedicationId, kMedicationStartDateId}),
                                    FieldIdsIn(FieldHome::kTherapy2), r.therapy2, 2, *this);
  ClearRecord();
}

PatientDatabaseEndpoint::~PatientDatabaseEndpoint() {
  DropWalkAhead();
  for (auto& slot : slots_) slot.reset();
  pending_.reset();
  records_.reset();
  if (tableOwner == this) {
    // After a run that failed, what the tables could still not write when
    // they close is that failure again, which the run has reported.
    std::optional<HeldReports> quiet;
    if (Failed()) quiet.emplace();
    ClosePatientTables();
    tableOwner = nullptr;
  }
}

std::unique_ptr<DataFieldList> PatientDatabaseEndpoint::BuildFieldList() {
  TableCatalogueSource source(
      dataDir_, [this] { Begin(true); }, [this] { Finish(); });
  auto list = std::make_unique<DataFieldList>(source, catalogue_);
  bound_.clear();  // bound to the catalogue as it was
  fieldNames_ = list->Names();
  return list;
}

void PatientDatabaseEndpoint::SetObserver(RecordObserver* observer) {
  observer_ = observer;
  for (size_t i = 0; i < kSlotCount; ++i) slots_[i]->SetObserver(observer, static_cast<int>(i));
}

void PatientDatabaseEndpoint::ClearRecord() {
  // One reading of the clock a line: the chart's change stamp is when its
  // line came, date and time of the same moment.
  util::NowStamp(today_, lineSeconds_);
  used_.reset();
  lineLookupIds_.clear();
  lookupIdRepeated_ = false;
  records_->absent = 0;
  for (auto& slot : slots_) slot->Clear();
}

bool PatientDatabaseEndpoint::Begin(bool asSource) {
  // Nothing of an earlier run, cancelled halfway or exported last, may
  // reach the first record of this one.
  DropWalkAhead();
  pending_->Clear();
  ClearRecord();
  bound_.clear();  // the catalogue may have been changed through Catalogue()
  nextPatientId_ = 0;
  doctorMemo_.clear();
  storedLines_.clear();
  lineNotes_.clear();
  lineRefused_.clear();
  lineTypedValues_ = lineUnreadableTyped_ = 0;
  lineNamesPatient_ = false;
  firstLineOfRun_ = true;
  contraryDateLine_ = ambiguousDates_ = 0;
  ambiguousDateLines_.clear();
  patientMarks_.clear();
  // A run reports its failures at its end, from the values.
  if (Account() != nullptr && !heldReports_) heldReports_.emplace();
  ChartBlock& chart = *OpenTables().chart;
  importing_ = !asSource;
  if (asSource) {
    // A walk that cannot start shows up at the first step of it.
    chart.RewindKey(kChartNameKey);
    runUsed_.reset();
    formatKnown_ = false;
    visitsDone_ = therapy2Done_ = therapy1Done_ = true;
  }
  if (!locked_) locked_ = chart.Lock().Ok();
  // An import looks patients up by chart and social security number only:
  // its other chart keys are built in bulk, and in the index before the
  // chart table is let go (Finish).
  if (locked_ && !asSource && !keysInBulk_) {
    chart.BuildKeysInBulk({kChartNameKey, kChartAppointmentKey, kChartPostalCodeKey});
    keysInBulk_ = true;
  }
  // Every line may add or change a visit and therapies. Holding their
  // tables too for the run, taken after the chart table as every run takes
  // them, keeps each line's change from being announced to the other
  // stations on its own: they cannot read the patients meanwhile anyway.
  // A table that cannot be had now is locked line by line as before.
  if (locked_ && runTablesLocked_ == 0) {
    for (FileBlock* table : RunTables()) {
      if (!table->Lock().Ok()) break;
      ++runTablesLocked_;
    }
  }
  return true;
}

bool PatientDatabaseEndpoint::SyncAtEnd() {
  return util::UpperText(platform::dos::GetEnv(kSyncVariable)) == "END";
}

std::array<FileBlock*, PatientDatabaseEndpoint::kRunTableCount>
PatientDatabaseEndpoint::RunTables() {
  PatientTables& tables = OpenTables();
  return {tables.visits.get(), tables.therapy.get()};
}

bool PatientDatabaseEndpoint::Finish() {
  DropWalkAhead();
  nextPatientId_ = 0;
  doctorMemo_.clear();
  // Released in the reverse order of taking: the chart table last. What the
  // tables could not write before they were released fails here, and the run
  // must hear of it.
  bool released = true;
  if (keysInBulk_) {
    released = Walked(OpenTables().chart->EndKeysInBulk());
    keysInBulk_ = false;
  }
  const auto runTables = RunTables();
  while (runTablesLocked_ > 0)
    released = Walked(runTables[--runTablesLocked_]->Unlock()) && released;
  if (locked_) {
    released = Walked(OpenTables().chart->Unlock()) && released;
    locked_ = false;
  }
  if (importing_ && released && SyncAtEnd()) {
    // Written into the host's page cache is what survives a kill; on the
    // disk is what survives a power loss. The run is done only then.
    PatientTables& tables = OpenTables();
    for (FileBlock* table : std::initializer_list<FileBlock*>{
             tables.chart.get(), tables.visits.get(), tables.therapy.get(), tables.doctors.get()})
      released = released && Walked(table->Sync());
  }
  importing_ = false;
  heldReports_.reset();
  storedLines_.clear();
  return released;
}

FieldRecords PatientDatabaseEndpoint::Fields() {
  FieldRecords fields = records_->Fields();
  fields.dates = dates_;
  return fields;
}

namespace {

// The fields whose values the lookups read, with a bit per slot whose record
// the value goes into: the chart's two keys, the physicians' and the
// insurer's names, the visit date, and what makes up a therapy's key (its
// name, its date and, for a medication, whether it goes on).
uint8_t LookupSlotsOf(int fixedId) {
  using E = PatientDatabaseEndpoint;
  const auto bit = [](int slot) { return static_cast<uint8_t>(1u << slot); };
  switch (fixedId) {
    case kChartNumberId:
    case kSocialSecurityId:
      return bit(E::kChartSlot);
    case kPhysicianLastNameId:
    case kPhysicianFirstNameId:
      return bit(E::kPhysician1Slot);
    case kReferringLastNameId:
    case kReferringFirstNameId:
      return bit(E::kPhysician2Slot);
    case kInsuranceCompanyId:  // the chart's insurer link as well
      return bit(E::kInsurerSlot) | bit(E::kChartSlot);
    case kVisitDateId:
      return bit(E::kVisitSlot);
    case kTreatmentId:
    case kTreatmentDateId:
      return bit(E::kTherapy1Slot);
    case kMedicationId:
    case kMedicationStartDateId:
    case kMedicationContinuingId:
      return bit(E::kTherapy2Slot);
    default:
      return 0;
  }
}

// True when the text holds more than blanks past `width`.
bool NonBlankPast(std::string_view text, size_t width) {
  return text.size() > width && text.find_first_not_of(' ', width) != std::string_view::npos;
}

}  // namespace

const PatientDatabaseEndpoint::BoundSlot& PatientDatabaseEndpoint::Bind(uint16_t listIndex) {
  if (listIndex >= bound_.size()) bound_.resize(static_cast<size_t>(listIndex) + 1);
  BoundSlot& slot = bound_[listIndex];
  const FieldLocation location = catalogue_.Locate(listIndex);
  slot.field.emplace(location, records_->Fields());
  slot.usedId = static_cast<uint8_t>(catalogue_.UsedId(listIndex));
  slot.lookupSlots =
      location.kind == FieldLocation::Kind::kFixed ? LookupSlotsOf(location.fixedId) : 0;
  return slot;
}

bool PatientDatabaseEndpoint::Apply(uint16_t listIndex, std::string_view value) {
  return Bound(listIndex).Import(value, Fields()).fate == ValueFate::kCut;
}

void PatientDatabaseEndpoint::ApplyNoted(PendingValues::Entry& entry, std::string_view value) {
  const bool cutPastCopy = entry.result.fate == ValueFate::kCut;
  entry.result = Bound(entry.listIndex).Import(value, Fields());
  if (cutPastCopy && entry.result.fate == ValueFate::kStored) entry.result.fate = ValueFate::kCut;
}

// Each value is applied once. The lookups of the line read the values of
// their keys, so those are applied as they come; the rest wait for the line
// to be stored (ApplyLineValues) and go over what the lookups read.
void PatientDatabaseEndpoint::SetField(uint16_t fieldId, std::string_view value) {
  const BoundSlot& bound = BoundAt(fieldId);
  if (const size_t id = bound.usedId; id != 0) used_.set(id);
  PendingValues::Entry* entry = pending_->Push(fieldId, value);
  if (entry == nullptr) {
    // No room to keep it: applied now, as it stands; a record the line finds
    // keeps its stored value here.
    PendingValues::Entry overflow;
    overflow.listIndex = fieldId;
    ApplyNoted(overflow, value);
    NoteValue(fieldId, value, overflow.result);
    return;
  }
  // Every field is narrower than the copy kept: more than blanks past the
  // copy is a cut the copy cannot show.
  if (NonBlankPast(value, PendingValues::kValueLength)) entry->result.fate = ValueFate::kCut;
  if (bound.lookupSlots == 0) return;
  const uint8_t id = bound.usedId;
  if (std::find(lineLookupIds_.begin(), lineLookupIds_.end(), id) != lineLookupIds_.end())
    lookupIdRepeated_ = true;
  else
    lineLookupIds_.push_back(id);
  ApplyNoted(*entry, value);
}

unsigned PatientDatabaseEndpoint::FoundSlots() const {
  unsigned found = 0;
  for (size_t i = 0; i < kSlotCount; ++i)
    if (slots_[i]->GetStatus() == RecordSlot::kFound) found |= 1u << i;
  return found;
}

void PatientDatabaseEndpoint::ApplyLineValues() {
  // The last value first, so that of two fields on one place the earlier in
  // the format stays. A lookup field's value is in place already, unless
  // its lookup put the record found there, or the line gave the field twice
  // (the lookup went by the later, the earlier stays).
  const unsigned found = FoundSlots();
  for (size_t i = pending_->Count(); i-- > 0;) {
    PendingValues::Entry& entry = pending_->At(i);
    const BoundSlot& bound = BoundAt(entry.listIndex);
    if (bound.lookupSlots == 0)
      ApplyNoted(entry, entry.Value());
    else if (lookupIdRepeated_ || (bound.lookupSlots & found) != 0)
      Apply(entry.listIndex, entry.Value());
  }
  for (size_t i = 0; i < pending_->Count(); ++i) {
    const PendingValues::Entry& entry = pending_->At(i);
    NoteValue(entry.listIndex, entry.Value(), entry.result);
  }
}

std::string PatientDatabaseEndpoint::FieldName(uint16_t fieldId) const {
  return fieldId < fieldNames_.size() ? fieldNames_[fieldId] : "value " + std::to_string(fieldId);
}

namespace {

// Why a value its field could not read is none of its kind.
std::string UnreadableWhy(const FieldLocation& location, FieldKind kind, std::string_view value,
                          const ImportResult& result, bool readDayFirst) {
  if (kind == FieldKind::kDate) {
    if (!readDayFirst && result.order == DateOrder::kDayFirstOnly)
      return " is no date read month first (VESTRA_DATE_ORDER=DMY reads day first)";
    if (readDayFirst && result.order == DateOrder::kMonthFirstOnly)
      return " is no date read day first (VESTRA_DATE_ORDER=MDY reads month first)";
    return " is no date";
  }
  if (kind == FieldKind::kTime) return " is no time of day";
  if (kind == FieldKind::kNumber) return " is written out only, never read in";
  if (location.kind == FieldLocation::Kind::kProcedure) return " has no place in the visit";
  if (kind == FieldKind::kFlag) {
    const FixedField& field = FixedFieldOf(location.fixedId);
    return " is neither " + std::string(field.trueText) + " nor " + std::string(field.falseText) +
           " (nor Y or N)";
  }
  if (location.kind != FieldLocation::Kind::kLab) return {};
  util::MoneyValue amount;
  return MoneyFromText(value, amount) ? ": the visit has no free lab slot for it"
                                      : " is no amount (0.00 to 9999.99)";
}

}  // namespace

void PatientDatabaseEndpoint::CountTypedValue(const FieldLocation& location, FieldKind kind,
                                              std::string_view value, const ImportResult& result) {
  // A chart or social security number with a digit is a patient's.
  if (location.kind == FieldLocation::Kind::kFixed &&
      (location.fixedId == kChartNumberId || location.fixedId == kSocialSecurityId) &&
      value.find_first_of("0123456789") != std::string_view::npos)
    lineNamesPatient_ = true;
  const bool typed = kind == FieldKind::kDate || kind == FieldKind::kTime ||
                     location.kind == FieldLocation::Kind::kLab;
  if (!typed || util::TrimmedView(value).empty()) return;
  ++lineTypedValues_;
  // Words where a date, time or amount belongs, not a mistyped one.
  if (result.fate == ValueFate::kUnreadable &&
      value.find_first_of("0123456789") == std::string_view::npos)
    ++lineUnreadableTyped_;
}

void PatientDatabaseEndpoint::NoteValue(uint16_t fieldId, std::string_view value,
                                        const ImportResult& result) {
  const FieldLocation& location = BoundAt(fieldId).field->Location();
  const bool fixed = location.kind == FieldLocation::Kind::kFixed;
  const FieldKind kind = fixed ? FixedFieldOf(location.fixedId).kind : FieldKind::kNone;
  CountTypedValue(location, kind, value, result);
  // Most values are stored as given, and most dates read one way only.
  if (result.dated) NoteDateOrder(fieldId, value, result);
  if (result.fate == ValueFate::kStored) return;
  const std::string name = FieldName(fieldId);
  const std::string quoted = " \"" + std::string(value) + "\"";
  if (result.fate == ValueFate::kCut) {
    const std::string width = std::to_string(result.width);
    // A value that finds a record, cut, would find or make another one.
    if (fixed && FindsRecord(location.fixedId) && lineRefused_.empty()) {
      lineRefused_ = name + quoted + " is longer than its field (" + width +
                     " characters): its cut form could name another record";
    }
    lineNotes_.push_back({true, name + " cut to the width of its field (" + width + ")"});
    return;
  }
  if (result.fate != ValueFate::kUnreadable) return;
  const std::string why = UnreadableWhy(location, kind, value, result, dates_.readDayFirst);
  lineNotes_.push_back({false, name + quoted + why + ": not stored"});
}

void PatientDatabaseEndpoint::NoteDateOrder(uint16_t fieldId, std::string_view value,
                                            const ImportResult& result) {
  const DateOrder contrary =
      dates_.readDayFirst ? DateOrder::kMonthFirstOnly : DateOrder::kDayFirstOnly;
  if (result.order != DateOrder::kAmbiguous && (result.order != contrary || contraryDateLine_ != 0))
    return;
  exchange::RunAccount* account = Account();
  const int64_t line = account != nullptr ? account->CurrentLine() : 0;
  if (result.order == DateOrder::kAmbiguous && contraryDateLine_ == 0) {
    // Either order reads it: named only when the file shows the other.
    ++ambiguousDates_;
    if (ambiguousDateLines_.size() < exchange::RunAccount::kMaxNotes &&
        (ambiguousDateLines_.empty() || ambiguousDateLines_.back() != line))
      ambiguousDateLines_.push_back(line);
    return;
  }
  if (result.order == DateOrder::kAmbiguous) {
    const char* order = dates_.readDayFirst ? "day first" : "month first";
    const char* other = dates_.readDayFirst ? "month first" : "day first";
    lineNotes_.push_back({false, FieldName(fieldId) + " \"" + std::string(value) + "\" read " +
                                     order + ", but the file writes dates " + other + " (line " +
                                     std::to_string(contraryDateLine_) + ")"});
    return;
  }
  contraryDateLine_ = line != 0 ? line : 1;
  if (account != nullptr && ambiguousDates_ != 0) WarnOfDatesReadBefore(fieldId, value, account);
}

// The first date that only the other order reads: the dates either order
// read before it were read in the order in use, which this file does not use.
void PatientDatabaseEndpoint::WarnOfDatesReadBefore(uint16_t fieldId, std::string_view value,
                                                    exchange::RunAccount* account) const {
  const std::string order = dates_.readDayFirst ? "day first" : "month first";
  const std::string other = dates_.readDayFirst ? "month first" : "day first";
  std::string lines;
  for (size_t i = 0; i < ambiguousDateLines_.size(); ++i)
    lines += (i == 0 ? "" : ", ") + std::to_string(ambiguousDateLines_[i]);
  if (ambiguousDates_ > static_cast<int64_t>(ambiguousDateLines_.size())) lines += " and more";
  const bool one = ambiguousDates_ == 1;
  account->LineWarning("this file writes dates " + other + " (" + FieldName(fieldId) + " \"" +
                       std::string(value) + "\"): " + std::to_string(ambiguousDates_) +
                       (one ? " date on line " : " dates on lines ") + lines +
                       (one ? " before it was read " : " before it were read ") + order +
                       "; set VESTRA_DATE_ORDER=" + (dates_.readDayFirst ? "MDY" : "DMY") +
                       " and import the file again");
}

bool PatientDatabaseEndpoint::AccountForValues(exchange::RunAccount* account) {
  // A first line whose every date, time and amount is a word is a line of
  // field names, in another language or of another program.
  if (firstLineOfRun_ && !lineNamesPatient_ && lineTypedValues_ > 0 &&
      lineUnreadableTyped_ == lineTypedValues_) {
    if (account != nullptr)
      account->LineSkippedNoted(
          "a probable header line of other field names: it holds words where the format has "
          "dates, times or amounts");
    return false;
  }
  if (!lineRefused_.empty()) {
    if (account != nullptr) account->LineNotStored(lineRefused_);
    return false;
  }
  if (account == nullptr) return true;
  for (const LineValueNote& note : lineNotes_) {
    if (note.cut)
      account->ValueCut(note.reason);
    else
      account->ValueSkipped(note.reason);
  }
  return true;
}

bool PatientDatabaseEndpoint::LineEmpty() const {
  for (size_t i = 0; i < pending_->Count(); ++i)
    if (!Blank(pending_->At(i).Value())) return false;
  return true;
}

bool PatientDatabaseEndpoint::EndRun(const TableStatus& status) {
  NoteFailure(status.table, static_cast<uint16_t>(status.dosError), status.Cause());
  RetractUnwrittenLines(status.table + ": " + status.Cause());
  return false;
}

void PatientDatabaseEndpoint::RememberStoredLine(bool added, bool changed) {
  StoredLine& stored = storedLines_.emplace_back();
  stored.line = Account()->CurrentLine();
  stored.added = added;
  stored.changed = changed;
  for (size_t i = 0; i < kSlotCount; ++i)
    if (slots_[i]->Written()) stored.records[i] = slots_[i]->RecordNumber();
  if (storedLines_.size() > kStoredLinesKept) storedLines_.pop_front();
}

std::string PatientDatabaseEndpoint::UnwrittenReason(std::string_view cause) {
  return "their records were still in memory when the run failed (" + std::string(cause) +
         "); import these lines again";
}

void PatientDatabaseEndpoint::RetractUnwrittenLines(std::string_view cause) {
  exchange::RunAccount* account = Account();
  if (account != nullptr) {
    // One note per run of consecutive lines.
    const std::string reason = UnwrittenReason(cause);
    int64_t first = 0, last = 0;
    auto note = [&] {
      if (first != 0) account->NoteLines(first, last, exchange::LineOutcome::kNotStored, reason);
      first = last = 0;
    };
    // Asked once per table: the answer is what the tables kept.
    std::array<int32_t, kSlotCount> firstHeld{};
    for (size_t i = 0; i < kSlotCount; ++i)
      firstHeld[i] = slots_[i]->Table()->FirstUnwrittenRecord();
    for (const StoredLine& stored : storedLines_) {
      bool unwritten = false;
      for (size_t i = 0; i < kSlotCount && !unwritten; ++i) {
        const int32_t recNo = stored.records[i];
        unwritten = recNo != 0 && firstHeld[i] != 0 && recNo >= firstHeld[i];
      }
      if (!unwritten) continue;
      account->Retract(stored.line, stored.added, stored.changed);
      if (first != 0 && stored.line != last + 1) note();
      if (first == 0) first = stored.line;
      last = stored.line;
    }
    note();
  }
  storedLines_.clear();
}

void PatientDatabaseEndpoint::NoteChecksum(const TableStatus& status) {
  if (!status.checksumMismatch) return;
  if (exchange::RunAccount* account = Account()) {
    account->LineWarning("a record of " + status.table +
                         " does not match its checksum: check the tables with rmtool check");
  }
}

bool PatientDatabaseEndpoint::StoreRecord() {
  const bool goOn = StoreLine();
  pending_->Clear();
  ClearRecord();
  lineNotes_.clear();
  lineRefused_.clear();
  lineTypedValues_ = lineUnreadableTyped_ = 0;
  lineNamesPatient_ = false;
  firstLineOfRun_ = false;
  return goOn;
}

TableStatus PatientDatabaseEndpoint::LocateLineRecords(std::vector<TableStatus>& mismatches) {
  TableStatus failure;
  for (int i = 0; i < kSlotCount && !failure.Failed(); ++i) {
    // A new patient has no visit or therapy to find yet.
    const bool mayFind = i <= kChartSlot || !records_->newPatient;
    failure = slots_[static_cast<size_t>(i)]->Locate(used_, mayFind);
    if (failure.checksumMismatch) mismatches.push_back(failure);
  }
  return failure;
}

void PatientDatabaseEndpoint::StoreLineRecords(LineStored& line) {
  for (int i = 0; i < kSlotCount; ++i) {
    // A new patient's visit and therapies would name a patient who is not
    // there when the chart could not be added.
    if (i > kChartSlot && records_->newPatient) break;
    RecordSlot& slot = *slots_[static_cast<size_t>(i)];
    const TableStatus stored = slot.Store();
    line.written = line.written || slot.Written();
    if (i >= kChartSlot) line.patientWritten = line.patientWritten || slot.Written();
    if (line.dropped.empty()) line.dropped = slot.Dropped();
    if (stored.Failed() && !line.failure.Failed()) line.failure = stored;
    if (line.failure.EndsRun()) break;
  }
}

bool PatientDatabaseEndpoint::LineRecordsHeld() const {
  for (size_t i = 0; i < kSlotCount; ++i) {
    const RecordSlot& slot = *slots_[i];
    if (!slot.Written()) continue;
    const int32_t firstHeld = slot.Table()->FirstUnwrittenRecord();
    if (slot.RecordNumber() != 0 && firstHeld != 0 && slot.RecordNumber() >= firstHeld) return true;
  }
  return false;
}

std::string PatientDatabaseEndpoint::TablesReached() const {
  std::string tables;
  for (size_t i = 0; i < kSlotCount; ++i) {
    const RecordSlot& slot = *slots_[i];
    if (!slot.Written()) continue;
    const std::string name = slot.Table()->TableName();
    if (tables.find(name) != std::string::npos) continue;
    tables += (tables.empty() ? "" : ", ") + name;
  }
  return tables;
}

void PatientDatabaseEndpoint::AccountForFailedLine(exchange::RunAccount& account,
                                                   const LineStored& line, bool held) {
  const std::string reason = line.failure.table + ": " + line.failure.Cause();
  if (held) {
    account.LineNotStored(reason + "; what it stored was still in memory: import this line again");
  } else if (line.written) {
    account.LinePartlyStored(reason + "; it reached " + TablesReached() +
                             ": import this line again to complete it");
  } else {
    account.LineNotStored(reason);
  }
}

// A write of earlier lines' records done behind that failed is met by
// whatever line comes next: the failure is the run's, not this line's.
bool PatientDatabaseEndpoint::EarlierWriteFailed(const LineStored& line) const {
  if (!line.failure.EndsRun()) return false;
  for (size_t i = 0; i < kSlotCount; ++i)
    if (slots_[i]->Table()->WriteBehindFailed()) return true;
  return false;
}

// Whether the line added its patient or changed one that was there before
// the run. A patient counts once: one the run added stays added when later
// lines extend it, and one changed by several lines is one patient changed.
PatientDatabaseEndpoint::LinePatient PatientDatabaseEndpoint::MarkLinePatient(
    const LineStored& line) {
  const RecordSlot& chart = *slots_[kChartSlot];
  // A run that ends with this line's new records still in memory loses them.
  LinePatient p;
  p.held = line.failure.Failed() && line.failure.EndsRun() && line.written && LineRecordsHeld();
  if (p.held) return p;
  constexpr uint8_t kAdded = 1, kChanged = 2;
  p.added = chart.Written() && chart.GetStatus() == RecordSlot::kNew;
  p.changed = !p.added && line.patientWritten && chart.GetStatus() == RecordSlot::kFound &&
              (PatientMark(chart.RecordNumber()) & kAdded) == 0 &&
              MarkPatient(chart.RecordNumber(), kChanged);
  if (p.added) MarkPatient(chart.RecordNumber(), kAdded);
  return p;
}

void PatientDatabaseEndpoint::AccountForLine(exchange::RunAccount& account,
                                             const LineStored& line) {
  // This line goes with the earlier ones whose records never reached the
  // file when their write failed.
  const bool earlierFailure = EarlierWriteFailed(line);
  const LinePatient patient = MarkLinePatient(line);
  if (patient.added && !earlierFailure) account.PatientAdded();
  if (patient.changed && !earlierFailure) account.PatientChanged();
  if (!line.failure.Failed() && line.written) RememberStoredLine(patient.added, patient.changed);
  if (earlierFailure) {
    account.LineNotStored(UnwrittenReason(line.failure.table + ": " + line.failure.Cause()));
  } else if (line.failure.Failed()) {
    AccountForFailedLine(account, line, patient.held);
  } else if (!line.dropped.empty()) {
    account.LinePartlyStored(line.dropped);
  }
}

bool PatientDatabaseEndpoint::MarkPatient(int32_t recNo, uint8_t mark) {
  if (recNo < 0) return false;
  const size_t at = static_cast<size_t>(recNo);
  if (at >= patientMarks_.size()) patientMarks_.resize(std::max(at + 1, patientMarks_.size() * 2));
  const bool fresh = (patientMarks_[at] & mark) == 0;
  patientMarks_[at] |= mark;
  return fresh;
}

bool PatientDatabaseEndpoint::StoreLine() {
  exchange::RunAccount* account = Account();
  // An empty line names no one: storing it would add a blank patient.
  if (LineEmpty()) {
    if (account != nullptr) account->LineSkipped("every value is empty");
    return true;
  }
  LineStored line;
  std::vector<TableStatus> mismatches;
  line.failure = LocateLineRecords(mismatches);
  // Applied even when a lookup failed: the account tells of every value cut.
  ApplyLineValues();
  for (const TableStatus& mismatch : mismatches) NoteChecksum(mismatch);
  // A key cut to its field, or a first line of other field names: what the
  // lookups found is not written.
  const bool storeIt = AccountForValues(account);
  if (!line.failure.Failed() && storeIt) StoreLineRecords(line);
  if (account != nullptr && storeIt) AccountForLine(*account, line);
  if (line.failure.EndsRun()) return EndRun(line.failure);
  return true;
}

// ---- Export ---------------------------------------------------------------------

std::string PatientDatabaseEndpoint::GetField(uint16_t fieldId) {
  std::string value;
  ReadField(fieldId, value);
  return value;
}

void PatientDatabaseEndpoint::ReadField(uint16_t fieldId, std::string& value) {
  const std::string_view text = FieldText(fieldId, value);
  if (text.data() != value.data()) value.assign(text);
}

std::string_view PatientDatabaseEndpoint::FieldText(uint16_t fieldId, std::string& scratch) {
  const BoundSlot& bound = BoundAt(fieldId);
  if (const size_t id = bound.usedId; id != 0) {
    used_.set(id);
    runUsed_.set(id);
  }
  // A text field is exported as the record holds it, unless the record
  // stands for none the patient has.
  if ((records_->absent & HomeBit(bound.field->Home())) == 0) {
    if (const std::optional<std::string_view> text = bound.field->StoredText()) return *text;
  }
  bound.field->Export(Fields(), scratch);
  return scratch;
}

bool PatientDatabaseEndpoint::Walked(const TableStatus& status) {
  if (status.Failed()) return EndRun(status);
  NoteChecksum(status);
  return true;
}

bool PatientDatabaseEndpoint::NextRecord() {
  if (visitsDone_ && therapy2Done_ && therapy1Done_) return LoadNextPatient();
  const bool visits = (used_ & FieldIdsIn(FieldHome::kVisit)).any();
  const bool therapy2 = (used_ & FieldIdsIn(FieldHome::kTherapy2)).any();
  const bool therapy1 = (used_ & FieldIdsIn(FieldHome::kTherapy1)).any();
  if (!visits && !therapy2 && !therapy1) return LoadNextPatient();
  if (!visits) visitsDone_ = true;
  if (!therapy2) therapy2Done_ = true;
  if (!therapy1) therapy1Done_ = true;
  if (!visitsDone_ && !AdvanceVisits()) return false;
  if (!therapy2Done_ && !AdvanceTherapy(2)) return false;
  if (!therapy1Done_ && !AdvanceTherapy(1)) return false;
  if (visitsDone_ && therapy2Done_ && therapy1Done_) return LoadNextPatient();
  MarkAbsentTherapies();
  return true;
}

void PatientDatabaseEndpoint::MarkAbsentTherapies() {
  // A therapy kind the walk has none (more) of stands for none: it exports
  // empty, not as a therapy dated today.
  for (const uint8_t kind : {1, 2}) {
    const uint8_t bit = HomeBit(kind == 1 ? FieldHome::kTherapy1 : FieldHome::kTherapy2);
    if (therapyRecNo_[kind] == 0)
      records_->absent |= bit;
    else
      records_->absent &= static_cast<uint8_t>(~bit);
  }
}

TableStatus PatientDatabaseEndpoint::StepToNextChart(bool mayReadAhead, bool visitsWanted,
                                                     int32_t& recNo) {
  PatientTables& t = OpenTables();
  // Once the fields are known, the rest of the walk is read ahead while the
  // run holds the tables (the visits only when it holds theirs too).
  if (mayReadAhead && !ahead_ && readAhead_ && locked_) {
    FileBlock* visits = visitsWanted && runTablesLocked_ >= 1 ? t.visits.get() : nullptr;
    ahead_ = std::make_unique<WalkAhead>(*t.chart, kChartNameKey, visits, kMainKey);
  }
  aheadPatient_ = nullptr;
  if (ahead_) {
    aheadPatient_ = &ahead_->Next();
    recNo = aheadPatient_->chart.recNo;
    return aheadPatient_->stepped;
  }
  std::string key;
  return t.chart->StepKeyForward(kChartNameKey, recNo, key);
}

bool PatientDatabaseEndpoint::ReadSteppedChart(int32_t recNo) {
  PatientRecordSet& r = *records_;
  r.chartAsRead.resize(ChartRecord::kLength);
  WalkAhead::Read* chartRead = aheadPatient_ ? &aheadPatient_->chart : nullptr;
  if (!Walked(Take(*OpenTables().chart, chartRead, recNo, r.chartAsRead))) return false;
  r.chart = ChartRecord::DecodeFrom(r.chartAsRead);
  r.newPatient = false;
  r.chartRecordNumber = recNo;
  return true;
}

bool PatientDatabaseEndpoint::LoadChartDoctors(bool everything) {
  PatientRecordSet& r = *records_;
  auto wanted = [&](FieldHome home) { return everything || (runUsed_ & FieldIdsIn(home)).any(); };
  if (wanted(FieldHome::kPhysician1) &&
      !LoadDoctor(r.chart.physician1.View(), r.physician1, DoctorRecord::kPhysician))
    return false;
  if (wanted(FieldHome::kPhysician2) &&
      !LoadDoctor(r.chart.physician2.View(), r.physician2, DoctorRecord::kPhysician))
    return false;
  return !wanted(FieldHome::kInsurer) ||
         LoadDoctor(r.chart.insurer.View(), r.insurer, DoctorRecord::kInsurer);
}

bool PatientDatabaseEndpoint::LoadFirstVisit(int32_t recNo) {
  if (aheadPatient_ != nullptr && aheadPatient_->visitsFound) return NextFoundVisit(false);
  PatientTables& t = OpenTables();
  PatientRecordSet& r = *records_;
  const std::string patient = LongKey(r.chart.patientId);
  std::string visitKey = VisitKey(r.chart.patientId, INT32_MAX);
  const TableStatus located = t.visits->LocateKeyAtOrAfter(kMainKey, recNo, visitKey);
  if (!located.NotFound() && !Walked(located)) return false;
  if (located.Ok() && visitKey.compare(0, 4, patient) == 0) {
    visitImage_.resize(VisitRecord::kLength);
    if (!Walked(t.visits->ReadChecked(recNo, visitImage_))) return false;
    VisitRecord::DecodeInto(visitImage_, r.visit);
    r.absent &= static_cast<uint8_t>(~HomeBit(FieldHome::kVisit));
  }
  return true;
}

bool PatientDatabaseEndpoint::LoadNextPatient() {
  ClearRecord();
  visitsDone_ = therapy2Done_ = therapy1Done_ = false;
  // Until one is read, the patient has no visit.
  records_->absent = HomeBit(FieldHome::kVisit);

  // Every record of a run is asked for the same fields: after the first
  // patient, records none of whose fields the format holds are not read.
  const bool first = !formatKnown_;
  formatKnown_ = true;
  auto wanted = [&](FieldHome home) { return first || (runUsed_ & FieldIdsIn(home)).any(); };
  const bool visitsWanted = wanted(FieldHome::kVisit);
  int32_t recNo = 0;
  const TableStatus stepped = StepToNextChart(!first, visitsWanted, recNo);
  // The end of the name key ends the export; any other failure ends it too,
  // as a failure.
  if (!stepped.Ok()) return !stepped.NotFound() && Walked(stepped);
  if (!ReadSteppedChart(recNo) || !LoadChartDoctors(first)) return false;
  if (visitsWanted && !LoadFirstVisit(recNo)) return false;
  therapyRecNo_[1] = therapyRecNo_[2] = 0;
  if (wanted(FieldHome::kTherapy2) && !FirstTherapy(2)) return false;
  if (wanted(FieldHome::kTherapy1) && !FirstTherapy(1)) return false;
  MarkAbsentTherapies();
  return true;
}

TableStatus PatientDatabaseEndpoint::Take(FileBlock& table, WalkAhead::Read* read, int32_t recNo,
                                          RecordImage& image) {
  if (read != nullptr && ahead_->Arrived(*read)) {
    image.swap(read->image);
    read->arrived = false;
    // A record that fails its check is read again the ordinary way, which
    // answers as the walk record by record would: a file cut short inside
    // the record's last page gives zeros through a mapping, where a read
    // says the file ended.
    if (RecordChecksumMatches(image)) {
      recordmgr::ClearStatus();
      return {};
    }
  }
  return table.ReadChecked(recNo, image);
}

bool PatientDatabaseEndpoint::NextFoundVisit(bool advancing) {
  WalkAhead::Patient& p = *aheadPatient_;
  if (p.nextVisit == p.visits.size()) {
    // The visit key's walk past them failed: that is the step's failure.
    if (!p.visitsEnd.NotFound() && !Walked(p.visitsEnd)) return false;
    if (advancing) visitsDone_ = true;
    return true;
  }
  const size_t i = p.nextVisit++;
  WalkAhead::Read* read = i < WalkAhead::kVisitsAsked ? &p.visitReads[i] : nullptr;
  visitImage_.resize(VisitRecord::kLength);
  if (!Walked(Take(*OpenTables().visits, read, p.visits[i], visitImage_))) return false;
  VisitRecord::DecodeInto(visitImage_, records_->visit);
  records_->absent &= static_cast<uint8_t>(~HomeBit(FieldHome::kVisit));
  return true;
}

void PatientDatabaseEndpoint::DropWalkAhead() {
  aheadPatient_ = nullptr;
  ahead_.reset();
}

DoctorMemo* PatientDatabaseEndpoint::Doctors() {
  return recordmgr::MaxStations() == 0 ? &doctorMemo_ : nullptr;
}

bool PatientDatabaseEndpoint::LoadDoctor(std::string_view link, DoctorRecord& record,
                                         uint8_t kind) {
  DoctorBlock& doctors = *OpenTables().doctors;
  const std::string& key = doctorKey_;
  DoctorReferenceKey(kind, link, doctorKey_);
  DoctorMemo* memo = Doctors();
  if (memo != nullptr) {
    if (const auto it = memo->find(key); it != memo->end()) {
      if (it->second) record = it->second->record;
      return true;
    }
  }
  int32_t recNo = 0;
  const TableStatus located = doctors.LocateKey(kMainKey, recNo, key);
  if (located.NotFound()) {
    if (memo != nullptr) Remember(*memo, key, std::nullopt);
    return true;
  }
  if (!Walked(located)) return false;
  RecordImage image(DoctorRecord::kLength);
  if (!Walked(doctors.ReadChecked(recNo, image))) return false;
  if (memo == nullptr) {
    record = DoctorRecord::DecodeFrom(image);
    return true;
  }
  const StoredDoctor stored(recNo, std::move(image));
  record = stored.record;
  Remember(*memo, key, stored);
  return true;
}

bool PatientDatabaseEndpoint::FirstTherapy(uint8_t kind) {
  TherapyBlock& therapy = *OpenTables().therapy;
  PatientRecordSet& r = *records_;
  TherapyRecord& record = kind == 1 ? r.therapy1 : r.therapy2;
  therapyRecNo_[kind] = 0;

  // Ahead of every therapy of the kind the patient has: the latest date
  // possible and a blank name.
  TherapyRecord probe = TherapyRecord::New(kind, INT32_MAX);
  probe.date = INT32_MAX;
  probe.patientId = r.chart.patientId;
  std::string key = probe.Key(kMainKey);
  int32_t recNo = 0;
  const TableStatus located = therapy.LocateKeyAtOrAfter(kMainKey, recNo, key);
  if (!located.NotFound() && !Walked(located)) return false;
  if (located.Ok() && TherapyOf(key, kind, LongKey(r.chart.patientId))) {
    RecordImage image(TherapyRecord::kLength);
    if (!Walked(therapy.ReadChecked(recNo, image))) return false;
    record = TherapyRecord::DecodeFrom(image);
    therapyRecNo_[kind] = recNo;
    return true;
  }
  record = TherapyRecord::New(kind, today_);
  return true;
}

bool PatientDatabaseEndpoint::AdvanceVisits() {
  if (aheadPatient_ != nullptr && aheadPatient_->visitsFound) return NextFoundVisit(true);
  VisitBlock& visits = *OpenTables().visits;
  PatientRecordSet& r = *records_;
  int32_t recNo = 0;
  std::string key;
  const TableStatus stepped = visits.StepKeyForward(kMainKey, recNo, key);
  if (!stepped.NotFound() && !Walked(stepped)) return false;
  if (stepped.Ok() && key.compare(0, 4, LongKey(r.chart.patientId)) == 0) {
    visitImage_.resize(VisitRecord::kLength);
    if (!Walked(visits.ReadChecked(recNo, visitImage_))) return false;
    VisitRecord::DecodeInto(visitImage_, r.visit);
    r.absent &= static_cast<uint8_t>(~HomeBit(FieldHome::kVisit));
    return true;
  }
  visitsDone_ = true;
  return true;
}

bool PatientDatabaseEndpoint::AdvanceTherapy(uint8_t kind) {
  TherapyBlock& therapy = *OpenTables().therapy;
  PatientRecordSet& r = *records_;
  TherapyRecord& record = kind == 1 ? r.therapy1 : r.therapy2;
  bool& done = kind == 1 ? therapy1Done_ : therapy2Done_;
  int32_t& shown = therapyRecNo_[kind];
  auto finished = [&] {
    record = TherapyRecord::New(kind, today_);
    shown = 0;
    done = true;
    return true;
  };

  // Both kinds share the key: find the place of the therapy shown again.
  const std::string current = record.Key(kMainKey);
  int32_t recNo = 0;
  const TableStatus located = therapy.LocateKey(kMainKey, recNo, current);
  if (located.NotFound()) return finished();
  if (!Walked(located)) return false;

  // Equal keys come in record-number order and the lookup gives the first
  // of them; step on to the one shown, or the walk would show it forever.
  int32_t nextRecNo = 0;
  std::string nextKey;
  bool haveNext = false;
  bool nextOk = false;
  TableStatus stepped;
  if (shown != 0 && recNo != shown) {
    for (;;) {
      stepped = therapy.StepKeyForward(kMainKey, nextRecNo, nextKey);
      if (!stepped.Ok() || nextKey != current) {
        // The one shown is gone: this entry is already the next.
        haveNext = true;
        nextOk = stepped.Ok();
        break;
      }
      if (nextRecNo == shown) break;
    }
  }
  if (!haveNext) {
    stepped = therapy.StepKeyForward(kMainKey, nextRecNo, nextKey);
    nextOk = stepped.Ok();
  }
  if (!stepped.NotFound() && !Walked(stepped)) return false;
  if (!nextOk || !TherapyOf(nextKey, kind, LongKey(r.chart.patientId))) return finished();
  RecordImage image(TherapyRecord::kLength);
  if (!Walked(therapy.ReadChecked(nextRecNo, image))) return false;
  record = TherapyRecord::DecodeFrom(image);
  shown = nextRecNo;
  return true;
}

}  // namespace patientdb
