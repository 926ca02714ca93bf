// The catalogue of DATA fields a format can pair with text columns.
//
// The list is built from the database itself: the display names of the
// fixed fields come from Fields_2, the names of the lab values from
// labvalu2, and 42 procedure and 22 diagnosis entries sit between them. A
// field id is a position in this list; the tables kept beside it
// (FieldCatalogue) turn a position back into a place in the patient's
// records. A format stores positions, so it stays meaningful only while the
// database yields the same list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "exchange/field_names.h"
#include "patientdb/field_ids.h"
#include "patientdb/records.h"

namespace patientdb {

// Fields_2 records the catalogue reads, by record number 1..kFieldRecords;
// field ids run over the same range.
inline constexpr int kFieldRecords = kMaxFixedFieldId;
inline constexpr int kMaxLabEntries = 300;
inline constexpr int kProcedureParts = 3;  // code, description, cost
inline constexpr int kDiagnosisParts = 2;  // code, description
inline constexpr int kProcedureEntries = VisitRecord::kProcedures * kProcedureParts;  // 42
inline constexpr int kDiagnosisEntries = VisitRecord::kDiagnoses * kDiagnosisParts;   // 22
enum class EntryPart : uint8_t { kCode = 0, kDescription = 1, kCost = 2 };

// Where a list entry lives.
struct FieldLocation {
  enum class Kind : uint8_t { kNone, kFixed, kProcedure, kDiagnosis, kLab };
  Kind kind = Kind::kNone;
  int fixedId = 0;  // kFixed: the fixed field id
  int entry = 0;    // kProcedure 1..14, kDiagnosis 1..11
  EntryPart part = EntryPart::kCode;
  uint16_t labId = 0;  // kLab

  static FieldLocation Fixed(int id) { return {Kind::kFixed, id}; }
  static FieldLocation Procedure(int n, EntryPart part) { return {Kind::kProcedure, 0, n, part}; }
  static FieldLocation Diagnosis(int n, EntryPart part) { return {Kind::kDiagnosis, 0, n, part}; }
  static FieldLocation Lab(uint16_t id) { return {Kind::kLab, 0, 0, EntryPart::kCode, id}; }
  friend bool operator==(const FieldLocation&, const FieldLocation&) = default;
};

// The tables the database endpoint keeps beside the list: list index ->
// location. Index bounds are list indexes; LabIds and FixedIds are 1-based.
struct FieldCatalogue {
  std::array<uint16_t, kFieldRecords + 1> fixedIds{};  // fixedIds[i]: fixed id of entry i
  int fixedCount = 0;                                  // entries 1..fixedCount are fixed
  int firstProcedure = 1;                              // code entry of procedure 1
  int lastProcedure = 0;                               // cost entry of procedure 14
  int firstDiagnosis = 0;                              // code entry of diagnosis 1
  int lastDiagnosis = 0;                               // description entry of diagnosis 11
  int firstLab = 0;
  int labCount = 0;
  std::array<uint16_t, kMaxLabEntries + 1> labIds{};  // labIds[j]: lab id of lab entry j

  // Fixed, procedure, lab, then diagnosis ranges; kNone for entry 0, for an
  // index past the labs and for anything else outside the list.
  FieldLocation Locate(int listIndex) const;
  // The fixed id a use of the entry marks: its own for a fixed entry, 39
  // for every higher index, 0 for entry 0.
  int UsedId(int listIndex) const;
};

// Where the build takes its records from: Fields_2 by record number and
// labvalu2 in lab id order, with the endpoint's run around the lab walk. The
// endpoint supplies the real tables; tests supply their own.
class CatalogueSource {
 public:
  virtual ~CatalogueSource() = default;

  // Fields_2 is open only between these two calls.
  virtual void OpenFields() = 0;
  virtual void CloseFields() = 0;
  // False when the record cannot be read (the failure has been reported);
  // the build then skips it.
  virtual bool ReadFieldRecord(int32_t recNo, FieldDefRecord& record) = 0;
  // How many records of Fields_2 are in use: once that many were read, the
  // rest are erased or beyond the end of the file, and are not read.
  virtual int32_t FieldRecordsInUse() { return kFieldRecords; }

  // The endpoint's Begin as a source and its Finish: the lab walk runs under
  // the endpoint's lock on the chart table.
  virtual void Begin() = 0;
  virtual void Finish() = 0;
  // Hands the lab definitions to `take` in lab id order until `take` returns
  // false or none is left.
  virtual void WalkLabs(const std::function<bool(const LabDefRecord&)>& take) = 0;
};

// The field list of the patient database. Entry 0 is the blank field.
class DataFieldList : public exchange::FieldNameList {
 public:
  // Builds the list from `source` and fills `catalogue` to match it.
  DataFieldList(CatalogueSource& source, FieldCatalogue& catalogue);
};

// A source over the open patient tables: Fields_2 opened under `dataDir`
// for the read, labvalu2 from the tables the endpoint holds open. `begin` and
// `finish` stand for the endpoint's Begin(true) and Finish; either may be
// empty.
class TableCatalogueSource : public CatalogueSource {
 public:
  explicit TableCatalogueSource(std::string dataDir, std::function<void()> begin = {},
                                std::function<void()> finish = {});

  void OpenFields() override;
  void CloseFields() override;
  bool ReadFieldRecord(int32_t recNo, FieldDefRecord& record) override;
  int32_t FieldRecordsInUse() override;
  void Begin() override;
  void Finish() override;
  void WalkLabs(const std::function<bool(const LabDefRecord&)>& take) override;

 private:
  std::string dataDir_;
  std::function<void()> begin_;
  std::function<void()> finish_;
};

}  // namespace patientdb
