#include "platform/dos/read_mapping.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/dos/internal.h"
#include "platform/dos/job_ring.h"

namespace platform::dos {
namespace {

// The copy under way on this thread, to be abandoned at a bus error.
thread_local sigjmp_buf* copying = nullptr;
struct sigaction before {};

// A bus error outside a copy is none of ours: it goes to whoever handled
// it before, or, where nobody did, stops the process as it would have.
void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = copying) {
    copying = nullptr;
    siglongjmp(*jump, 1);
  }
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  // Returning runs the faulting access again, now under the default.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

bool CatchBusErrors() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // Not blocked in the handler: the copy is left by a jump that does not
    // restore the signal mask (restoring it would cost a system call at
    // every copy).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &before) == 0;
  });
  return installed;
}

}  // namespace

namespace detail {

bool FitsInMemory(int64_t size) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return false;
  const auto memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  return static_cast<uint64_t>(size) <= memory / ReadMapping::kMemoryShare;
}

}  // namespace detail

ReadMapping::~ReadMapping() {
  Unmap();
}

void ReadMapping::Unmap() {
  if (base_ != nullptr) munmap(const_cast<uint8_t*>(base_), static_cast<size_t>(size_));
  base_ = nullptr;
  size_ = 0;
}

bool ReadMapping::Map(Handle handle, bool whole) {
  Unmap();
  if (!CatchBusErrors()) return false;
  const int fd = detail::DuplicateHostDescriptor(handle, false);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            detail::FitsInMemory(st.st_size) && !detail::OnNetworkFileSystem(fd);
  if (ok) {
    // Brought in whole, a file is read from a cold disk in large pieces in
    // file order, not a seek a record, and its pages are mapped in one go
    // instead of a fault at a time.
    void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                    MAP_SHARED | (whole ? MAP_POPULATE : 0), fd, 0);
    ok = at != MAP_FAILED;
    if (ok) {
      base_ = static_cast<const uint8_t*>(at);
      size_ = st.st_size;
      if (whole) ok = TouchInOrder();
    }
  }
  close(fd);  // the mapping keeps the file
  return ok;
}

namespace {

// Runs `loads` on mapped bytes with a bus error turned into false: the page
// was not there to be had (the file was cut short since it was mapped, or
// the host failed to read it).
template <typename Loads>
bool Guarded(Loads loads) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  copying = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  loads();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copying = nullptr;
  return true;
}

}  // namespace

bool ReadMapping::TouchInOrder() {
  // On a virtual machine whose host takes back the memory the guest freed
  // (as dropping the page cache frees it), the first load from each page
  // brought in since stops for the host to give the page back: a few
  // microseconds, paid at every record of a walk in an order of its own
  // (seconds for a file of a million visits), a fraction of that taken in
  // file order. Elsewhere a load a page costs about a millisecond a
  // gigabyte.
  const long pageSize = sysconf(_SC_PAGESIZE);
  const auto step = static_cast<int64_t>(pageSize > 0 ? pageSize : 4096);
  const bool loaded = Guarded([this, step] {
    uint8_t seen = 0;
    for (int64_t at = 0; at < size_; at += step)
      seen |= *static_cast<const volatile uint8_t*>(base_ + at);
    static_cast<void>(seen);
  });
  // Cut short underneath already, or unreadable: read the ordinary way.
  if (!loaded) Unmap();
  return loaded;
}

bool ReadMapping::Copy(int64_t offset, void* out, size_t count) {
  if (base_ == nullptr || offset < 0 || count > static_cast<uint64_t>(size_) ||
      offset > size_ - static_cast<int64_t>(count))
    return false;
  const bool copied = Guarded([&] { std::memcpy(out, base_ + offset, count); });
  if (!copied) Unmap();
  return copied;
}

}  // namespace platform::dos
