/*
 * Positioned reads and writes go to pread and pwrite unless a replacement routine is set, which
 * then handles both.
 */
#include <unistd.h>

#include <atomic>

#include "platform/dos/job_ring.h"

namespace platform::dos::detail {

namespace {
std::atomic<HelperTransfer> routine{nullptr};
}  // namespace

// Hands back the previous routine so the caller can restore it; null means the system calls.
HelperTransfer SetHelperTransfer(HelperTransfer r) {
  return routine.exchange(r);
}

ssize_t HelperRead(int fd, void* buffer, size_t count, off_t offset) {
  // Loaded once, so a swap to null between test and call does no harm.
  if (const HelperTransfer r = routine.load(std::memory_order_acquire))
    return r(fd, buffer, count, offset, false);
  return pread(fd, buffer, count, offset);
}

ssize_t HelperWrite(int fd, const void* data, size_t count, off_t offset) {
  // The shared signature takes a mutable buffer, hence the cast; when the last argument is true
  // the routine must not modify it.
  if (const HelperTransfer r = routine.load(std::memory_order_acquire))
    return r(fd, const_cast<void*>(data), count, offset, true);
  return pwrite(fd, data, count, offset);
}

}  // namespace platform::dos::detail
