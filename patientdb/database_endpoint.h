// The patient database endpoint: the database as one side of a conversion run.
//
// As the target of an import it gathers the values of one text line into
// the current patient's records, finds the patient, visit, therapies,
// physicians and insurer the line names by their keys, lays the line's
// values over what was found and adds or changes each record through its
// file block. As the source of an export it walks the patients in name
// order and yields one record per visit and therapy of each patient, side by
// side. The chart table stays write-locked from Begin to Finish.
//
// Within a run, what went wrong with a table travels as a value: a failure
// that belongs to one line (a key another record holds) is noted for that
// line in the run's account and the run goes on; a failure that every
// further line would meet again (no space, a file that cannot be read or
// written, a damaged table) is the endpoint's failure and ends the run. The
// console reports of the file blocks are held meanwhile.
//
// The endpoint opens the patient tables when it is made and closes them when
// it goes; the field catalogue is built over it right after (BuildFieldList).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "patientdb/field_catalogue.h"
#include "patientdb/field_conversion.h"
#include "patientdb/field_ids.h"
#include "patientdb/record_observer.h"
#include "patientdb/records.h"
#include "patientdb/tables.h"
#include "patientdb/walk_ahead.h"

namespace patientdb {

// Fixed field ids touched since the patient's records were cleared.
using UsedSet = FieldIdSet;

// The records of the current patient.
struct PatientRecordSet {
  bool newPatient = true;
  int32_t chartRecordNumber = 0;
  ChartRecord chart;
  RecordImage chartAsRead;  // the chart as read, for the change check
  TherapyRecord therapy1 = TherapyRecord::New(1, 0);
  TherapyRecord therapy2 = TherapyRecord::New(2, 0);
  VisitRecord visit = VisitRecord::New();
  DoctorRecord physician1 = DoctorRecord::New(DoctorRecord::kPhysician);
  DoctorRecord physician2 = DoctorRecord::New(DoctorRecord::kPhysician);
  DoctorRecord insurer = DoctorRecord::New(DoctorRecord::kInsurer);
  // An export's records that stand for none the patient has (HomeBit).
  uint8_t absent = 0;

  FieldRecords Fields();
};

// The values of the current text line, kept to be laid over the records the
// line's keys find. Each value keeps at most kValueLength
// characters. The stack holds as many values as the longest format (a
// format file counts its entries in 16 bits), so that no value of a line
// goes unstored.
class PendingValues {
 public:
  static constexpr size_t kCapacity = 65535;
  static constexpr size_t kValueLength = 50;

  struct Entry {
    uint16_t listIndex = 0;
    uint8_t length = 0;
    std::array<char, kValueLength> text{};
    // What applying the value found (cut when it holds more than blanks
    // past the copy kept, before it is applied).
    ImportResult result;
    std::string_view Value() const { return {text.data(), length}; }
  };

