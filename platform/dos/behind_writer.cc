#include "platform/dos/behind_writer.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

bool WriteAll(int fd, const uint8_t* in, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, in + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a full disk, a file too large, an I/O error
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void BehindWriter::Run(Job& job) {
  if (job.pieces == nullptr) {
    job.written = WriteAll(job.fd, job.bytes.data(), job.bytes.size(), job.offset);
    return;
  }
  job.written = true;
  for (size_t i = 0; i < job.count && job.written; ++i) {
    const Piece& p = job.pieces[i];
    job.written = WriteAll(job.fd, job.data + p.at, p.length, p.offset);
  }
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
  Job job;
  job.fd = fds_.At(target);
  job.offset = offset;
  job.bytes = std::move(bytes);
  return ring_.Push(std::move(job));
}

uint64_t BehindWriter::WritePieces(int target, const uint8_t* data, const Piece* pieces,
                                   size_t count) {
  Job job;
  job.fd = fds_.At(target);
  job.data = data;
  job.pieces = pieces;
  job.count = count;
  return ring_.Push(std::move(job));
}

bool BehindWriter::Await(uint64_t ticket) {
  ring_.Await(ticket);
  return ring_.Done(ticket).written;
}

bool BehindWriter::Await(uint64_t ticket, std::vector<uint8_t>& bytes) {
  ring_.Await(ticket);
  Job& job = ring_.Done(ticket);
  bytes.swap(job.bytes);
  job.bytes.clear();
  return job.written;
}

}  // namespace platform::dos
