// The export's walk through the patients in name order, read ahead.
//
// The name key gives the patients in an order that has nothing to do with
// where their charts and visits lie in the data files, so that every record
// is a read of its own. The walk keeps the next patients of the name key
// with their reads asked for on a reader thread (each chart, and once its
// patient id is known the patient's visits, found in the visit key), so that
// those reads are done while the lines of the patients before them are made.
//
// On a local disk the data files are read through mappings of them, and the
// pages of the keys walked through mappings of the key files,
// (platform/dos/read_mapping.h) on this thread: a record is then a copy, not
// a system call, and a thread to hand the reads to costs more than it saves;
// the walk then keeps only the next few patients. A file that cannot be
// mapped (on a network file system, say) is read ahead on the reader thread.
//
// Only for a run that holds the chart and visit tables, so that nobody
// changes them between a read and its use; the record manager says which
// records lie in the files (those of a table not locked, or held in memory,
// are read as before). A record whose read ahead failed is read again in the
// ordinary way when it is reached, which reports its failure as always.
//
// The walk owns the positions of the chart table's name key and, while it
// finds visits, of the visit table's main key: nothing else may move them
// until it is dropped.
//
// Buffers: a Read's image goes to the reader with the request and comes
// back when the read is collected (Arrived); while it is away the Read
// holds none, and a Read asked again before it was collected starts with a
// new one (the old one stays with the reader's slot). The reads are done in
// the order asked, so that collecting one also finishes every read asked
// before it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "patientdb/bytes.h"
#include "patientdb/fileblock.h"
#include "platform/dos/ahead_reader.h"
#include "platform/dos/read_mapping.h"

namespace patientdb {

class WalkAhead {
 public:
  // Patients whose reads are asked for ahead. A chart is waited for half
  // of them after it was asked for: long enough for the reader thread,
  // which sleeps whenever it has nothing to do, to be woken and scheduled
  // on a busy machine (a line takes about 2 microseconds to make, a wake
  // on a loaded host can take tens).
  static constexpr size_t kPatients = 128;
  // Visits of a patient read ahead; any further ones are read when reached.
  static constexpr size_t kVisitsAsked = 3;

  // A record read ahead, or to be read when it is reached.
  struct Read {
    int32_t recNo = 0;
    RecordImage image;  // the caller's once arrived; with the reader while asked
    size_t length = 0;  // asked for
    uint64_t ticket = 0;
    // The mapping of its data file to copy it from when collected, and
    // where in the file it lies; null when it is not read through one.
    platform::dos::ReadMapping* mapping = nullptr;
    int64_t offset = 0;
    bool asked = false;    // with the reader, not yet collected
    bool arrived = false;  // collected, and the image is the whole record
  };
  struct Patient {
    TableStatus stepped;  // the name key's step to it; NotFound ends the walk
    Read chart;
    // The visits found in the visit key, in its order; false when they must
    // be looked up as before (the chart's read ahead failed).
    bool visitsFound = false;
    std::vector<int32_t> visits;                // their record numbers
    std::array<Read, kVisitsAsked> visitReads;  // of the first of them
    // How the visit key's walk past the last of them ended: a failure is
    // the walk's to report once those visits are shown.
    TableStatus visitsEnd;
    size_t nextVisit = 0;
  };

  // From the name key's position on; `visits` null when the run shows no
  // visit. Without a reader thread every record is read when it is reached.
  WalkAhead(FileBlock& chart, int chartNameKey, FileBlock* visits, int visitKey)
      : chart_(chart), chartNameKey_(chartNameKey), visits_(visits), visitKey_(visitKey) {}
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // The next patient of the name key, its reads asked for; good until the
  // next call.
  Patient& Next();
  // Waits for the read and collects it; true when it gave the whole record,
  // whose image the caller may then take (by swapping it for a buffer of
  // the same length, and clearing `arrived`). False for a read not asked.
  bool Arrived(Read& read);

 private:
  void Fill();
  // The table's data file mapped, where it may be: `mapping` then holds it.
  static void MapData(FileBlock& table, platform::dos::ReadMapping& mapping);
  void Ask(FileBlock& table, int& source, platform::dos::ReadMapping& mapping, Read& read,
           int32_t recNo, size_t length);
  void FindVisits(Patient& p);
  // The host told to bring the key file in; its pages then read through
  // `mapping` where it may be mapped.
  static void AdviseKeys(FileBlock& table, platform::dos::ReadMapping& mapping);

  FileBlock& chart_;
  const int chartNameKey_;
  FileBlock* const visits_;
  const int visitKey_;
  std::array<Patient, kPatients> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  size_t withVisits_ = 0;  // patients from the head whose visits are found
  bool handedOut_ = false;
  bool ended_ = false;
  bool started_ = false;  // files mapped and keys advised
  // Patients kept ahead: kPatients while a file is read on the reader
  // thread, kMappedAhead while both are mapped.
  size_t depth_ = kPatients;
  // (A few: the memory loads of a record asked for then overlap the lines
  // of the patients before it.)
  static constexpr size_t kMappedAhead = 8;
  std::string key_;
  int chartSource_ = -2;  // -2: not yet asked for, -1: refused
  int visitSource_ = -2;
  platform::dos::ReadMapping chartMapping_;
  platform::dos::ReadMapping visitMapping_;
  platform::dos::ReadMapping chartKeys_;
  platform::dos::ReadMapping visitKeys_;
  // Last, so that its reads are finished before the buffers above go.
  platform::dos::AheadReader reader_;
};

}  // namespace patientdb
