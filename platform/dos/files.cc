// Files on the host as DOS gives them: the handle table, open and sharing
// modes, reads and writes at a per-handle position, byte-range locks, and
// the call routine through which every file call passes.
//
// Sharing modes are kept with open-file-description locks far beyond any
// data (kShareBase and up): each open holds shared locks on the bytes that
// stand for its access and its deny mode, and a new open tests the opposite
// bytes. Such locks are seen by every other open file description, in this
// process or another, and vanish with the description, so a crashed
// program leaves no stale sharing state behind.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/dos/internal.h"
#include "platform/dos/job_ring.h"

namespace platform::dos {
namespace detail {

uint8_t ErrorClassOf(uint16_t error) {
  switch (error) {
    case kErrNone:
      return 0;
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrInvalidDrive:
    case kErrNoMoreFiles:
      return kClassNotFound;
    case kErrTooManyOpenFiles:
    case kErrNotEnoughMemory:
      return kClassOutOfResource;
    case kErrAccessDenied:
      return kClassAuthorization;
    case kErrWriteProtect:
    case kErrDriveNotReady:
      return kClassMedia;
    case kErrSharingViolation:
    case kErrLockViolation:
      return kClassTemporary;
    case kErrFileExists:
      return kClassAlreadyExists;
    case kErrGeneralFailure:
    case kErrNotSameDevice:
      return kClassUnknown;
    default:
      return kClassApplication;
  }
}

Result Fail(uint16_t error, bool critical) {
  Result r;
  r.error = error;
  r.critical = critical;
  r.errorClass = ErrorClassOf(error);
  return r;
}

uint16_t MapErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case EXDEV:
      return kErrNotSameDevice;
    case EEXIST:
      return kErrFileExists;
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrDriveNotReady;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EINVAL:
      return kErrInvalidFunction;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kErrLockViolation;
    case ENAMETOOLONG:
      return kErrPathNotFound;
    default:
      return kErrGeneralFailure;
  }
}

Result FailErrno(int err) {
  uint16_t e = MapErrno(err);
  return Fail(e, e == kErrDriveNotReady);
}

uint8_t NameUpper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  return CountryUpper(c);
}

bool NameEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (NameUpper(static_cast<uint8_t>(a[i])) != NameUpper(static_cast<uint8_t>(b[i])))
      return false;
  }
  return true;
}

void ToDosDateTime(int64_t seconds, uint16_t& time, uint16_t& date) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    year = 1980;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  }
  if (year > 2107) year = 2107;
  date = static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

