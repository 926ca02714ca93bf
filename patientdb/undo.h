// The undo data of imports, and the undo of the last one.
//
// Every import keeps in the data directory a file QELUnnnn.UND: the run
// (time, station, user, text file, data directory, the tables' layout), then
// one entry per record it added or changed, written before the change is
// handed to the table: the before-image of a changed record, the key of an
// added one, and a checksum of the image the import left. A run that ends
// writes a closing entry; one that was killed has none and is undone as far
// as it got. Each part carries a checksum of its own, so a damaged or cut
// file is refused before anything is restored.
//
// File layout (little-endian): "QELUNDO1", u32 header length, the header,
// u32 checksum of the header; then entries: u8 kind ('C' changed, 'A'
// added, 'R' the entry before did not happen, 'E' the run ended), u32
// length, the payload, u32 checksum of kind, length and payload. A checksum
// is the low half of a 64-bit multiply-and-rotate hash (undo.cc).
//   header: u32 run number, then strings (u16 length, bytes) for the time,
//           station, user, text file and data directory, u8 table count and
//           per table u8 table number, i32 record length, u8 key count.
//   'C': u8 table, i32 record number, u32 after-image checksum, u16
//        length, the before-image.
//   'A': u8 table, u8 key number, u16 length, the key, u32 after-image
//        checksum.
//   'E': i32 patients added, i32 patients changed, u8 1 when the run failed.
// The after-image checksum leaves out the record's own checksum word. A run
// that was killed may leave zeros after its last entry.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "patientdb/record_observer.h"
#include "platform/dos/dos.h"
#include "platform/dos/mapped_appender.h"

namespace patientdb {

class PatientDatabaseEndpoint;

inline constexpr std::string_view kUndoVariable = "VESTRA_UNDO";  // "off": no undo data
// The undo data is written unless VESTRA_UNDO is "off".
bool UndoDataWanted();

// The run an undo file describes.
struct UndoRun {
  uint32_t number = 0;
  std::string time;  // "YYYY-MM-DD HH:MM:SS", local time
  std::string station;
  std::string user;
  std::string textFile;
  std::string dataDir;
  struct Table {
    uint8_t table = 0;  // index in PatientTableTypes()
    int32_t recordLength = 0;
    uint8_t keyCount = 0;
  };
  std::vector<Table> tables;
};

// One entry of an undo file, as read; a before-image stays in the file.
struct UndoEntry {
  char kind = 0;
  uint8_t table = 0;
  int32_t recNo = 0;
  uint8_t keyNr = 0;
  std::string key;
  uint32_t afterChecksum = 0;
  int64_t beforeAt = 0;  // where the before-image starts in the file
  uint16_t beforeLength = 0;
};

// An undo file read and checked as a whole.
struct UndoFile {
  std::string path;
  std::string name;  // QELUnnnn.UND
  int64_t size = 0;
  UndoRun run;
  std::vector<UndoEntry> entries;  // 'C' and 'A' that took place, in order
  bool closed = false;             // the run wrote its closing entry
  bool runFailed = false;
  int32_t patients = 0;  // patients the run added or changed
  // Why the file cannot be used; empty when it can.
  std::string problem;
};

// Reads and checks an undo file.
UndoFile ReadUndoFile(const std::string& path);
// The undo files of a data directory (empty, or ending in a separator),
// newest first: their names and sizes only.
struct UndoFileName {
  std::string path;
  std::string name;
  uint32_t number = 0;
  int64_t size = 0;
};
std::vector<UndoFileName> ListUndoFiles(std::string_view dataDir);

// Writes the undo data of one import: the endpoint's observer from Begin
// to Close.
class UndoRecorder : public RecordObserver {
 public:
  explicit UndoRecorder(std::string dataDir);
  ~UndoRecorder() override;
  UndoRecorder(const UndoRecorder&) = delete;
  UndoRecorder& operator=(const UndoRecorder&) = delete;

  // Makes the file and writes the run; false (with Failure set) when that
  // failed: the import must not start.
  bool Open(std::string_view textFile);
  // Writes the closing entry and lets the file go; then drops the oldest
  // undo files while all of them together take more than the tables.
  void Close(int32_t added, int32_t changed, bool failed);

  TableStatus BeforeStore(int slot, FileBlock& table, int32_t recNo, Bytes before,
                          Bytes after) override;
  void AfterStore(int slot, FileBlock& table, int32_t recNo, bool stored) override;

  const std::string& Path() const { return path_; }
  // Bytes of undo data written.
  int64_t Size() const { return end_; }
  // The older undo files Close dropped to stay under the tables' size.
  const std::vector<std::string>& Dropped() const { return dropped_; }
  const TableStatus& Failure() const { return failure_; }

 private:
  bool WriteEntry(char kind, const std::string& payload);
  bool WriteEntry(char kind);

  std::string dataDir_;
  std::string path_;
  platform::dos::Handle handle_ = platform::dos::kNoHandle;
  // Entries go to the file through a mapping where the host allows: no
  // system call for each, and none lost when the program is killed.
  platform::dos::MappedAppender appender_;
  int64_t end_ = 0;
  TableStatus failure_;
  std::string key_;  // kept for its buffer
  std::string entry_;
  std::vector<std::string> dropped_;
};

// What an undo did, or why it did nothing.
struct UndoOutcome {
  enum class Result { kUndone, kNothingToUndo, kRefused, kFailed };
  Result result = Result::kNothingToUndo;
  std::string file;  // the undo file used
  UndoRun run;
  bool wasClosed = true;
  int32_t patientsRestored = 0;
  int32_t addedPatientsRemoved = 0;
  int32_t recordsRestored = 0;
  int32_t recordsRemoved = 0;
  // kRefused / kFailed: why, in lines; the patients concerned by name.
  std::vector<std::string> reasons;
  // Before an undo is applied: the patients it puts back as they were, and
  // those it removes (the import added them), in the order of the import.
  struct Patient {
    std::string chartNumber;
    std::string name;  // "Family, Given"
    bool removed = false;
  };
  std::vector<Patient> patients;
  // The account's line: "48 patients restored, 3 added patients removed".
  std::string AccountLine() const;
};

// What the last import would take back: the checks of an undo without the
// changes, and the patients it concerns. With `apply`, the tables are then
// restored instead. Needs the endpoint
// over the data directory's tables; takes their write locks.
UndoOutcome UndoLastImport(PatientDatabaseEndpoint& endpoint, bool apply);

// rmtool: the undo files of a data directory, one line each (and, given
// `problems`, their check there in the same reading); and their check alone,
// as problem lines (empty when every file is sound).
std::vector<std::string> UndoListLines(std::string_view dataDir,
                                       std::vector<std::string>* problems = nullptr);
std::vector<std::string> CheckUndoFiles(std::string_view dataDir);

}  // namespace patientdb
