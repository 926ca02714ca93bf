// The mapped appender on the host: posix_fallocate for the room, one shared
// mapping of the chunk being filled.
#include "platform/dos/mapped_appender.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/job_ring.h"

namespace platform::dos {

namespace {

// Small, so that the room taken ahead never fills a disk the tables need,
// but not so small that taking it (an allocation, a mapping brought in and
// let go) comes often: a 100,000-line import writes about 4.5 MB.
constexpr size_t kChunk = 1 << 18;
constexpr size_t kDirectWrite = 512;
// A full disk, as DOS answers a write that finds no room.
constexpr uint16_t kDiskFull = 39;

uint16_t ErrorOf(int error) {
  return error == ENOSPC || error == EDQUOT ? kDiskFull : static_cast<uint16_t>(kErrGeneralFailure);
}

}  // namespace

MappedAppender::~MappedAppender() {
  if (fd_ >= 0) Finish();
}

bool MappedAppender::Start(Handle handle, int64_t end) {
  fd_ = detail::DuplicateHostDescriptor(handle, true);
  end_ = mapStart_ = end;
  return fd_ >= 0;
}

void MappedAppender::Unmap() {
  if (map_ != nullptr) munmap(map_, mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

uint16_t MappedAppender::Grow(size_t count) {
  Unmap();
  const int64_t page = sysconf(_SC_PAGESIZE);
  mapStart_ = end_ / page * page;
  const size_t needed = static_cast<size_t>(end_ - mapStart_) + count;
  const size_t length = (std::max(needed, kChunk) + static_cast<size_t>(page) - 1) /
                        static_cast<size_t>(page) * static_cast<size_t>(page);
  // Allocated now: a mapping of room the disk does not have would fault on
  // the first store into it.
  if (const int error = posix_fallocate(fd_, mapStart_, static_cast<off_t>(length)); error != 0)
    return ErrorOf(error);
  // Its pages are brought in at once, not one fault at a time.
  void* map =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, mapStart_);
  if (map == MAP_FAILED) return ErrorOf(errno);
  map_ = static_cast<uint8_t*>(map);
  mapLength_ = length;
  return 0;
}

uint16_t MappedAppender::Append(const void* data, size_t count) {
  if (fd_ < 0) return static_cast<uint16_t>(kErrInvalidHandle);
  if (count >= kDirectWrite) {
    // A piece this large costs less as one write call than through the
    // page faults of the mapping; the page cache keeps both the same.
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pwrite(fd_, bytes + done, count - done, end_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // Nothing is counted of a piece written in part: the next one goes
      // over it.
      if (n <= 0) return ErrorOf(n < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(n);
    }
    end_ += static_cast<int64_t>(count);
    return 0;
  }
  if (map_ == nullptr || static_cast<size_t>(end_ - mapStart_) + count > mapLength_) {
    if (const uint16_t error = Grow(count); error != 0) return error;
  }
  std::memcpy(map_ + (end_ - mapStart_), data, count);
  end_ += static_cast<int64_t>(count);
  return 0;
}

uint16_t MappedAppender::Finish() {
  if (fd_ < 0) return 0;
  // The pages are the file's already; flushing them to the disk is the
  // owner's Commit, once.
  Unmap();
  const uint16_t result = ftruncate(fd_, end_) == 0 ? 0 : ErrorOf(errno);
  close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace platform::dos
