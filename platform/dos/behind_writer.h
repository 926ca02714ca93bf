// Writes done behind, on a thread of their own.
//
// A caller that has a large piece to write and no need to see it written
// before it goes on (records gathered for the end of a data file, index
// pages taken out of their buffers) hands the bytes here and goes on; the
// host's file system copies them in on another processor meanwhile.
//
// Who owns what: a batch is handed in by value (moved) and is the writer's
// until it is collected; Collect waits for it and hands it back, bytes and
// all, with the errno of the write that failed (0 when every byte was
// written), so that the caller keeps what could not be written and knows
// why without writing it again. Nothing of the caller's is touched on the
// writer's thread.
//
// Writes are done in the order handed in, over every file (first in, first
// out), so that a caller that hands them in in the order they must reach
// the file keeps it. Like the reads ahead, the writer works through
// descriptors of its own and refuses every file while a test's call
// routine is in place.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/job_ring.h"

namespace platform::dos {

class BehindWriter {
 public:
  // Writes handed in before the first of them must have been done.
  static constexpr uint32_t kQueueLength = 16;

  BehindWriter() = default;
  // Finishes the writes handed in, then stops the thread.
  ~BehindWriter() = default;
  BehindWriter(const BehindWriter&) = delete;
  BehindWriter& operator=(const BehindWriter&) = delete;

  // A file to write to: its number here, or -1 when the handle is not an
  // open regular file that may be written, when no thread can be had, or
  // while a call routine other than the host's is in place.
  int AddTarget(Handle handle);
  // Gives up a target whose writes have all been collected.
  void RemoveTarget(int target);

  // A piece of a batch's bytes, to be written at `offset` of the file.
  struct Piece {
    int64_t offset = 0;
    uint32_t at = 0;  // where it starts in the bytes
    uint32_t length = 0;
  };
  // What one write job writes: its pieces, one after the other.
  struct Batch {
    std::vector<uint8_t> bytes;
    std::vector<Piece> pieces;
    bool empty() const { return pieces.empty(); }
    // A piece at `offset` of the file; with `join`, one that continues the
    // last piece in the file joins it.
    void Add(int64_t offset, const void* data, uint32_t length, bool join);
    // The bytes a piece stands for.
    const uint8_t* Of(const Piece& p) const { return bytes.data() + p.at; }
    // The end of the last piece in the file.
    int64_t End() const {
      return pieces.empty() ? 0 : pieces.back().offset + pieces.back().length;
    }
    // Empties it, keeping its memory for the next batch.
    void clear() {
      bytes.clear();
      pieces.clear();
    }
  };

  // Hands `batch` in, to be written to `target`; waits while the queue is
  // full. Returns the write's ticket, for Collect.
  uint64_t Write(int target, Batch&& batch);
  // Waits for the write of `ticket` and every write handed in before it, and
  // hands its batch back; `error` is 0 when every byte was written, else
  // the host's errno of the piece that failed. Each ticket is collected
  // once.
  Batch Collect(uint64_t ticket, int& error);
  // What the DOS write of the same bytes would have returned, for a write
  // that failed with `error`: a full disk (or a file that may grow no
  // further) is a short write on DOS, any other error a failed call.
  static Result AsDosWrite(int error);

 private:
  struct Job {
    int fd = -1;
    Batch batch;
    int error = 0;
    bool collected = true;
  };
  static void Run(Job& job);

  detail::HostDescriptors fds_;
  // Jobs done but not yet collected whose slot was needed again.
  std::map<uint64_t, Job> parked_;
  // Last, so that its thread stops before the descriptors close.
  detail::JobRing<Job, kQueueLength> ring_{&Run};
};

}  // namespace platform::dos