int64_t FromDosDateTime(uint16_t time, uint16_t date) {
  struct tm tm {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace detail

using detail::Fail;
using detail::FailErrno;

std::string_view DosErrorText(uint16_t error) {
  switch (error) {
    case kErrNone:
      return "no error";
    case kErrInvalidFunction:
      return "invalid function";
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrTooManyOpenFiles:
      return "too many open files";
    case kErrAccessDenied:
      return "access denied";
    case kErrInvalidHandle:
      return "invalid handle";
    case kErrNotEnoughMemory:
      return "insufficient memory";
    case kErrInvalidAccess:
      return "invalid access code";
    case kErrInvalidData:
      return "invalid data";
    case kErrInvalidDrive:
      return "invalid drive";
    case kErrRemoveCurrentDir:
      return "attempt to remove current directory";
    case kErrNotSameDevice:
      return "not same device";
    case kErrNoMoreFiles:
      return "no more files";
    case kErrWriteProtect:
      return "disk write-protected";
    case kErrDriveNotReady:
      return "drive not ready";
    case kErrGeneralFailure:
      return "general failure";
    case kErrSharingViolation:
      return "sharing violation";
    case kErrLockViolation:
      return "lock violation";
    case kErrFileExists:
      return "file exists";
    default:
      return "unknown error";
  }
}

namespace {

// Sharing-mode bytes, far above any offset a DOS program can lock.
constexpr off_t kShareBase = off_t{1} << 41;
constexpr off_t kShareAny = kShareBase + 0;           // every open
constexpr off_t kShareAccRead = kShareBase + 1;       // opens with read access
constexpr off_t kShareAccWrite = kShareBase + 2;      // opens with write access
constexpr off_t kShareDenyRd = kShareBase + 3;        // opens denying read
constexpr off_t kShareDenyWr = kShareBase + 4;        // opens denying write
constexpr off_t kShareNonCompat = kShareBase + 5;     // opens in a mode other than compatibility
constexpr off_t kShareCompatBytes = kShareBase + 16;  // compatibility opens, one byte per process
constexpr off_t kShareCompatSpan = off_t{1} << 23;    // beyond any process id
constexpr off_t kLockLimit = off_t{1} << 40;          // DOS lock ranges end below this

struct LockedRange {
  int64_t offset;
  uint32_t length;
};

// One open file: what DOS keeps in its system file table. Duplicated
// handles share it, and with it the position and the locks.
struct OpenFile {
  int fd = -1;
  bool owned = true;      // false for the standard handles
  bool seekable = false;  // a regular file: reads and writes at `position`
  bool isNull = false;
  uint8_t access = kAccessReadWrite;
  int64_t position = 0;
  std::vector<LockedRange> locks;
  // The file's first headBytes bytes in a shared mapping (MapFileHead):
  // reads and writes wholly within them are copied, without a system call.
  uint8_t* head = nullptr;
  uint32_t headBytes = 0;
  // A time stamp given by 5701h holds at close, as on DOS, even when the
  // file is written after it.
  bool timeSet = false;
  time_t modified = 0;
  void UnmapHead() {
    if (head != nullptr) munmap(head, headBytes);
    head = nullptr;
    headBytes = 0;
  }
  ~OpenFile() {
    UnmapHead();
    if (timeSet && fd >= 0) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = modified;
      times[1].tv_nsec = 0;
      futimens(fd, times);
    }
    if (owned && fd >= 0) ::close(fd);
  }
};

constexpr Handle kFirstHandle = 5;

std::vector<std::shared_ptr<OpenFile>>& Table() {
  // Never destroyed: exit procedures close their files after main has
  // returned, when static objects may be gone already.
  static auto* table = [] {
    auto* t = new std::vector<std::shared_ptr<OpenFile>>(kFirstHandle);
    for (int i = 0; i < 3; ++i) {
      auto f = std::make_shared<OpenFile>();
      f->fd = i;
      f->owned = false;
      f->access = i == 0 ? kAccessRead : kAccessWrite;
      (*t)[i] = f;
    }
    return t;
  }();
  return *table;
}

OpenFile* Lookup(Handle h) {
  auto& t = Table();
  if (h < 0 || static_cast<size_t>(h) >= t.size()) return nullptr;
  return t[h].get();
}

Handle Install(std::shared_ptr<OpenFile> f) {
  auto& t = Table();
  for (size_t i = kFirstHandle; i < t.size(); ++i) {
    if (!t[i]) {
      t[i] = std::move(f);
      return static_cast<Handle>(i);
    }
  }
  if (t.size() >= 0xFFFF) return kNoHandle;
  t.push_back(std::move(f));
  return static_cast<Handle>(t.size() - 1);
}

bool SetShareLock(int fd, off_t start, off_t len, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock in the range.
bool HeldElsewhere(int fd, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes the sharing bytes of a new open, then checks the other opens'
// bytes. Setting first and testing after means two racing opens can both
// fail but never both succeed.
bool ShareOpen(int fd, uint8_t access, uint8_t share) {
  bool read = access == kAccessRead || access == kAccessReadWrite;
  bool write = access == kAccessWrite || access == kAccessReadWrite;
  bool compat = share == kShareCompat;
  off_t pidByte = kShareCompatBytes + (getpid() % kShareCompatSpan);
  bool ok = SetShareLock(fd, kShareAny, 1, F_RDLCK);
  if (compat) {
    ok = ok && SetShareLock(fd, pidByte, 1, F_RDLCK);
  } else {
    ok = ok && SetShareLock(fd, kShareNonCompat, 1, F_RDLCK);
    if (read) ok = ok && SetShareLock(fd, kShareAccRead, 1, F_RDLCK);
    if (write) ok = ok && SetShareLock(fd, kShareAccWrite, 1, F_RDLCK);
    if (share == kShareDenyAll || share == kShareDenyRead)
      ok = ok && SetShareLock(fd, kShareDenyRd, 1, F_RDLCK);
    if (share == kShareDenyAll || share == kShareDenyWrite)
      ok = ok && SetShareLock(fd, kShareDenyWr, 1, F_RDLCK);
  }
  if (!ok) return true;  // the host keeps no such locks here: nothing to enforce
  bool conflict = false;
  if (compat) {
    conflict = HeldElsewhere(fd, kShareNonCompat, 1) ||
               HeldElsewhere(fd, kShareCompatBytes, pidByte - kShareCompatBytes) ||
               HeldElsewhere(fd, pidByte + 1, kShareCompatBytes + kShareCompatSpan - pidByte - 1);
  } else {
    conflict = HeldElsewhere(fd, kShareCompatBytes, kShareCompatSpan) ||
               (read && HeldElsewhere(fd, kShareDenyRd, 1)) ||
               (write && HeldElsewhere(fd, kShareDenyWr, 1)) ||
               ((share == kShareDenyAll || share == kShareDenyRead) &&
                HeldElsewhere(fd, kShareAccRead, 1)) ||
               ((share == kShareDenyAll || share == kShareDenyWrite) &&
                HeldElsewhere(fd, kShareAccWrite, 1));
  }
  if (conflict)
    SetShareLock(fd, kShareBase, kShareCompatBytes + kShareCompatSpan - kShareBase, F_UNLCK);
  return !conflict;
}

// A file this very open made was nobody's before it, so under DOS its
// creator always has it. Another open that found it in the moment since
// sees these bytes and backs off, but it may have made ours fail first:
// the creator tries again for a moment instead of failing at once.
bool ShareNewOpen(int fd, uint8_t access, uint8_t share, bool made) {
  constexpr int kTries = 50;
  for (int tries = 0;; ++tries) {
    if (ShareOpen(fd, access, share)) return true;
    if (!made || tries == kTries) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// True when some handle anywhere holds the file open.
bool OpenElsewhere(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HeldElsewhere(fd, kShareAny, 1);
  ::close(fd);
  return held;
}

Result SharingViolation(bool critical) {
  return Fail(kErrSharingViolation, critical);
}

Result NotFound(const detail::Resolved& r) {
  return Fail(detail::NotFoundError(r.host));
}

// Opens (or creates) a host file and enters it into the handle table.
Result OpenHost(std::string_view path, uint8_t mode, bool create, bool exclusive,
                uint8_t attributes, bool replaceLink = false) {
  uint8_t access = mode & 0x07;
  uint8_t share = mode & 0x70;
  if (access > kAccessReadWrite || (mode & 0x08) || share > kShareDenyNone)
    return Fail(kErrInvalidAccess);
  detail::Resolved r = detail::Resolve(path);
  if (r.error) return Fail(r.error);
  bool read = access != kAccessWrite;
  bool write = access != kAccessRead;
  replaceLink = replaceLink && !r.isNull;
  if (replaceLink) {
    struct stat lst;
    if (lstat(r.host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      if (!create) return Fail(kErrFileNotFound);
      if (unlink(r.host.c_str()) != 0) return FailErrno(errno);
    }
  }
  struct stat st {};
  bool exists = false;
  int statError = 0;
  if (!r.isNull) {
    exists = stat(r.host.c_str(), &st) == 0;
    if (!exists) statError = errno;
  }
  if (exists && S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
  if (create && exclusive && exists) return Fail(kErrFileExists);
  if (exists && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && write)
    return Fail(kErrAccessDenied);  // the read-only attribute holds even for root
  if (!create && !r.isNull && (statError == ENOENT || statError == ENOTDIR)) return NotFound(r);
  // Write-only opens read too when the host lets them, so that they can
  // hold the shared sharing-mode locks (which need read access).
  int flags = O_NOCTTY | O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
  if (create && !r.isNull) flags |= O_CREAT | (exclusive ? O_EXCL : 0);
  // A link planted again after it was removed fails the create (ELOOP).
  if (replaceLink) flags |= O_NOFOLLOW;
  // A new file is made with the owner's bits alone and opened up to the
  // directory's group afterwards, so that no other user can open it
  // meanwhile; a file that is there keeps its mode.
  const bool makesFile = create && !r.isNull && !exists;
  if (makesFile) flags |= O_EXCL;
  mode_t perms = (attributes & kAttrReadOnly) ? 0400 : 0600;
  int fd = ::open(r.host.c_str(), flags, perms);
  bool made = makesFile && fd >= 0;
  if (fd < 0 && makesFile && !exclusive && errno == EEXIST) {
    // Made by someone else since the look above: truncated as it stands.
    flags &= ~O_EXCL;
    fd = ::open(r.host.c_str(), flags & ~O_CREAT, perms);
    if (fd >= 0 && fstat(fd, &st) == 0) exists = true;
  }
  if (fd < 0 && write && !read && (errno == EACCES || errno == EPERM)) {
    fd = ::open(r.host.c_str(), (flags & ~O_RDWR) | O_WRONLY, perms);
    made = makesFile && fd >= 0 && (flags & O_EXCL);
  }
  if (made) detail::OpenToDirectoryGroup(fd, r.host, attributes & kAttrReadOnly);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return NotFound(r);
    if (err == EEXIST) return Fail(kErrFileExists);
    return FailErrno(err);
  }
  if (create && !exists && !r.isNull) detail::NoteCreated(r.host);
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  file->access = access;
  file->isNull = r.isNull;
  if (fstat(fd, &st) != 0) return FailErrno(errno);
  if (S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
  file->seekable = S_ISREG(st.st_mode);
  if (file->seekable) {
    uint8_t effectiveShare = share;
    // A read-only file opened for reading in compatibility mode is shared
    // as deny-write, so several programs can read it at once.
    if (share == kShareCompat && access == kAccessRead && (st.st_mode & S_IWUSR) == 0)
      effectiveShare = kShareDenyWrite;
    if (create) {
      if (exists && HeldElsewhere(fd, kShareAny, 1)) return SharingViolation(false);
      if (!ShareNewOpen(fd, access, effectiveShare, made)) return SharingViolation(false);
      if (exists && ftruncate(fd, 0) != 0) return FailErrno(errno);
      if (attributes & kAttrReadOnly) fchmod(fd, st.st_mode & ~0222);
    } else if (!ShareOpen(fd, access, effectiveShare)) {
      // DOS raises a critical error for a compatibility-mode open that
      // meets a sharing conflict; other modes only return the error.
      return SharingViolation(share == kShareCompat);
    }
  }
  Handle h = Install(file);
  if (h == kNoHandle) return Fail(kErrTooManyOpenFiles);
  Result res;
  res.value = h;
  return res;
}

Result DoRead(const Call& c) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (f->access == kAccessWrite) return Fail(kErrAccessDenied);
  if (c.atOffset && f->seekable) {
    if (c.offset < 0) return Fail(kErrInvalidFunction);
    f->position = c.offset;
  }
  if (c.count == 0) return {};
  if (c.buffer == nullptr) return Fail(kErrInvalidFunction);
  auto* out = static_cast<char*>(c.buffer);
  if (f->head != nullptr && f->position + c.count <= f->headBytes) {
    std::memcpy(out, f->head + f->position, c.count);
    f->position += c.count;
    Result res;
    res.value = c.count;
    return res;
  }
  uint32_t done = 0;
  while (done < c.count) {
    ssize_t n = f->seekable ? pread(f->fd, out + done, c.count - done, f->position + done)
                            : ::read(f->fd, out + done, c.count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return FailErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (!f->seekable) break;  // a device delivers what it has
  }
  if (f->seekable) f->position += done;
  Result res;
  res.value = done;
  return res;
}

Result DoWrite(const Call& c) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (f->access == kAccessRead) return Fail(kErrAccessDenied);
  if (c.atOffset && f->seekable) {
    if (c.offset < 0) return Fail(kErrInvalidFunction);
    f->position = c.offset;
  }
  if (c.count == 0) {
    // A file cut into its mapped head would leave the mapping past its end.
    if (f->head != nullptr && f->position < f->headBytes) f->UnmapHead();
    if (f->seekable && ftruncate(f->fd, f->position) != 0) return FailErrno(errno);
    return {};
  }
  if (c.data == nullptr) return Fail(kErrInvalidFunction);
  auto* in = static_cast<const char*>(c.data);
  if (f->head != nullptr && f->position + c.count <= f->headBytes) {
    std::memcpy(f->head + f->position, in, c.count);
    f->position += c.count;
    Result res;
    res.value = c.count;
    return res;
  }
  uint32_t done = 0;
  while (done < c.count) {
    ssize_t n = f->seekable ? pwrite(f->fd, in + done, c.count - done, f->position + done)
                            : ::write(f->fd, in + done, c.count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write on DOS, not an error.
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      if (done > 0) break;
      return FailErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (f->seekable) f->position += done;
  Result res;
  res.value = done;
  return res;
}

Result DoSeek(const Call& c) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (!f->seekable) return {};
  int64_t base = 0;
  switch (c.function & 0xFF) {
    case kSeekStart:
      base = 0;
      break;
    case kSeekCurrent:
      base = f->position;
      break;
    case kSeekEnd: {
      struct stat st;
      if (fstat(f->fd, &st) != 0) return FailErrno(errno);
      base = st.st_size;
      break;
    }
    default:
      return Fail(kErrInvalidFunction);
  }
  int64_t pos = base + c.offset;
  if (pos < 0) return Fail(kErrInvalidFunction);
  f->position = pos;
  Result res;
  res.value = pos;
  return res;
}

Result DoLock(const Call& c, bool lock) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (c.offset < 0 || c.offset + static_cast<int64_t>(c.length) > kLockLimit)
    return Fail(kErrInvalidFunction);
  if (!f->seekable) return {};
  if (c.length == 0) return {};  // an empty range locks nothing
  auto overlaps = [&](const LockedRange& r) {
    return c.offset < r.offset + static_cast<int64_t>(r.length) &&
           r.offset < c.offset + static_cast<int64_t>(c.length);
  };
  if (lock) {
    // DOS refuses a range overlapping one the same handle already holds.
    if (std::any_of(f->locks.begin(), f->locks.end(), overlaps)) return Fail(kErrLockViolation);
    struct flock fl {};
    fl.l_type = f->access == kAccessRead ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = c.offset;
    fl.l_len = c.length;
    if (fl.l_type == F_RDLCK) {
      // A read-only handle cannot take an exclusive host lock; test for
      // any other lock first so it still excludes like a DOS lock.
      if (HeldElsewhere(f->fd, c.offset, c.length)) return Fail(kErrLockViolation);
    }
    if (fcntl(f->fd, F_OFD_SETLK, &fl) != 0) {
      int err = errno;
      if (err == EAGAIN || err == EACCES) return Fail(kErrLockViolation);
      return FailErrno(err);
    }
    f->locks.push_back({c.offset, c.length});
    return {};
  }
  auto held = [&](int64_t offset, uint32_t length) {
    return std::find_if(f->locks.begin(), f->locks.end(), [&](const LockedRange& r) {
      return r.offset == offset && r.length == length;
    });
  };
  auto unlock = [&](int64_t offset, int64_t length) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    return fcntl(f->fd, F_OFD_SETLK, &fl) == 0;
  };
  auto it = held(c.offset, c.length);
  if (it == f->locks.end()) return Fail(kErrLockViolation);
  if (c.length2 == 0) {
    if (!unlock(c.offset, c.length)) return FailErrno(errno);
    f->locks.erase(it);
    return {};
  }
  if (c.offset2 < 0 || c.offset2 + static_cast<int64_t>(c.length2) > kLockLimit)
    return Fail(kErrInvalidFunction);
  if (held(c.offset2, c.length2) == f->locks.end()) return Fail(kErrLockViolation);
  // One host unlock over both ranges and the bytes between, where the
  // handle holds nothing else there: unlocking bytes it does not hold
  // changes nothing.
  const int64_t from = std::min(c.offset, c.offset2);
  const int64_t to = std::max(c.offset + static_cast<int64_t>(c.length),
                              c.offset2 + static_cast<int64_t>(c.length2));
  const bool alone = std::none_of(f->locks.begin(), f->locks.end(), [&](const LockedRange& r) {
    const bool listed = (r.offset == c.offset && r.length == c.length) ||
                        (r.offset == c.offset2 && r.length == c.length2);
    return !listed && r.offset < to && from < r.offset + static_cast<int64_t>(r.length);
  });
  if (alone) {
    if (!unlock(from, to - from)) return FailErrno(errno);
  } else {
    if (!unlock(c.offset, c.length)) return FailErrno(errno);
    f->locks.erase(held(c.offset, c.length));
    if (!unlock(c.offset2, c.length2)) return FailErrno(errno);
  }
  f->locks.erase(std::remove_if(f->locks.begin(), f->locks.end(),
                                [&](const LockedRange& r) {
                                  return (r.offset == c.offset && r.length == c.length) ||
                                         (r.offset == c.offset2 && r.length == c.length2);
                                }),
                 f->locks.end());
  return {};
}

Result DoAttributes(const Call& c, bool set) {
  detail::Resolved r = detail::Resolve(c.path);
  if (r.error) return Fail(r.error);
  if (r.isNull) return set ? Fail(kErrAccessDenied) : Result{};
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(detail::NotFoundError(r.host));
    return FailErrno(errno);
  }
  if (!set) {
    uint8_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
    size_t slash = r.host.find_last_of('/');
    std::string name = r.host.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!name.empty() && name[0] == '.') a |= kAttrHidden;
    Result res;
    res.value = a;
    return res;
  }
  if (c.value & (kAttrVolume | kAttrDirectory)) return Fail(kErrAccessDenied);
  if (S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
  mode_t m = st.st_mode & 07777;
  if (c.value & kAttrReadOnly) {
    m &= ~0222;
  } else if ((m & S_IWUSR) == 0) {
    m |= 0200 | ((m & 040) ? 020 : 0) | ((m & 04) ? 02 : 0);
  }
  if (chmod(r.host.c_str(), m) != 0) return FailErrno(errno);
  return {};
}

Result DoDelete(const Call& c) {
  detail::Resolved r = detail::Resolve(c.path);
  if (r.error) return Fail(r.error);
  if (r.isNull) return Fail(kErrAccessDenied);
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(detail::NotFoundError(r.host));
    return FailErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Fail(kErrAccessDenied);
  if (S_ISREG(st.st_mode) && OpenElsewhere(r.host)) return SharingViolation(false);
  if (unlink(r.host.c_str()) != 0) return FailErrno(errno);
  return {};
}

Result DoRename(const Call& c) {
  auto hasDrive = [](std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
  };
  detail::Resolved from = detail::Resolve(c.path);
  if (from.error) return Fail(from.error);
  detail::Resolved to = detail::Resolve(c.path2);
  if (to.error) return Fail(to.error);
  if (from.isNull || to.isNull) return Fail(kErrAccessDenied);
  if (hasDrive(c.path) && hasDrive(c.path2) &&
      std::toupper(static_cast<unsigned char>(c.path[0])) !=
          std::toupper(static_cast<unsigned char>(c.path2[0])))
    return Fail(kErrNotSameDevice);
  struct stat st;
  if (lstat(from.host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(detail::NotFoundError(from.host));
    return FailErrno(errno);
  }
  std::string target = to.host;
  struct stat tst;
  if (lstat(target.c_str(), &tst) == 0) {
    if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
      // Same file under another case: take the name as written.
      size_t slash = target.find_last_of('/');
      std::string_view given = c.path2;
      size_t gs = given.find_last_of("\\/:");
      target = target.substr(0, slash + 1) +
               std::string(gs == std::string_view::npos ? given : given.substr(gs + 1));
      if (target == from.host) return {};
    } else {
      return Fail(kErrAccessDenied);
    }
  } else if (errno == ENOENT && detail::NotFoundError(target) == kErrPathNotFound) {
    return Fail(kErrPathNotFound);
  }
  if (S_ISREG(st.st_mode) && OpenElsewhere(from.host)) return SharingViolation(false);
  if (::rename(from.host.c_str(), target.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail(kErrPathNotFound);
    return FailErrno(err);
  }
  return {};
}

Result DoDiskFree(const Call& c) {
  detail::Resolved r = detail::Resolve(c.path);
  if (r.error) return Fail(r.error);
  struct statvfs vfs;
  if (r.isNull) return Fail(kErrInvalidDrive);
  if (statvfs(r.host.c_str(), &vfs) != 0) {
    // A file that is not there yet: the disk of its directory.
    size_t slash = r.host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : r.host.substr(0, slash + 1);
    if (statvfs(dir.c_str(), &vfs) != 0) return Fail(kErrInvalidDrive);
  }
  Result res;
  res.value = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return res;
}

Result DoClose(const Call& c) {
  auto& t = Table();
  if (c.handle < 0 || static_cast<size_t>(c.handle) >= t.size() || !t[c.handle])
    return Fail(kErrInvalidHandle);
  t[c.handle].reset();
  return {};
}

Result DoDuplicate(const Call& c) {
  auto& t = Table();
  if (c.handle < 0 || static_cast<size_t>(c.handle) >= t.size() || !t[c.handle])
    return Fail(kErrInvalidHandle);
  Handle h = Install(t[c.handle]);
  if (h == kNoHandle) return Fail(kErrTooManyOpenFiles);
  Result res;
  res.value = h;
  return res;
}

Result DoCommit(const Call& c) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (!f->seekable) return {};
  if (fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return FailErrno(errno);
  return {};
}

Result DoFileTime(const Call& c, bool set) {
  OpenFile* f = Lookup(c.handle);
  if (f == nullptr) return Fail(kErrInvalidHandle);
  if (!set) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return FailErrno(errno);
    uint16_t time = 0, date = 0;
    detail::ToDosDateTime(st.st_mtime, time, date);
    Result res;
    res.value = time;
    res.value2 = date;
    return res;
  }
  if (!f->seekable) return {};
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(detail::FromDosDateTime(c.value, c.value2));
  times[1].tv_nsec = 0;
  if (futimens(f->fd, times) != 0) return FailErrno(errno);
  f->timeSet = true;
  f->modified = times[1].tv_sec;
  return {};
}

Result DoSetHandleCount(const Call& c) {
  // Room for the requested DOS handles plus what the host itself keeps open.
  rlim_t want = static_cast<rlim_t>(c.value) + 64;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return Fail(kErrTooManyOpenFiles);
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= want) return {};
  struct rlimit next = rl;
  next.rlim_cur = want;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) {
    next.rlim_max = want;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0) return {};
    next.rlim_max = rl.rlim_max;
    next.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0 && rl.rlim_max >= static_cast<rlim_t>(c.value) + 8)
      return {};
    return Fail(kErrTooManyOpenFiles);
  }
  if (setrlimit(RLIMIT_NOFILE, &next) != 0) return Fail(kErrTooManyOpenFiles);
  return {};
}

}  // namespace

