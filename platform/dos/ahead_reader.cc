#include "platform/dos/ahead_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::dos {

void AheadReader::Run(Request& r) {
  auto* out = r.buffer.data();
  const size_t count = r.buffer.size();
  size_t done = 0;
  while (done < count) {
    const ssize_t n = detail::HelperRead(r.fd, out + done, count - done,
                                         static_cast<off_t>(r.offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.result = -1;
      return;
    }
    if (n == 0) break;  // as much as the file has
    done += static_cast<size_t>(n);
  }
  r.result = static_cast<int32_t>(done);
}

int AheadReader::AddSource(Handle handle) {
  return fds_.Take(ring_, handle, false);
}

uint64_t AheadReader::Ask(int source, int64_t offset, std::vector<uint8_t>&& buffer) {
  Request r;
  r.fd = fds_.At(source);
  r.offset = offset;
  r.buffer = std::move(buffer);
  r.ticket = ring_.NextTicket();
  return ring_.Push(std::move(r));
}

int32_t AheadReader::Collect(uint64_t ticket, std::vector<uint8_t>& buffer) {
  // A read not done yet means the thread is behind: waiting for a few more
  // at once sleeps once for them, not once for each.
  if (!ring_.Done(ticket)) ring_.Await(std::min(ticket + kCatchUp, ring_.NextTicket() - 1));
  Request* r = ring_.At(ticket);
  if (r == nullptr || r->ticket != ticket || r->fd < 0) return -1;
  r->fd = -1;  // collected
  buffer = std::move(r->buffer);
  return r->result;
}

}  // namespace platform::dos