  // The entry made; null (the value ignored) when the stack is full.
  Entry* Push(uint16_t listIndex, std::string_view value);
  size_t Count() const { return entries_.size(); }
  const Entry& At(size_t i) const { return entries_[i]; }
  Entry& At(size_t i) { return entries_[i]; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

class PatientDatabaseEndpoint;

// A physician or insurer as doctors2 holds it, by its key; none when the
// table has no record under the key.
struct StoredDoctor {
  StoredDoctor(int32_t number, RecordImage bytes)
      : recNo(number), image(std::move(bytes)), record(DoctorRecord::DecodeFrom(image)) {}
  int32_t recNo = 0;
  RecordImage image;
  DoctorRecord record;  // the image decoded, once
};
using DoctorMemo = std::map<std::string, std::optional<StoredDoctor>, std::less<>>;

// One record of the record set as the import sees it: which ids make up its
// lookup key, which ids belong to it, and whether the line found it (change
// it) or adds it.
class RecordSlot {
 public:
  enum Status { kUntouched = 0, kFound = 1, kNew = 2 };

  RecordSlot(FileBlock* table, UsedSet keyIds, UsedSet allIds)
      : table_(table), keyIds_(keyIds), allIds_(allIds) {}
  virtual ~RecordSlot() = default;
  RecordSlot(const RecordSlot&) = delete;
  RecordSlot& operator=(const RecordSlot&) = delete;

  // With `mayFind` false the record is not looked up: it can only be new.
  // A record that is not there is no failure.
  virtual TableStatus Locate(const UsedSet& used, bool mayFind = true);
  // Adds or rewrites the record as its status says.
  virtual TableStatus Store();
  // Back to the table's initial record, untouched.
  virtual void Clear() = 0;
  // Looks the record up by its key; when found, it and its old image are the
  // stored record and the status is kFound.
  virtual TableStatus Find();

  int GetStatus() const { return status_; }
  int32_t RecordNumber() const { return recordNumber_; }
  FileBlock* Table() const { return table_; }
  // The last Store added or changed the record.
  bool Written() const { return written_; }
  // Why the last Store left values of the line unstored on purpose; empty
  // when it did not.
  const std::string& Dropped() const { return dropped_; }
  void SetObserver(RecordObserver* observer, int slot) {
    observer_ = observer;
    slotIndex_ = slot;
  }

 protected:
  // The record image as the table stores it, and back.
  virtual void EncodeRecord(MutableBytes image) const = 0;
  virtual void DecodeRecord(Bytes image) = 0;
  virtual int32_t Length() const = 0;
  // The text of key keyNumber_ of the record.
  virtual std::string KeyText() const = 0;

  TableStatus AddNew();
  TableStatus Rewrite();
  // Reads the record into the image and the old image; on a failure the
  // record image is left as it was.
  TableStatus ReadInto(int32_t recNo);
  // The record encoded into the slot's work image.
  MutableBytes Encoded();

  FileBlock* table_;
  UsedSet keyIds_;
  UsedSet allIds_;
  int status_ = kUntouched;
  int32_t recordNumber_ = 0;
  int keyNumber_ = 1;
  bool written_ = false;
  std::string dropped_;
  RecordImage oldImage_;
  RecordImage work_;
  RecordObserver* observer_ = nullptr;
  int slotIndex_ = 0;
  // The observer told of a store before it is made; a failure of its own
  // ends the store.
  TableStatus Observe(int32_t recNo, Bytes before, Bytes after) {
    return observer_ != nullptr ? observer_->BeforeStore(slotIndex_, *table_, recNo, before, after)
                                : TableStatus{};
  }
  void Observed(int32_t recNo, bool stored) {
    if (observer_ != nullptr) observer_->AfterStore(slotIndex_, *table_, recNo, stored);
  }
};

class PatientDatabaseEndpoint : public exchange::ExchangeEndpoint {
 public:
  enum SlotIndex {
    kPhysician1Slot,
    kPhysician2Slot,
    kInsurerSlot,
    kChartSlot,
    kVisitSlot,
    kTherapy1Slot,
    kTherapy2Slot,
    kSlotCount
  };

  // Opens the patient tables under dataDir (empty, or ending in a
  // separator). The record manager must be started. A table that cannot be
  // opened ends the program. The tables are one set per process: an endpoint
  // made while another still exists takes them over, and only the newest
  // closes them.
  explicit PatientDatabaseEndpoint(std::string dataDir);
  // Closes the tables.
  ~PatientDatabaseEndpoint() override;
  PatientDatabaseEndpoint(const PatientDatabaseEndpoint&) = delete;
  PatientDatabaseEndpoint& operator=(const PatientDatabaseEndpoint&) = delete;

  // The field catalogue of the database, built over this endpoint; fills the
  // endpoint's catalogue to match.
  std::unique_ptr<DataFieldList> BuildFieldList();

  bool Begin(bool asSource) override;
  // VESTRA_SYNC=end: an import puts the tables it changed on the disk
  // before it ends (the commit of each file), not only into the host's
  // page cache.
  static constexpr const char* kSyncVariable = "VESTRA_SYNC";
  static bool SyncAtEnd();
  bool Finish() override;
  bool NextRecord() override;
  bool StoreRecord() override;
  std::string GetField(uint16_t fieldId) override;
  void ReadField(uint16_t fieldId, std::string& value) override;
  std::string_view FieldText(uint16_t fieldId, std::string& scratch) override;
  void SetField(uint16_t fieldId, std::string_view value) override;
  void SetTextDates(const util::TextDates& dates) override { dates_ = dates; }

  // Empties Used and the record set, every slot untouched.
  void ClearRecord();
  // The date the records made now start with (read once per record).
  int32_t Today() const { return today_; }
  // The time of day at the line's start (ClearRecord), with Today.
  int32_t NowAtLine() const { return lineSeconds_; }
  // The patient id the next new patient takes, when the run's lock on the
  // chart table makes it known; 0 when it must be read from the table.
  int32_t& KnownNextPatientId() { return nextPatientId_; }
  bool RunLocked() const { return locked_; }
  // Physicians and insurers met during the run, when no other station can
  // change them meanwhile; null otherwise.
  DoctorMemo* Doctors();
  // A record was read whose checksum does not match: it is used as read,
  // and the run's account warns of it.
  void NoteChecksum(const TableStatus& status);

  const FieldCatalogue& Catalogue() const { return catalogue_; }
  FieldCatalogue& Catalogue() { return catalogue_; }
  const UsedSet& Used() const { return used_; }
  PatientRecordSet& Records() { return *records_; }
  const PendingValues& Pending() const { return *pending_; }
  const std::string& DataDir() const { return dataDir_; }
  const RecordSlot& Slot(SlotIndex index) const { return *slots_[index]; }
  // Whether an export reads the records of the patients ahead on a thread
  // of its own (on by default); the next run goes by it.
  void SetReadAhead(bool on) { readAhead_ = on; }
  // Told of every record an import adds or changes, before and after; null
  // for none. Not owned.
  void SetObserver(RecordObserver* observer);
  RecordObserver* Observer() const { return observer_; }
  // The field list's names by list index, as the account names them.
  const std::vector<std::string>& FieldNames() const { return fieldNames_; }

 private:
  // True when the value was cut to its field.
  bool Apply(uint16_t listIndex, std::string_view value);
  // Applies a value, noting in the entry what the conversion found.
  void ApplyNoted(PendingValues::Entry& entry, std::string_view value);
  // The line's values over what the lookups read, each once (see SetField),
  // then what each came to, in the line's order (NoteValue).
  void ApplyLineValues();
  // A bit per slot (1 << SlotIndex) whose lookup found its record.
  unsigned FoundSlots() const;
  FieldRecords Fields();
  // Every value of the current line is empty.
  bool LineEmpty() const;
  // The import's lookups and stores of one line; false when the run must end.
  bool StoreLine();
  // What storing a line came to.
  struct LineStored {
    TableStatus failure;
    bool written = false;         // some record of the line
    bool patientWritten = false;  // the chart, the visit or a therapy
    std::string dropped;          // why a value was not stored, for the first such
  };
  // Finds each record the line names; the first failure. A found record
  // whose checksum does not match is kept in `mismatches` to be noted.
  TableStatus LocateLineRecords(std::vector<TableStatus>& mismatches);
  // Each record of the line stored.
  void StoreLineRecords(LineStored& line);
  // The fixed ids of the lookup fields the current line gave, and whether it
  // gave one of them twice.
  std::vector<uint8_t> lineLookupIds_;
  bool lookupIdRepeated_ = false;
  struct LinePatient {
    bool held = false;  // the line's new records were lost with the run
    bool added = false;
    bool changed = false;
  };
  bool EarlierWriteFailed(const LineStored& line) const;
  LinePatient MarkLinePatient(const LineStored& line);
  void AccountForLine(exchange::RunAccount& account, const LineStored& line);
  // What a value of the line came to, kept to be told when the line is
  // stored: a key cut to its field refuses the line, an unreadable value is
  // named, a date read in the other order than the file's is named.
  void NoteValue(uint16_t fieldId, std::string_view value, const ImportResult& result);
  void NoteDateOrder(uint16_t fieldId, std::string_view value, const ImportResult& result);
  void WarnOfDatesReadBefore(uint16_t fieldId, std::string_view value,
                             exchange::RunAccount* account) const;
  // A date, time or amount given a text, for the header-line check.
  void CountTypedValue(const FieldLocation& location, FieldKind kind, std::string_view value,
                       const ImportResult& result);
  // Tells the account of the line's values; false when the line is not to be
  // stored (a key cut, or a first line of other field names).
  bool AccountForValues(exchange::RunAccount* account);
  std::string FieldName(uint16_t fieldId) const;
  // The failure lines of the account: a line whose new records are still
  // gathered in memory when the run ends never reaches the disk, so it is
  // not stored at all; one stored in part names the tables it reached.
  bool LineRecordsHeld() const;
  std::string TablesReached() const;
  void AccountForFailedLine(exchange::RunAccount& account, const LineStored& line, bool held);
  // A failure that ends the run: the endpoint's failure. Returns false.
  bool EndRun(const TableStatus& status);
  // The export's reads: true to go on, false when a read failed for a reason
  // other than "not there" (the failure is noted).
  bool Walked(const TableStatus& status);
  bool LoadNextPatient();
  // The next patient on the name key, read ahead or stepped to now.
  TableStatus StepToNextChart(bool mayReadAhead, bool visitsWanted, int32_t& recNo);
  bool ReadSteppedChart(int32_t recNo);
  // `everything`: the fields the run asks for are not known yet.
  bool LoadChartDoctors(bool everything);
  bool LoadFirstVisit(int32_t recNo);
  bool AdvanceVisits();
  bool AdvanceTherapy(uint8_t kind);
  void MarkAbsentTherapies();
  bool LoadDoctor(std::string_view link, DoctorRecord& record, uint8_t kind);
  bool FirstTherapy(uint8_t kind);
  // A record the walk read ahead, when it arrived whole; otherwise read now.
  TableStatus Take(FileBlock& table, WalkAhead::Read* read, int32_t recNo, RecordImage& image);
  // The next of the visits the walk found for the patient; false when the
  // run must end. `advancing`: past the first, so that the last ends them.
  bool NextFoundVisit(bool advancing);
  void DropWalkAhead();
  // The tables held, besides the chart table, for a run.
  static constexpr int kRunTableCount = 2;
  std::array<FileBlock*, kRunTableCount> RunTables();

  std::string dataDir_;
  RecordObserver* observer_ = nullptr;
  std::array<std::unique_ptr<RecordSlot>, kSlotCount> slots_;
  UsedSet used_;
  std::unique_ptr<PatientRecordSet> records_;
  FieldCatalogue catalogue_;
  std::vector<std::string> fieldNames_;  // the list's names, for the account's notes
  std::unique_ptr<PendingValues> pending_;
  bool visitsDone_ = true;
  bool therapy2Done_ = true;
  bool therapy1Done_ = true;
  // Record numbers of the therapies the export shows, to find their place in
  // the key they share again.
  int32_t therapyRecNo_[3] = {0, 0, 0};
  // The fields an export run has been asked for, and whether a whole record
  // has been asked for yet.
  UsedSet runUsed_;
  bool formatKnown_ = false;
  bool locked_ = false;
  bool keysInBulk_ = false;  // the chart keys no import looks up are built in bulk
  // How many of RunTables() the run holds, taken in their order.
  int runTablesLocked_ = 0;
  int32_t today_ = 0;
  int32_t lineSeconds_ = 0;
  util::TextDates dates_;
  int32_t nextPatientId_ = 0;
  // Physicians and insurers the run has read or stored.
  DoctorMemo doctorMemo_;
  std::string doctorKey_;  // the key LoadDoctor looks up, kept for its buffer
  // The fields of the list bound to records_, by list index, as runs ask
  // for them.
  struct BoundSlot {
    std::optional<BoundField> field;
    uint8_t usedId = 0;  // the catalogue's used id of the list index; 0: none
    // For a field a lookup reads, a bit per slot (1 << SlotIndex) whose
    // record the value goes into; 0 for every other field.
    uint8_t lookupSlots = 0;
  };
  std::vector<BoundSlot> bound_;
  const BoundSlot& BoundAt(uint16_t listIndex) {
    if (listIndex < bound_.size() && bound_[listIndex].field) return bound_[listIndex];
    return Bind(listIndex);
  }
  const BoundField& Bound(uint16_t listIndex) { return *BoundAt(listIndex).field; }
  const BoundSlot& Bind(uint16_t listIndex);
  // Where an export reads each visit, kept from record to record (a chart
  // is read into the record set's chartAsRead).
  RecordImage visitImage_;
  // The export's walk read ahead, and the patient it handed out last.
  bool readAhead_ = true;
  bool importing_ = false;  // the run began as the import's destination
  std::unique_ptr<WalkAhead> ahead_;
  WalkAhead::Patient* aheadPatient_ = nullptr;
  // The file blocks' console reports, held while a run counts its failures.
  std::optional<HeldReports> heldReports_;

  // The lines of an import stored last, with the records each wrote: when
  // a failure ends the run, those whose records the record manager still
  // held in memory never reached the disk, and the account must say so.
  struct StoredLine {
    int64_t line = 0;
    bool added = false;
    bool changed = false;
    // Per slot, the record the line wrote; 0 when it wrote none there.
    std::array<int32_t, kSlotCount> records{};
  };
  // The current line's values, as NoteValue found them.
  struct LineValueNote {
    bool cut = false;  // cut to its width, else not stored as given
    std::string reason;
  };
  std::vector<LineValueNote> lineNotes_;
  std::string lineRefused_;        // why the line is not stored; empty: it is
  int lineTypedValues_ = 0;        // dates, times and amounts given a text
  int lineUnreadableTyped_ = 0;    // of those, the ones that were words
  bool lineNamesPatient_ = false;  // a chart or social security number with a digit
  bool firstLineOfRun_ = true;
  // The day/month order of the file's dates, as far as they tell it: 0 not
  // told yet, else the line of the first date that read only the other way
  // than the setting; the values read in the setting's order while they
  // could be either, named when the file tells otherwise.
  int64_t contraryDateLine_ = 0;
  std::vector<int64_t> ambiguousDateLines_;
  int64_t ambiguousDates_ = 0;
  // Patients the run added (1) and changed (2), by chart record number:
  // each counts once.
  std::vector<uint8_t> patientMarks_;
  // Sets `mark` on the patient; true when it was not set before.
  bool MarkPatient(int32_t recNo, uint8_t mark);
  uint8_t PatientMark(int32_t recNo) const {
    return recNo >= 0 && static_cast<size_t>(recNo) < patientMarks_.size()
               ? patientMarks_[static_cast<size_t>(recNo)]
               : 0;
  }
  static constexpr size_t kStoredLinesKept = 1024;
  std::deque<StoredLine> storedLines_;
  void RememberStoredLine(bool added, bool changed);
  void RetractUnwrittenLines(std::string_view cause);
  static std::string UnwrittenReason(std::string_view cause);
};

}  // namespace patientdb