namespace detail {

Result HostFileCall(const Call& c) {
  switch (c.function >> 8) {
    case kFnCreate >> 8:
      return OpenHost(c.path, kAccessReadWrite, true, false, static_cast<uint8_t>(c.value),
                      c.replaceLink);
    case kFnCreateNew >> 8:
      return OpenHost(c.path, kAccessReadWrite, true, true, static_cast<uint8_t>(c.value),
                      c.replaceLink);
    case kFnGetDiskFree >> 8:
      return DoDiskFree(c);
    case kFnOpen >> 8:
      return OpenHost(c.path, static_cast<uint8_t>(c.function & 0xFF), false, false, 0,
                      c.replaceLink);
    case kFnClose >> 8:
      return DoClose(c);
    case kFnRead >> 8:
      return DoRead(c);
    case kFnWrite >> 8:
      return DoWrite(c);
    case kFnDelete >> 8:
      return DoDelete(c);
    case kFnSeek >> 8:
      return DoSeek(c);
    case kFnGetAttributes >> 8:
      return DoAttributes(c, c.function == kFnSetAttributes);
    case kFnDuplicate >> 8:
      return DoDuplicate(c);
    case kFnRename >> 8:
      return DoRename(c);
    case kFnGetFileDateTime >> 8:
      return DoFileTime(c, c.function == kFnSetFileDateTime);
    case kFnLock >> 8:
      return DoLock(c, c.function == kFnLock);
    case kFnSetHandleCount >> 8:
      return DoSetHandleCount(c);
    case kFnCommit >> 8:
      return DoCommit(c);
    default:
      return HostDirCall(c);
  }
}

}  // namespace detail

