// One file's writes done behind: the records gathered for the end of a data
// file, or the index pages taken out of their buffers, while the table is
// this station's alone.
//
// Who owns which bytes when:
//  - `gathering` is the table's: the engine adds to it, reads from it and
//    changes it in place (the bytes it holds are not yet in the file, so
//    they are read and written here).
//  - Send moves the gathered batch to the writer thread: from then until
//    Land it is the writer's, and nothing here touches its bytes; only the
//    marks (which records, which pages) stay with the table, so that a read
//    of them knows to land first.
//  - Land waits for the batch and takes it back. Written, its bytes serve
//    the next gathering. Failed, they go back ahead of those gathered since
//    and the failure is kept.
//
// Where the waits are: Land, called before the next Send (one batch per
// file with the writer at most), before a direct write of what it holds (a
// record of the batch written over in place, datafile.cc) or of any page of
// the index file (WriteNode, pagepool.cc: the batch may hold an older copy
// of the page), before its bytes are read, and at every flush, release and
// close.
//
// Order: one writer thread does every file's batches first in, first out,
// so that batches handed in in the order they must reach the file reach it
// in that order, across files and tables too (records before the keys that
// name them). The order is the page cache's: it is what a killed process
// leaves, not what a power loss leaves.
//
// A failed write comes back with its bytes and the errno of the piece that
// failed: the wait that meets it fails with the cause the errno stands for
// (the status a DOS write would have set), once; the bytes are not written
// again to learn why, and whoever asks which records are not yet written is
// answered from what is kept. The bytes stay gathered, ahead of any
// gathered since, and are written with them at the next send (a flush,
// release or close), which reports its own failure if it fails again.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dos/behind_writer.h"
#include "platform/dos/dos.h"

namespace recordmgr {

struct FileRef;

// The writer thread of every table's batches (write_behind.cc).
platform::dos::BehindWriter& Writer();

class WriteBehind {
 public:
  using Batch = platform::dos::BehindWriter::Batch;
  using Piece = platform::dos::BehindWriter::Piece;
  // What the table knows of a batch beside its bytes.
  struct Marks {
    int32_t firstRecord = 0;  // data file: the record the batch starts with
    uint64_t startedAt = 0;   // the change clock when its first bytes came
    std::vector<std::pair<int, int32_t>> pages;  // index file: key and page of each piece
    void clear() {
      firstRecord = 0;
      startedAt = 0;
      pages.clear();
    }
  };

  // joinsPieces: a piece that continues the last one in the file joins it
  // (records at the end of a data file); otherwise every piece stays one
  // (a page each, matching the marks' pages).
  explicit WriteBehind(bool joinsPieces) : joins_(joinsPieces) {}
  // Waits for the batch in flight (Drop). A batch dropped unwritten loses
  // changes whose buffers are already clean: the engine drops one only
  // when it lets the table go, and asserts the unit empty where another
  // station's change makes it drop pages (DropKeyPages).
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  Batch gathering;
  Marks gatheringMarks;
  // Adds a piece to the gathering.
  void Add(int64_t offset, const void* data, uint32_t length) {
    gathering.Add(offset, data, length, joins_);
  }

  bool InFlight() const { return inFlight_; }
  // The marks of the batch with the writer (valid while InFlight).
  const Marks& InFlightMarks() const { return flightMarks_; }
  // [start, end) of the data file the batch in flight covers (a batch of
  // one piece).
  int64_t InFlightStart() const { return flightStart_; }
  int64_t InFlightEnd() const { return flightEnd_; }

  // Hands the gathered batch to the writer, after landing the one before;
  // writes it here instead when `behind` is false or the writer refuses
  // the file (asked once; refused while a test's call routine is in place).
  // False, with the status set, when a write failed (now or before).
  bool Send(FileRef& file, bool behind);
  // Lands the batch in flight, then writes the gathered one here: for a
  // direct write of the file that must come after it.
  bool WriteHere(FileRef& file);
  // Waits for the batch in flight and takes it back. False, with the
  // status set from its errno, when its write failed.
  bool Land();
  // True from the report of a failed write until the next batch is handed
  // in: a failure met now is that write's.
  bool Failed() const { return reported_; }
  // Lets go of everything unwritten, after the batch in flight is done
  // (the table is let go without writing).
  void Drop();
  bool Empty() const { return gathering.empty() && !inFlight_; }

 private:
  void TakeBack(Batch&& batch);

  const bool joins_;
  Batch spare_;      // a written batch's memory, for the next gathering
  int target_ = -2;  // the file's number with the writer; -2 not asked, -1 refused
  bool inFlight_ = false;
  uint64_t ticket_ = 0;
  Marks flightMarks_;
  int64_t flightStart_ = 0;
  int64_t flightEnd_ = 0;
  bool reported_ = false;
};

}  // namespace recordmgr
