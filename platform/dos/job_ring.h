// The queue under the DOS layer's helper threads (reads ahead, writes
// behind): one caller hands jobs in, one thread of the ring's own does them
// in the order handed in, and the caller waits for a job by its ticket.
//
// Either side may spin a little before it sleeps, where the other usually
// has something within a microsecond or two and a sleep and a wake cost
// more than that; it sleeps only after saying so, and the other side wakes
// it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dos::detail {

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A descriptor of its own for a helper thread on the host file of an open
// regular file that may be read, or written; -1 when it is not one, or
// while a test's call routine is in place (which must see every transfer).
int DuplicateHostDescriptor(int handle, bool forWriting);  // files.cc
// How many times this process's line of ancestors forked since the first
// call (files.cc): a ring's thread lives in the process that started it.
uint64_t ForkCount();

// Descriptors of the host files a helper thread works on, its own
// duplicates (DuplicateHostDescriptor), closed when it goes.
class HostDescriptors {
 public:
  HostDescriptors() = default;
  ~HostDescriptors();
  HostDescriptors(const HostDescriptors&) = delete;
  HostDescriptors& operator=(const HostDescriptors&) = delete;
  // A descriptor of its own for `ring`'s thread on the host file of
  // `handle` (DuplicateHostDescriptor): its number here, or -1 when the
  // file is refused or no thread can be had.
  template <typename Ring>
  int Take(Ring& ring, int handle, bool forWriting) {
    const int fd = DuplicateHostDescriptor(handle, forWriting);
    if (fd < 0) return -1;
    if (!ring.Start()) {
      close(fd);
      return -1;
    }
    for (size_t i = 0; i < fds_.size(); ++i)
      if (fds_[i] < 0) {
        fds_[i] = fd;
        return static_cast<int>(i);
      }
    fds_.push_back(fd);
    return static_cast<int>(fds_.size() - 1);
  }
  // Closes one; its number may be given out again.
  void Remove(int number);
  int At(int number) const { return fds_[static_cast<size_t>(number)]; }

 private:
  std::vector<int> fds_;
};

// kSpins: how long either side looks again before it sleeps (0 for jobs
// that come seldom and take long).
template <typename Job, uint32_t kLength, int kSpins>
class JobRing {
 public:
  using Routine = void (*)(Job&);

  explicit JobRing(Routine run) : run_(run) {}
  // Finishes the jobs handed in, then stops the thread. A child process
  // forked after the thread started has no thread to stop: it lets go.
  ~JobRing() {
    if (!worker_) return;
    if (!InOwner()) {
      (void)worker_.release();  // its thread is not in this process
      return;
    }
    stop_.store(true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
    worker_->join();
  }
  JobRing(const JobRing&) = delete;
  JobRing& operator=(const JobRing&) = delete;

  // False when no thread can be had, and in a child process forked after
  // the thread started (which has the ring but not its thread).
  bool Start() {
    if (worker_) return InOwner();
    if (failedToStart_) return false;
    try {
      worker_ = std::make_unique<std::thread>([this] { Work(); });
    } catch (...) {
      failedToStart_ = true;
      return false;
    }
    owner_ = ForkCount();
    return true;
  }

  // Hands a job in; waits while the ring is full. Returns its ticket.
  uint64_t Push(Job job) {
    const uint64_t ticket = asked_.load(std::memory_order_relaxed);
    if (ticket >= kLength) Await(ticket - kLength);
    jobs_[ticket % kLength] = std::move(job);
    asked_.store(ticket + 1);
    if (workerSleeps_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
    return ticket;
  }

  // Waits until the job of `ticket` (and every job before it) is done. In
  // a child forked after the thread started, no job is ever done: it
  // returns at once, the job's result as it was when it was handed in.
  void Await(uint64_t ticket) {
    if (!InOwner()) return;
    for (int i = 0; i < kSpins; ++i) {
      if (done_.load(std::memory_order_acquire) > ticket) return;
      SpinPause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    callerSleeps_.store(true);
    wake_.wait(lock, [&] { return done_.load() > ticket; });
    callerSleeps_.store(false);
  }

 private:
  void Work() {
    uint64_t next = 0;
    for (;;) {
      if (asked_.load(std::memory_order_acquire) == next) {
        int spins = 0;
        while (spins < kSpins && asked_.load(std::memory_order_acquire) == next) {
          SpinPause();
          ++spins;
        }
        if (spins >= kSpins) {
          std::unique_lock<std::mutex> lock(mutex_);
          workerSleeps_.store(true);
          wake_.wait(lock, [&] { return asked_.load() != next || stop_.load(); });
          workerSleeps_.store(false);
          if (asked_.load() == next) return;  // stopped, and nothing is left
        }
        continue;
      }
      run_(jobs_[next % kLength]);
      ++next;
      done_.store(next);
      if (callerSleeps_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
      }
    }
  }

  const Routine run_;
  Job jobs_[kLength];
  std::atomic<uint64_t> asked_{0};  // written by the caller
  std::atomic<uint64_t> done_{0};   // written by the thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> workerSleeps_{false};
  std::atomic<bool> callerSleeps_{false};
  std::atomic<bool> stop_{false};
  bool failedToStart_ = false;
  bool InOwner() const { return owner_ == ForkCount(); }

  uint64_t owner_ = 0;
  std::unique_ptr<std::thread> worker_;
};

}  // namespace platform::dos::detail