// ---- The call routine ------------------------------------------------------------

namespace {
CallRoutine& Routine() {
  static auto* routine = new CallRoutine;  // outlives the exit chain
  return *routine;
}
}  // namespace

Result HostCall(const Call& call) {
  Result r;
  try {
    r = detail::HostFileCall(call);
  } catch (...) {  // only memory can run out here; DOS says so with error 8
    return Fail(kErrNotEnoughMemory);
  }
  if (r.error && r.errorClass == 0) r.errorClass = detail::ErrorClassOf(r.error);
  return r;
}

Result DosCall(const Call& call) {
  CallRoutine& r = Routine();
  return r ? r(call) : HostCall(call);
}

namespace detail {
int DuplicateHostDescriptor(Handle handle, bool forWriting) {
  if (Routine()) return -1;
  const OpenFile* f = Lookup(handle);
  if (f == nullptr || !f->seekable || f->isNull) return -1;
  if (f->access == (forWriting ? kAccessRead : kAccessWrite)) return -1;
  return fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
}

namespace {
std::atomic<uint64_t> forks{0};
void CountFork() {
  forks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

uint64_t ForkCount() {
  static const bool counting = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)counting;
  return forks.load(std::memory_order_relaxed);
}

HostDescriptors::~HostDescriptors() {
  for (const int fd : fds_)
    if (fd >= 0) close(fd);
}

void HostDescriptors::Remove(int number) {
  int& fd = fds_[static_cast<size_t>(number)];
  if (fd >= 0) close(fd);
  fd = -1;
}
}  // namespace detail

bool HostRoutineInPlace() {
  return !Routine();
}

CallRoutine SetCallRoutine(CallRoutine routine) {
  CallRoutine previous = std::move(Routine());
  Routine() = std::move(routine);
  return previous;
}

// ---- Public file functions ----------------------------------------------------------

Result Create(std::string_view path, uint8_t attributes) {
  Call c;
  c.function = kFnCreate;
  c.path = path;
  c.value = attributes;
  return DosCall(c);
}

Result CreateReplacingLink(std::string_view path, uint8_t attributes) {
  Call c;
  c.function = kFnCreate;
  c.path = path;
  c.value = attributes;
  c.replaceLink = true;
  return DosCall(c);
}

Result DiskFree(std::string_view path) {
  Call c;
  c.function = kFnGetDiskFree;
  c.path = path;
  return DosCall(c);
}

Result CreateNew(std::string_view path, uint8_t attributes) {
  Call c;
  c.function = kFnCreateNew;
  c.path = path;
  c.value = attributes;
  return DosCall(c);
}

Result Open(std::string_view path, uint8_t mode) {
  Call c;
  c.function = static_cast<uint16_t>(kFnOpen | mode);
  c.path = path;
  return DosCall(c);
}

Result Close(Handle handle) {
  return detail::HandleCall(kFnClose, handle);
}

Result Read(Handle handle, void* buffer, uint32_t count) {
  Call c;
  c.function = kFnRead;
  c.handle = handle;
  c.buffer = buffer;
  c.count = count;
  return DosCall(c);
}

Result Write(Handle handle, const void* data, uint32_t count) {
  Call c;
  c.function = kFnWrite;
  c.handle = handle;
  c.data = data;
  c.count = count;
  return DosCall(c);
}

Result Seek(Handle handle, int64_t offset, SeekOrigin origin) {
  Call c;
  c.function = static_cast<uint16_t>(kFnSeek | static_cast<uint16_t>(origin));
  c.handle = handle;
  c.offset = offset;
  return DosCall(c);
}

Result Duplicate(Handle handle) {
  return detail::HandleCall(kFnDuplicate, handle);
}

Result Commit(Handle handle) {
  return detail::HandleCall(kFnCommit, handle);
}

Result Delete(std::string_view path) {
  return detail::PathCall(kFnDelete, path);
}

Result Rename(std::string_view from, std::string_view to) {
  Call c;
  c.function = kFnRename;
  c.path = from;
  c.path2 = to;
  return DosCall(c);
}

Result GetAttributes(std::string_view path) {
  return detail::PathCall(kFnGetAttributes, path);
}

Result SetAttributes(std::string_view path, uint8_t attributes) {
  Call c;
  c.function = kFnSetAttributes;
  c.path = path;
  c.value = attributes;
  return DosCall(c);
}

Result GetFileDateTime(Handle handle) {
  return detail::HandleCall(kFnGetFileDateTime, handle);
}

Result SetFileDateTime(Handle handle, uint16_t dosTime, uint16_t dosDate) {
  Call c;
  c.function = kFnSetFileDateTime;
  c.handle = handle;
  c.value = dosTime;
  c.value2 = dosDate;
  return DosCall(c);
}

namespace {

Result RangeCall(uint16_t function, Handle handle, int64_t offset, uint32_t length) {
  Call c;
  c.function = function;
  c.handle = handle;
  c.offset = offset;
  c.length = length;
  return DosCall(c);
}

}  // namespace

Result LockRange(Handle handle, int64_t offset, uint32_t length) {
  return RangeCall(kFnLock, handle, offset, length);
}

Result UnlockRange(Handle handle, int64_t offset, uint32_t length) {
  return RangeCall(kFnUnlock, handle, offset, length);
}

bool MapFileHead(Handle handle, uint32_t bytes) {
  OpenFile* f = Lookup(handle);
  if (f == nullptr || !f->seekable || f->isNull || bytes == 0) return false;
  if (f->head != nullptr) return f->headBytes >= bytes;
  struct stat st;
  if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < bytes) return false;
  // A store into a hole would need a block that a full disk cannot give,
  // and a mapping has no way to say so but a signal: holes stay with the
  // write calls, which report it. (Reads and writes go by position, not by
  // the descriptor's offset, which this moves.)
  const off_t hole = lseek(f->fd, 0, SEEK_HOLE);
  if (hole < 0 || hole < static_cast<off_t>(bytes)) return false;
  // Elsewhere than on a local disk a mapping is not kept coherent with what
  // other machines write at their locks.
  if (detail::OnNetworkFileSystem(f->fd)) return false;
  const int protection = f->access == kAccessRead ? PROT_READ : PROT_READ | PROT_WRITE;
  void* m = mmap(nullptr, bytes, protection, MAP_SHARED, f->fd, 0);
  if (m == MAP_FAILED) return false;
  f->head = static_cast<uint8_t*>(m);
  f->headBytes = bytes;
  return true;
}

