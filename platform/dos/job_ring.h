// The queue under the DOS layer's helper threads (reads ahead, writes
// behind): one caller hands jobs in, one thread of the ring's own does them
// in the order handed in, and the caller waits for a job by its ticket.
//
// A job is handed in by value and stays in the ring's slot until the caller
// takes it back after its wait (At), or until the slot is needed again
// kLength jobs later. Between Push and the end of the wait for its ticket
// the slot is the thread's alone; before Push and after that wait it is the
// caller's alone. The ticket counters carry that hand-over: the caller
// publishes a job by raising `asked_`, the thread publishes it done by
// raising `done_`.
//
// Neither side spins: the thread sleeps on the condition variable while it
// has nothing to do, the caller while the job it waits for is not done, and
// each side wakes the other only when it said it sleeps.
//
// A process forked while the thread ran has the ring but not its thread,
// and its mutex may have been held at the fork: the child never touches
// either. It does every job itself, in order, when it hands it in or waits
// for it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dos::detail {

// A descriptor of its own for a helper thread on the host file of an open
// regular file that may be read, or written; -1 when it is not one, or
// while a test's call routine is in place (which must see every transfer).
int DuplicateHostDescriptor(int handle, bool forWriting);  // files.cc
// Whether a file of `size` bytes is small next to the machine's memory (an
// eighth of it at most): brought in whole, it pushes out little that others
// keep cached (read_mapping.cc).
bool FitsInMemory(int64_t size);
// How many times this process's line of ancestors forked since the first
// call (files.cc): a ring's thread lives in the process that started it.
uint64_t ForkCount();

// The host transfers the helper threads make: pread and pwrite, unless a
// test put a routine of its own in place (one that fails chosen calls with
// a chosen errno, say). It is called on the helper threads, so it must be
// safe to call from any thread; it returns what pread or pwrite would, with
// errno set on failure.
using HelperTransfer = ssize_t (*)(int fd, void* buffer, size_t count, off_t offset, bool writing);
// The routine in place (null: the host's own); returns the one before.
HelperTransfer SetHelperTransfer(HelperTransfer routine);
ssize_t HelperRead(int fd, void* buffer, size_t count, off_t offset);
ssize_t HelperWrite(int fd, const void* data, size_t count, off_t offset);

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

// kWakeBatch: jobs that wait before a sleeping thread is woken for them
// (a caller waiting for one wakes it at once). 1 for jobs that must start
// when handed in; more where the caller hands in many small jobs ahead of
// need, so that the thread is woken once for a batch, not once a job.
template <typename Job, uint32_t kLength, uint32_t kWakeBatch = 1>
class JobRing {
 public:
  using Routine = void (*)(Job&);
  static_assert(kWakeBatch >= 1 && kWakeBatch <= kLength);

  explicit JobRing(Routine run) : run_(run) {}
  // Finishes the jobs handed in, then stops the thread. A child process
  // forked after the thread started has no thread to stop: it lets go.
  ~JobRing() {
    if (!worker_) return;
    if (!InOwner()) {
      (void)worker_.release();  // its thread is not in this process
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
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
    owner_ = ForkCount();
    try {
      worker_ = std::make_unique<std::thread>([this] { Work(); });
    } catch (...) {
      failedToStart_ = true;
      return false;
    }
    return true;
  }

  // The ticket the next job will have.
  uint64_t NextTicket() const { return asked_.load(std::memory_order_relaxed); }

  // Hands a job in; waits while the ring is full (the slot it takes is then
  // given up by the job kLength before it). Returns its ticket.
  uint64_t Push(Job job) {
    const uint64_t ticket = asked_.load(std::memory_order_relaxed);
    if (ticket >= kLength) Await(ticket - kLength);
    jobs_[ticket % kLength] = std::move(job);
    if (!InOwner()) {
      asked_.store(ticket + 1, std::memory_order_relaxed);
      RunHere(ticket);
      return ticket;
    }
    asked_.store(ticket + 1);
    if (workerSleeps_.load() && ticket + 1 - done_.load() >= kWakeBatch) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
    return ticket;
  }

  // Whether the job of `ticket` is done (and every job before it).
  bool Done(uint64_t ticket) const { return done_.load(std::memory_order_acquire) > ticket; }

  // Waits until the job of `ticket` (and every job before it) is done.
  void Await(uint64_t ticket) {
    if (done_.load(std::memory_order_acquire) > ticket) return;
    if (!InOwner()) {
      RunHere(ticket);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_.store(ticket);
    callerSleeps_.store(true);
    // The jobs up to it may be waiting for a batch to fill.
    if (kWakeBatch > 1) wake_.notify_all();
    wake_.wait(lock, [&] { return done_.load() > ticket; });
    callerSleeps_.store(false);
  }

  // The job of `ticket` once it was waited for, until kLength further jobs
  // are handed in; null when its slot holds a later job by now.
  Job* At(uint64_t ticket) {
    if (ticket + kLength < asked_.load(std::memory_order_relaxed)) return nullptr;
    return &jobs_[ticket % kLength];
  }

 private:
  void Work() {
    uint64_t next = 0;
    for (;;) {
      if (asked_.load(std::memory_order_acquire) == next) {
        std::unique_lock<std::mutex> lock(mutex_);
        workerSleeps_.store(true);
        wake_.wait(lock, [&] { return asked_.load() != next || stop_; });
        workerSleeps_.store(false);
        if (asked_.load() == next) return;  // stopped, and nothing is left
        continue;
      }
      run_(jobs_[next % kLength]);
      ++next;
      done_.store(next);
      // A batched ring has one caller: it is woken when the job it waits
      // for is done, not after each job before it.
      if (callerSleeps_.load() && (kWakeBatch == 1 || next > awaited_.load())) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
      }
    }
  }

  // In a forked child: the jobs up to `ticket` done on the caller's thread.
  void RunHere(uint64_t ticket) {
    for (uint64_t next = done_.load(std::memory_order_relaxed); next <= ticket; ++next) {
      run_(jobs_[next % kLength]);
      done_.store(next + 1, std::memory_order_relaxed);
    }
  }

  bool InOwner() const { return owner_ == ForkCount(); }

  const Routine run_;
  Job jobs_[kLength];
  std::atomic<uint64_t> asked_{0};  // written by the caller
  std::atomic<uint64_t> done_{0};   // written by the thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> workerSleeps_{false};
  std::atomic<bool> callerSleeps_{false};
  std::atomic<uint64_t> awaited_{0};  // the job the sleeping caller waits for
  bool stop_ = false;                 // under mutex_
  bool failedToStart_ = false;
  uint64_t owner_ = 0;
  std::unique_ptr<std::thread> worker_;
};

}  // namespace platform::dos::detail
