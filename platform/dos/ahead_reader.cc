#include "platform/dos/ahead_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  const int source = fds_.Take(ring_, handle, false);
  if (source >= 0) AdviseWholeFd(fds_.At(source));
  return source;
}

void AheadReader::AdviseWhole(Handle handle) {
  const int fd = detail::DuplicateHostDescriptor(handle, false);
  if (fd < 0) return;
  AdviseWholeFd(fd);
  close(fd);
}

void AheadReader::AdviseWholeFd(int fd) {
  // The reads asked for lie all over the file, each a seek of its own on a
  // cold disk; a file that fits well in memory is cheaper brought in whole,
  // in the large sequential reads the host starts for it now, while the
  // first reads are still being asked for. A larger one is left to the
  // reads as asked, so as not to push out what others keep cached.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return;
  if (!detail::FitsInMemory(st.st_size)) return;
  // Only advice: a host that ignores it reads as asked.
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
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