Result UnlockRanges(Handle handle, int64_t offset, uint32_t length, int64_t offset2,
                    uint32_t length2) {
  Call c;
  c.function = kFnUnlock;
  c.handle = handle;
  c.offset = offset;
  c.length = length;
  c.offset2 = offset2;
  c.length2 = length2;
  return DosCall(c);
}

Result SetHandleCount(uint16_t count) {
  Call c;
  c.function = kFnSetHandleCount;
  c.value = count;
  return DosCall(c);
}

Result ReadAt(Handle handle, int64_t offset, void* buffer, uint32_t count) {
  Result r = Seek(handle, offset, kSeekStart);
  if (!r.ok()) return r;
  return Read(handle, buffer, count);
}

Result WriteAt(Handle handle, int64_t offset, const void* data, uint32_t count) {
  Result r = Seek(handle, offset, kSeekStart);
  if (!r.ok()) return r;
  return Write(handle, data, count);
}

bool FileExists(std::string_view path) {
  Result r = GetAttributes(path);
  return r.ok() && (r.value & (kAttrDirectory | kAttrVolume)) == 0;
}

bool DirectoryExists(std::string_view path) {
  Result r = GetAttributes(path);
  return r.ok() && (r.value & kAttrDirectory) != 0;
}

namespace {

// Resolves path and reads its host status (of a link itself where follow is
// false); a failed Result names why. host is the host path on success.
Result StatHost(std::string_view path, bool follow, std::string& host, struct stat& st) {
  detail::Resolved r = detail::Resolve(path);
  if (r.error) return Fail(r.error);
  if (r.isNull) return Fail(kErrAccessDenied);
  if ((follow ? stat(r.host.c_str(), &st) : lstat(r.host.c_str(), &st)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(detail::NotFoundError(r.host));
    return FailErrno(errno);
  }
  host = std::move(r.host);
  return {};
}

}  // namespace

Result HostMode(std::string_view path) {
  std::string host;
  struct stat st;
  if (Result got = StatHost(path, true, host, st); !got.ok()) return got;
  Result res;
  res.value = static_cast<int64_t>(st.st_mode);
  return res;
}

bool IsLink(std::string_view path) {
  std::string host;
  struct stat st;
  return StatHost(path, false, host, st).ok() && S_ISLNK(st.st_mode);
}

bool LinkLeadsOutside(std::string_view path, std::string_view root) {
  detail::Resolved r = detail::Resolve(path);
  detail::Resolved top = detail::Resolve(root);
  if (r.error || top.error || r.isNull) return false;
  std::string rootHost = top.host;
  while (rootHost.size() > 1 && rootHost.back() == '/') rootHost.pop_back();
  char* real = realpath(rootHost.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string realRoot = real;
  free(real);
  if (r.host.compare(0, rootHost.size(), rootHost) != 0) return true;
  for (size_t at = rootHost.size() + 1; at < r.host.size(); ++at) {
    if (r.host[at] != '/') continue;
    const std::string prefix = r.host.substr(0, at);
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0) return false;  // the rest is yet to be made
    if (!S_ISLNK(st.st_mode)) continue;
    char* target = realpath(prefix.c_str(), nullptr);
    if (target == nullptr) return true;  // a dangling link: made through, it lands anywhere
    const std::string t = target;
    free(target);
    if (t != realRoot && t.compare(0, realRoot.size() + 1, realRoot + "/") != 0) return true;
  }
  return false;
}

Result GetOwnership(std::string_view path, Ownership& out) {
  std::string host;
  struct stat st;
  if (Result got = StatHost(path, false, host, st); !got.ok()) return got;
  out.user = st.st_uid;
  out.group = st.st_gid;
  out.mode = st.st_mode & 07777;
  return {};
}

Result RestoreOwnership(std::string_view path, const Ownership& was) {
  std::string host;
  struct stat st;
  if (Result got = StatHost(path, false, host, st); !got.ok()) return got;
  if (!S_ISREG(st.st_mode)) return Fail(kErrAccessDenied);
  bool ownerBack = st.st_uid == was.user;
  if (!ownerBack && geteuid() == 0) ownerBack = lchown(host.c_str(), was.user, was.group) == 0;
  // A member of the group may hand the file to it; the superuser did above.
  if (st.st_gid != was.group) (void)lchown(host.c_str(), static_cast<uid_t>(-1), was.group);
  mode_t mode = was.mode & 07777;
  if (!ownerBack) mode &= ~static_cast<mode_t>(S_ISUID);
  if (chmod(host.c_str(), mode) != 0) return FailErrno(errno);
  return {};
}

Result AddExecuteBits(std::string_view path, uint32_t mode) {
  std::string host;
  struct stat st;
  if (Result got = StatHost(path, false, host, st); !got.ok()) return got;
  if (!S_ISREG(st.st_mode)) return Fail(kErrAccessDenied);
  const mode_t readable = (st.st_mode & 0444) >> 2;
  const mode_t added = static_cast<mode_t>(mode) & 0111 & readable;
  if (added == 0) return {};
  if (chmod(host.c_str(), (st.st_mode & 0777) | added) != 0) return FailErrno(errno);
  return {};
}

}  // namespace platform::dos
