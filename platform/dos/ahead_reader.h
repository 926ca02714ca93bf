// Reads done ahead, on a thread of their own.
//
// A caller that knows which pieces of a file it needs next (a walk through a
// table in key order, whose records lie anywhere in the data file) asks for
// them here and goes on with the pieces it already has; the reads wait in
// the host's file system on another processor meanwhile. The caller then
// collects each piece when it gets to it.
//
// Who owns what, as for the writes behind: the buffer a read fills is
// handed in by value (moved) with the request and is the reader's until the
// read is collected, which waits for it and hands the buffer back. A read
// that is never collected keeps its buffer until its slot is needed again,
// kQueueLength requests later; its ticket then collects nothing.
//
// The reader serves only what it is asked for, in the order asked (first
// in, first out): it keeps nothing, so it cannot serve a piece that another
// process changed since. Whether a piece may be read ahead at all (nobody
// else may change it before it is used) is the caller's knowledge.
//
// It reads through descriptors of its own, so that a handle closed meanwhile
// does not pull the file from under it, and it bypasses the DOS call
// routine: while a test's routine is in place (which must see every read)
// it refuses every file, and the caller reads as before.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/job_ring.h"

namespace platform::dos {

class AheadReader {
 public:
  // Reads asked for and not yet collected, at most.
  static constexpr uint32_t kQueueLength = 1024;

  AheadReader() = default;
  // Finishes the reads asked for, then stops the thread.
  ~AheadReader() = default;
  AheadReader(const AheadReader&) = delete;
  AheadReader& operator=(const AheadReader&) = delete;

  // A file to read from: its number here, or -1 when the handle is not an
  // open regular file that may be read, when no thread can be had, or while
  // a call routine other than the host's is in place.
  int AddSource(Handle handle);
  // Tells the host that a file read elsewhere (not through this reader)
  // is about to be read all over: brought in whole when it is small next
  // to memory, as a source is. Only advice; nothing to fail.
  static void AdviseWhole(Handle handle);

  // Asks for buffer.size() bytes at `offset` of source `source`, into
  // `buffer`, which goes with the request. Waits while the queue is full.
  // Returns the read's ticket, for Collect.
  uint64_t Ask(int source, int64_t offset, std::vector<uint8_t>&& buffer);
  // Waits until the read of `ticket` (and every read asked before it) is
  // done and hands its buffer back into `buffer`; returns the bytes read
  // (fewer where the file ends), or -1 when the read failed or its buffer is
  // gone (its slot served a later request), `buffer` then left as it was.
  int32_t Collect(uint64_t ticket, std::vector<uint8_t>& buffer);

 private:
  struct Request {
    int fd = -1;
    int64_t offset = 0;
    std::vector<uint8_t> buffer;
    int32_t result = -1;
    uint64_t ticket = 0;
  };
  static void Run(Request& r);
  // Asks the host to bring a source in whole when it is small next to the
  // memory (detail::FitsInMemory).
  static void AdviseWholeFd(int fd);

  detail::HostDescriptors fds_;
  // Reads waited for beyond the one collected when it is not done yet.
  static constexpr uint64_t kCatchUp = 32;
  // Last, so that its thread stops before the descriptors close.
  // Woken for a batch of reads: the walk asks well ahead, and one wake a
  // read cost more than the reads themselves when the file is cached.
  // (A batched ring serves one caller thread, as this reader does.)
  static constexpr uint32_t kWakeBatch = 16;
  detail::JobRing<Request, kQueueLength, kWakeBatch> ring_{&Run};
};

}  // namespace platform::dos
