// A file's bytes read through a read-only mapping of it.
//
// A walk that reads many small records at places that have nothing to do
// with their order in the file pays one system call a record when it reads
// them: the call, not the bytes, is what costs. Through a mapping of the
// file a record is a copy out of the host's page cache, the same pages a
// read would copy from, so that a change another process wrote to the file
// is seen as a read would see it.
//
// Only for a local file: on a network file system the host revalidates its
// cached pages at reads and byte-range locks, and a mapping could show pages
// that a read would have fetched again; such a file is refused and read as
// before. Refused too while a test's call routine is in place (which must
// see every read).
//
// The file's size is taken when it is mapped; bytes beyond it are refused,
// to be read in the ordinary way. A file cut short underneath, or a page
// the host cannot read (an I/O error), would stop the process with a bus
// error at the copy: the copy catches it, gives the mapping up, and says it
// failed, so that the caller reads the bytes in the ordinary way, which
// reports the cause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"

namespace platform::dos {

class ReadMapping {
 public:
  ReadMapping() = default;
  ~ReadMapping();
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // Maps the file of `handle` as large as it is now: false when it is not
  // an open regular file that may be read, lies on a network file system,
  // is empty or larger than 1/kMemoryShare of the memory, or while a call
  // routine other than the host's is in place. With `whole`, the host is
  // asked to bring the file in ahead (in large sequential reads, not a seek
  // a record on a cold disk), and every page is loaded once in file order.
  bool Map(Handle handle, bool whole);
  bool Mapped() const { return base_ != nullptr; }
  int64_t Size() const { return size_; }

  // Copies `count` bytes at `offset` into `out`: false when they lie beyond
  // the size mapped, nothing is mapped, or the host could not give them (the
  // mapping is then given up).
  bool Copy(int64_t offset, void* out, size_t count);

  // Tells the processor that `count` bytes at `offset` will be copied soon,
  // so that its loads from memory overlap the work done meanwhile.
  void Prefetch(int64_t offset, size_t count) const {
    if (base_ == nullptr || offset < 0 || offset + static_cast<int64_t>(count) > size_) return;
    for (size_t at = 0; at < count; at += 64) __builtin_prefetch(base_ + offset + at);
  }

  static constexpr uint64_t kMemoryShare = 8;

 private:
  void Unmap();
  // Loads one byte of every page, in file order: false (and nothing
  // mapped) when the host could not give one.
  bool TouchInOrder();

  const uint8_t* base_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace platform::dos
