#include "platform/dos/ahead_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/internal.h"

namespace platform::dos {
namespace {

// A side that finds nothing to do looks again this many times before it
// sleeps: the other side usually has something within a microsecond or two,
// and a sleep and a wake cost more than that.
constexpr int kSpins = 4000;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// All of a piece, or as much as the file has; -1 on a failure.
int32_t ReadPiece(int fd, int64_t offset, void* buffer, uint32_t count) {
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, out + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

AheadReader::~AheadReader() {
  if (!worker_.joinable()) return;
  stop_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  worker_.join();
  for (const int fd : fds_) close(fd);
}

bool AheadReader::Started() {
  if (worker_.joinable()) return true;
  if (failedToStart_) return false;
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (...) {  // no thread to be had: the caller reads as before
    failedToStart_ = true;
    return false;
  }
  return true;
}

int AheadReader::AddSource(Handle handle) {
  if (!detail::HostRoutineInPlace()) return -1;
  const int host = detail::ReadableHostDescriptor(handle);
  if (host < 0) return -1;
  const int fd = fcntl(host, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!Started()) {
    close(fd);
    return -1;
  }
  fds_.push_back(fd);
  return static_cast<int>(fds_.size() - 1);
}

uint64_t AheadReader::Ask(int source, int64_t offset, void* buffer, uint32_t count,
                          int32_t* result) {
  const uint64_t ticket = asked_.load(std::memory_order_relaxed);
  if (ticket >= kQueueLength) Await(ticket - kQueueLength);
  queue_[ticket % kQueueLength] = {fds_[static_cast<size_t>(source)], offset, buffer, count,
                                   result};
  asked_.store(ticket + 1);
  if (workerSleeps_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  return ticket;
}

void AheadReader::Await(uint64_t ticket) {
  for (int i = 0; i < kSpins; ++i) {
    if (done_.load(std::memory_order_acquire) > ticket) return;
    Pause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  callerSleeps_.store(true);
  wake_.wait(lock, [&] { return done_.load() > ticket; });
  callerSleeps_.store(false);
}

void AheadReader::Work() {
  uint64_t next = 0;
  for (;;) {
    if (asked_.load(std::memory_order_acquire) == next) {
      int spins = 0;
      while (spins < kSpins && asked_.load(std::memory_order_acquire) == next) {
        Pause();
        ++spins;
      }
      if (spins == kSpins) {
        std::unique_lock<std::mutex> lock(mutex_);
        workerSleeps_.store(true);
        wake_.wait(lock, [&] { return asked_.load() != next || stop_.load(); });
        workerSleeps_.store(false);
        if (asked_.load() == next) return;  // stopped, and nothing is left
      }
      continue;
    }
    const Request& r = queue_[next % kQueueLength];
    *r.result = ReadPiece(r.fd, r.offset, r.buffer, r.count);
    ++next;
    done_.store(next);
    if (callerSleeps_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
  }
}

}  // namespace platform::dos
