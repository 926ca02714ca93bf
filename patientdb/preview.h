// What an import would do, patient by patient: the observer a preview puts
// on the database endpoint while the import runs over tables that change
// in memory only. Every record the import stores is turned into the values
// it changes, by the names of the field list.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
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

struct PreviewPatient {
  bool added = false;
  int64_t line = 0;  // the first line of the file that names the patient
  std::string chartNumber;
  std::string name;  // "Family, Given"
  std::string birthDate;
  std::vector<PreviewChange> changes;  // for a patient who was there
};

class PreviewRecorder : public RecordObserver {
 public:
  // `fields`: the list indexes of the format, whose values are compared.
  PreviewRecorder(PatientDatabaseEndpoint& endpoint, std::vector<uint16_t> fields);

  TableStatus BeforeStore(int slot, FileBlock& table, int32_t recNo, Bytes before,
                          Bytes after) override;
  void AfterStore(int slot, FileBlock& table, int32_t recNo, bool stored) override;

  // In the order the import first met them.
  const std::deque<PreviewPatient>& Patients() const { return patients_; }

 private:
  PreviewPatient& PatientOfLine();
  void Compare(int slot, const RecordImage& before, const RecordImage& after,
               std::vector<PreviewChange>& changes);

  PatientDatabaseEndpoint& endpoint_;
  std::vector<uint16_t> fields_;
  // A deque: a preview of new patients holds one for each line, moved never.
  std::deque<PreviewPatient> patients_;
  std::unordered_map<int32_t, size_t> byPatientId_;
  // The patient met last (a deque's elements stay where they are).
  PreviewPatient* last_ = nullptr;
  int32_t lastId_ = 0;
  // The store announced last, until it is known done.
  int slot_ = -1;
  bool adding_ = false;
  RecordImage before_, after_;
  // Changes of physicians and insurers, stored ahead of the line's chart.
  std::vector<PreviewChange> pending_;
  // The records before and after a store, kept for their buffers.
  std::unique_ptr<PatientRecordSet> old_, now_;
};

}  // namespace patientdb
