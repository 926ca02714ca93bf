// Writes done behind, on a thread of their own.
//
// A caller that has a large piece to write and no need to see it written
// before it goes on (records gathered for the end of a data file) hands the
// piece here and goes on; the host's file system copies it in on another
// processor meanwhile. The caller waits for the write at the points where it
// must be on disk, and learns then whether all of it was written: a write
// that failed leaves the caller its bytes, to write again in the ordinary
// way (which reports why it fails).
//
// Writes are done in the order handed in, over every file, so that a caller
// that hands them in in the order they must reach the disk keeps it. Like
// the reads ahead, the writer works through descriptors of its own and
// refuses every file while a test's call routine is in place.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/job_ring.h"

namespace platform::dos {

class BehindWriter {
 public:
  // Writes handed in and not yet waited for, at most.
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
  // Gives up a target whose writes have all been waited for.
  void RemoveTarget(int target);

  // A piece of `data` to be written at `offset`.
  struct Piece {
    int64_t offset = 0;
    uint32_t at = 0;  // where it starts in data
    uint32_t length = 0;
  };
  // Hands in `count` bytes of `data`, to be written at `offset` of
  // `target`; once written, `*written` says whether every byte was. The
  // bytes and the flag stay with the caller, unchanged and in place, until
  // the write is waited for. Waits while the queue is full. Returns the
  // write's ticket, for Await.
  uint64_t Write(int target, int64_t offset, const uint8_t* data, size_t count, bool* written);
  // The same for pieces of `data`, written one after the other.
  uint64_t WritePieces(int target, const uint8_t* data, const Piece* pieces, size_t count,
                       bool* written);
  // Waits for the write of `ticket` and every write handed in before it.
  void Await(uint64_t ticket) { ring_.Await(ticket); }

 private:
  struct Job {
    int fd = -1;
    const uint8_t* data = nullptr;
    int64_t offset = 0;  // of the whole, when there are no pieces
    size_t count = 0;    // bytes of the whole, or pieces
    const Piece* pieces = nullptr;
    bool* written = nullptr;
  };
  static void Run(Job& job);

  detail::HostDescriptors fds_;
  // Last, so that its thread stops before the descriptors close.
  detail::JobRing<Job, kQueueLength, 0> ring_{&Run};
};

}  // namespace platform::dos
