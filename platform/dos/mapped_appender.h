// A file written at its end through a shared mapping: bytes copied there
// are the file's at once (a process that is killed loses none of them),
// without a system call for each small piece (a large one is one write). Room is taken ahead a
// chunk at a time and allocated on the disk when it is taken, so that a full disk is told then, as
// an error, and never later as a fault. Until Finish, the file reads as zeros past what was
// appended, up to the chunk's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"

namespace platform::dos {

class MappedAppender {
 public:
  MappedAppender() = default;
  ~MappedAppender();
  MappedAppender(const MappedAppender&) = delete;
  MappedAppender& operator=(const MappedAppender&) = delete;

  // Appends to the file of `handle` from `end` on. False when it cannot
  // (not a regular file, or a test's call routine is in place, which must
  // see every write): the caller writes as before.
  bool Start(Handle handle, int64_t end);
  bool Active() const { return fd_ >= 0; }
  // 0, or the DOS error: 39 for a full disk (as DOS names it on a write),
  // 31 for another failure.
  uint16_t Append(const void* data, size_t count);
  // Lets the mapping go and cuts the file to what was appended (the caller
  // commits it to the disk); 0 or the DOS error.
  uint16_t Finish();
  int64_t End() const { return end_; }

 private:
  uint16_t Grow(size_t count);
  void Unmap();

  int fd_ = -1;
  int64_t end_ = 0;       // the end of what was appended
  int64_t mapStart_ = 0;  // the file offset of the mapping
  size_t mapLength_ = 0;
  uint8_t* map_ = nullptr;
};

}  // namespace platform::dos
