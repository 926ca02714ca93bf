/*
 * Turns writes into jobs that the ring's thread carries out in turn. A job is either one run of
 * bytes or a list of pieces from one buffer, told apart by whether the pieces pointer is null, and
 * its outcome comes back through the caller's flag.
 */
#include "platform/dos/behind_writer.h"

#include <unistd.h>

#include <cerrno>

namespace platform::dos {

namespace {

bool WriteAll(int fd, const uint8_t* in, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, in + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since repeating a write that makes no progress might never end.
    if (n <= 0) return false;  // a full disk, a file too large, an I/O error
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void BehindWriter::Run(Job& job) {
  bool ok = true;
  if (job.pieces == nullptr) {
    ok = WriteAll(job.fd, job.data, job.count, job.offset);
  } else {
    // The first piece that fails ends the job, so earlier pieces may already be in the file when
    // the flag says false.
    for (size_t i = 0; i < job.count && ok; ++i) {
      const Piece& p = job.pieces[i];
      ok = WriteAll(job.fd, job.data + p.at, p.length, p.offset);
    }
  }
  *job.written = ok;
}

int BehindWriter::AddTarget(Handle handle) {
  return fds_.Take(ring_, handle, true);
}

void BehindWriter::RemoveTarget(int target) {
  fds_.Remove(target);
}

uint64_t BehindWriter::Write(int target, int64_t offset, const uint8_t* data, size_t count,
                             bool* written) {
  return ring_.Push({fds_.At(target), data, offset, count, nullptr, written});
}

uint64_t BehindWriter::WritePieces(int target, const uint8_t* data, const Piece* pieces,
                                   size_t count, bool* written) {
  return ring_.Push({fds_.At(target), data, 0, count, pieces, written});
}

}  // namespace platform::dos
