/*
 * Puts positioned reads on the ring, whose thread runs them one by one against descriptors looked
 * up when each request is made.
 */
#include "platform/dos/ahead_reader.h"

#include <unistd.h>

#include <cerrno>

namespace platform::dos {

void AheadReader::Run(Request& r) {
  auto* out = static_cast<char*>(r.buffer);
  uint32_t done = 0;
  while (done < r.count) {
    // A read may stop short, so each pass resumes behind the bytes already in, until the count is
    // met.
    const ssize_t n = pread(r.fd, out + done, r.count - done, r.offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *r.result = -1;
      return;
    }
    if (n == 0) break;  // as much as the file has
    done += static_cast<uint32_t>(n);
  }
  *r.result = static_cast<int32_t>(done);
}

int AheadReader::AddSource(Handle handle) {
  return fds_.Take(ring_, handle, false);
}

uint64_t AheadReader::Ask(int source, int64_t offset, void* buffer, uint32_t count,
                          int32_t* result) {
  return ring_.Push({fds_.At(source), offset, buffer, count, result});
}

}  // namespace platform::dos
