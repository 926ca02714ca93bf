#include "platform/dos/behind_writer.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/internal.h"

namespace platform::dos {

void BehindWriter::Run(Job& job) {
  const auto* in = job.bytes.data();
  const size_t count = job.bytes.size();
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        pwrite(job.fd, in + done, count - done, job.offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk, a file too large, an I/O error
    done += static_cast<size_t>(n);
  }
  job.written = done == count;
}

int BehindWriter::AddTarget(Handle handle) {
  const int fd = detail::DuplicateHostDescriptor(handle, true);
  if (fd < 0) return -1;
  if (!ring_.Start()) {
    close(fd);
    return -1;
  }
  return fds_.Add(fd);
}

void BehindWriter::RemoveTarget(int target) {
  fds_.Remove(target);
}

uint64_t BehindWriter::Write(int target, int64_t offset, std::vector<uint8_t> bytes) {
  return ring_.Push({fds_.At(target), offset, std::move(bytes), false});
}

bool BehindWriter::Await(uint64_t ticket, std::vector<uint8_t>& bytes) {
  ring_.Await(ticket);
  Job& job = ring_.Done(ticket);
  bytes.swap(job.bytes);
  job.bytes.clear();
  return job.written;
}

}  // namespace platform::dos
