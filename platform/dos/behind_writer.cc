#include "platform/dos/behind_writer.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

// 0, or the errno of the failure.
int WriteAll(int fd, const uint8_t* in, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        detail::HelperWrite(fd, in + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;  // a full disk, a file too large, an I/O error
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void BehindWriter::Batch::Add(int64_t offset, const void* data, uint32_t length, bool join) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (join && !pieces.empty() && End() == offset &&
      pieces.back().at + pieces.back().length == bytes.size()) {
    pieces.back().length += length;
  } else {
    pieces.push_back({offset, static_cast<uint32_t>(bytes.size()), length});
  }
  bytes.insert(bytes.end(), in, in + length);
}

void BehindWriter::Run(Job& job) {
  job.error = 0;
  const std::vector<Piece>& pieces = job.batch.pieces;
  for (size_t i = 0; i < pieces.size();) {
    // Pieces that follow each other both in the file and in the bytes (the
    // full pages of one frame, handed in in the order of the file) go in
    // one write.
    const Piece& first = pieces[i];
    size_t length = first.length;
    for (++i; i < pieces.size(); ++i) {
      const Piece& next = pieces[i];
      if (next.offset != first.offset + static_cast<int64_t>(length) ||
          next.at != first.at + length)
        break;
      length += next.length;
    }
    job.error = WriteAll(job.fd, job.batch.Of(first), length, first.offset);
    if (job.error != 0) break;
  }
}

int BehindWriter::AddTarget(Handle handle) {
  return fds_.Take(ring_, handle, true);
}

void BehindWriter::RemoveTarget(int target) {
  fds_.Remove(target);
}

uint64_t BehindWriter::Write(int target, Batch&& batch) {
  const uint64_t ticket = ring_.NextTicket();
  if (ticket >= kQueueLength) {
    // The slot is given up by the job kQueueLength before: one not yet
    // collected waits aside.
    const uint64_t old = ticket - kQueueLength;
    ring_.Await(old);
    Job& job = *ring_.At(old);
    if (!job.collected) parked_.emplace(old, std::move(job));
  }
  Job job;
  job.fd = fds_.At(target);
  job.batch = std::move(batch);
  job.collected = false;
  return ring_.Push(std::move(job));
}

BehindWriter::Batch BehindWriter::Collect(uint64_t ticket, int& error) {
  Job* job = nullptr;
  if (auto it = parked_.find(ticket); it != parked_.end()) {
    Job parked = std::move(it->second);
    parked_.erase(it);
    error = parked.error;
    return std::move(parked.batch);
  }
  ring_.Await(ticket);
  job = ring_.At(ticket);
  assert(job != nullptr && !job->collected);
  job->collected = true;
  error = job->error;
  return std::move(job->batch);
}

Result BehindWriter::AsDosWrite(int error) {
  if (error == ENOSPC || error == EFBIG || error == EDQUOT) return {};  // nothing written
  return detail::FailErrno(error);
}

}  // namespace platform::dos
