// What an import would do, patient by patient: the observer a preview puts
// on the database endpoint while the import runs over tables that change
// in memory only. Every record the import stores is turned into the values
// it changes, by the names of the field list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patientdb/database_endpoint.h"
#include "patientdb/record_observer.h"

namespace patientdb {

class PatientDatabaseEndpoint;

struct PreviewChange {
  std::string field;
  std::string before;
  std::string after;
};

// One line's patient: added by the line, or changed by it.
struct PreviewPatient {
  bool added = false;
  int64_t line = 0;
  std::string chartNumber;
  std::string name;  // "Family, Given"
  std::string birthDate;
  // For a patient who was there; for an added one, what the line changes
  // of physicians and insurers.
  std::vector<PreviewChange> changes;
};

// Where the patients go as the lines are done: a preview of a million
// lines does not hold them.
class PreviewSink {
 public:
  virtual ~PreviewSink() = default;
  virtual void Patient(const PreviewPatient& patient) = 0;
};

class PreviewRecorder : public RecordObserver {
 public:
  // `fields`: the list indexes of the format, whose values are compared.
  PreviewRecorder(PatientDatabaseEndpoint& endpoint, std::vector<uint16_t> fields,
                  PreviewSink& sink);

  TableStatus BeforeStore(int slot, FileBlock& table, int32_t recNo, Bytes before,
                          Bytes after) override;
  void AfterStore(int slot, FileBlock& table, int32_t recNo, bool stored) override;

  // Hands the last line's patient to the sink; the run is over.
  void Finish();
  // Patients added, and patients changed (each once, however many lines
  // change them).
  int64_t Added() const { return added_; }
  int64_t Changed() const { return changed_; }

 private:
  PreviewPatient& PatientOfLine();
  void Flush();
  // The values the store just done changed, into `changes`.
  void CompareStored(int slot, std::vector<PreviewChange>& changes);
  void Compare(int slot, const RecordImage& before, const RecordImage& after,
               std::vector<PreviewChange>& changes);
  static bool Has(const std::vector<bool>& set, int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < set.size() && set[static_cast<size_t>(id)];
  }
  static void Put(std::vector<bool>& set, int32_t id) {
    if (id < 0) return;
    if (static_cast<size_t>(id) >= set.size()) set.resize(static_cast<size_t>(id) * 2 + 64);
    set[static_cast<size_t>(id)] = true;
  }

  PatientDatabaseEndpoint& endpoint_;
  std::vector<uint16_t> fields_;
  PreviewSink& sink_;
  // The patient of the line being stored, until the next line's.
  PreviewPatient entry_;
  bool entryOpen_ = false;
  int32_t entryId_ = 0;
  bool entryWasAdded_ = false;  // by an earlier line: the line's records belong to that
  // Patient ids (they are small and dense) added, and changed.
  std::vector<bool> addedIds_, changedIds_;
  int64_t added_ = 0, changed_ = 0;
  // The store announced last, until it is known done.
  int slot_ = -1;
  bool adding_ = false;
  RecordImage before_, after_;
  // Changes of physicians and insurers, stored ahead of the chart that
  // line `pendingLine_` adds.
  std::vector<PreviewChange> pending_;
  int64_t pendingLine_ = -1;
  // The records before and after a store, kept for their buffers.
  std::unique_ptr<PatientRecordSet> old_, now_;
};

}  // namespace patientdb
