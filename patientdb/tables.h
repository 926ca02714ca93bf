// The nine tables of the patient database: their names and layouts, the
// file-block type of each (key builder, record equality, delete), and the
// process-wide blocks the database endpoint and the field catalogue use.
//
// The exchanger opens eight tables for the life of its database endpoint and
// Fields_2 only while it builds the field catalogue. A table that does not
// exist is created empty; one that exists but cannot be opened ends the
// program (see OpenOrCreate).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "patientdb/fileblock.h"
#include "patientdb/records.h"

namespace patientdb {

// Table base names, as the record manager is given them after the data
// directory.
inline constexpr std::string_view kChartTable = "Chart__2";
inline constexpr std::string_view kTherapyTable = "Therapy2";
inline constexpr std::string_view kVisitTable = "Visits_2";
inline constexpr std::string_view kProcDiaTable = "ProcDia2";
inline constexpr std::string_view kDoctorTable = "doctors2";
inline constexpr std::string_view kListTable = "SimpFlx2";
inline constexpr std::string_view kReportTable = "Reports2";
inline constexpr std::string_view kLabTable = "labvalu2";
inline constexpr std::string_view kFieldTable = "Fields_2";

const TableLayout& ChartLayout();
const TableLayout& TherapyLayout();
const TableLayout& VisitLayout();
const TableLayout& ProcDiaLayout();
const TableLayout& DoctorLayout();
const TableLayout& ListLayout();
const TableLayout& ReportLayout();
const TableLayout& LabLayout();
const TableLayout& FieldLayout();

// Reports2: multi-part texts. Deletes comments for the tables that own them.
class ReportBlock : public FileBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;
  // Deletes every part of the comment with this link value; a missing part
  // is skipped. Nothing for link 0.
  void DeleteComment(int32_t link);
};

// The tables whose records own a comment: deleting a record deletes its
// comment first.
class CommentOwnerBlock : public FileBlock {
 public:
  void SetCommentTable(ReportBlock* comments) { comments_ = comments; }
  void DeleteEntry(int32_t recNo, MutableBytes image) override;

 protected:
  virtual int CommentLinkOffset() const = 0;

 private:
  ReportBlock* comments_ = nullptr;
};

class ChartBlock : public CommentOwnerBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;
  // Bytes 16-509 only: a new change stamp alone leaves a chart unchanged.
  bool SameRecord(Bytes a, Bytes b) override;

 protected:
  int CommentLinkOffset() const override { return 324; }
};

class TherapyBlock : public CommentOwnerBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;

 protected:
  int CommentLinkOffset() const override { return 64; }
};

class VisitBlock : public CommentOwnerBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;

 protected:
  int CommentLinkOffset() const override { return 44; }
};

class ProcDiaBlock : public FileBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;
};

class LabBlock : public FileBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;
};

class DoctorBlock : public FileBlock {
 public:
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;
};

// SimpFlx2 (key length 30) and Fields_2 (16): the key is the upper-cased
// text at offset 4.
class ListBlock : public FileBlock {
 public:
  explicit ListBlock(int keyLength) : keyLength_(keyLength) {}
  bool BuildKey(Bytes record, int keyNr, std::string& key) override;

 private:
  int keyLength_;
};

// One table of the set: its base name, its layout and a new file block of
// its type. For tools that handle every table alike (rebuild, check).
struct PatientTableType {
  std::string_view name;
  const TableLayout& (*layout)();
  std::unique_ptr<FileBlock> (*make)();
};
// The nine tables, in the order OpenPatientTables opens them, Fields_2 last.
std::span<const PatientTableType> PatientTableTypes();
// The type of a table base name, compared without regard to case; null when
// it is none of the nine.
const PatientTableType* FindPatientTable(std::string_view name);

// The blocks held for the life of the database endpoint.
struct PatientTables {
  std::unique_ptr<ChartBlock> chart;
  std::unique_ptr<TherapyBlock> therapy;
  std::unique_ptr<VisitBlock> visits;
  std::unique_ptr<ProcDiaBlock> procDia;
  std::unique_ptr<DoctorBlock> doctors;
  std::unique_ptr<ListBlock> lists;
  std::unique_ptr<ReportBlock> reports;
  std::unique_ptr<LabBlock> labs;
};
PatientTables& OpenTables();

// Opens Chart__2, Therapy2, Visits_2, ProcDia2, doctors2, SimpFlx2, Reports2
// and labvalu2 under dataDir (empty, or ending in "\", "/" or ":").
void OpenPatientTables(std::string_view dataDir);
// Closes them in the order Chart__2, Therapy2, Visits_2, ProcDia2,
// doctors2, SimpFlx2, labvalu2, Reports2.
void ClosePatientTables();

// Fields_2, open only while the field catalogue is built.
void OpenFieldTable(std::string_view dataDir);
void CloseFieldTable();
ListBlock* FieldTable();

}  // namespace patientdb
