// Preview and undo of imports on the exchanger's side: the undo data an
// import writes, the preview's run over tables that change in memory only
// and its report, and the undo of the last import.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/endpoint.h"
#include "patientdb/preview.h"
#include "platform/dos/scratch_file.h"
#include "qel/exchanger_state.h"

namespace patientdb {
class PatientDatabaseEndpoint;
class UndoRecorder;
}  // namespace patientdb

namespace recordmgr {
class WriteOverlay;
}  // namespace recordmgr

namespace qel {

struct RunReport;

// An unattended preview opens the tables under the overlay from the start,
// so that not even the station bookkeeping of their opening is written.
void BeginPreviewAtStart();
std::unique_ptr<recordmgr::WriteOverlay>& StartOverlay();

// What a preview gathers while the import runs. The list of the patients
// added and changed, a line for each and one for each value, goes to a
// scratch file as the lines are done (it stays in memory when none can be
// made), and with `csvPath` the CSV of the changes to that file.
struct PreviewState : patientdb::PreviewSink {
  PreviewState();
  ~PreviewState() override;
  PreviewState(const PreviewState&) = delete;
  PreviewState& operator=(const PreviewState&) = delete;

  void Patient(const patientdb::PreviewPatient& patient) override;
  // Every line of the list, in order; false when the scratch file did not
  // give them back.
  bool ForEachListLine(const std::function<void(std::string_view)>& visit);
  // Closes the CSV file (made with its header when no patient came); false
  // when it could not be written.
  bool FinishCsv();

  std::unique_ptr<patientdb::PreviewRecorder> recorder;
  std::optional<std::vector<std::string>> reportLines;  // the account the import would give
  int64_t added = 0;
  int64_t changed = 0;
  std::string csvPath;

 private:
  void AddListLine(std::string_view line);
  bool OpenCsv();
  void AddCsvRow(std::string_view chart, std::string_view field, std::string_view before,
                 std::string_view after);

  platform::dos::ScratchFile list_;
  bool listInFile_ = true;  // false once the scratch file failed: the rest stays here
  int64_t listEnd_ = 0;
  std::string listBuffer_;
  std::FILE* csv_ = nullptr;
  bool csvFailed_ = false;
  std::string csvBuffer_;
};

// Around one run: an import's undo data, or a preview's record of changes.
// Does nothing for an export or another kind of database.
class ImportWatch {
 public:
  ImportWatch(exchange::ExchangeEndpoint& database, bool import, PreviewState* preview,
              const std::string& textFile, const FormatFieldList& fields);
  ~ImportWatch();
  ImportWatch(const ImportWatch&) = delete;
  ImportWatch& operator=(const ImportWatch&) = delete;

  // False when the undo data cannot be written: the import must not start.
  bool Start();
  // Why it cannot, for the failure before the first line.
  std::string FailureWords() const;
  void Finish(const exchange::RunAccount& account, bool failed);
  // The report's line on the undo data.
  void AddReportLines(std::vector<std::string>& lines) const;

 private:
  patientdb::PatientDatabaseEndpoint* database_ = nullptr;
  bool import_;
  PreviewState* preview_;
  std::string textFile_;
  FormatFieldList fields_;
  std::unique_ptr<patientdb::UndoRecorder> undo_;
  bool undoOff_ = false;
};

// The first lines of the text file split under the format's field names,
// with the kind, encoding, separator and date order in use.
std::vector<std::string> PreviewHeadLines(const std::string& textFile, TextKind kind,
                                          CsvEncoding encoding, bool dayFirst,
                                          const exchange::FieldNameList& names,
                                          const FormatFieldList& fields);


}  // namespace qel
