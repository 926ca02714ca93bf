// The scratch file on the host: O_TMPFILE where the file system has it,
// else mkstemp and unlink; mode 0600 either way.
#include "platform/dos/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::dos {

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScratchFile::Open() {
  if (fd_ >= 0) return true;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#ifdef O_TMPFILE
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd_ >= 0) return true;
#endif
  std::string name = dir + "/vestra-scratch-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) return false;
  ::unlink(name.c_str());
  return true;
}

namespace {

// The whole count, through short transfers and interruptions; `step`
// transfers from `done` bytes on and says how many it moved.
template <typename Step>
bool Whole(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ScratchFile::WriteAt(int64_t offset, const void* data, size_t count) {
  const auto* p = static_cast<const char*>(data);
  return Whole(count, [&](size_t done) {
    return ::pwrite(fd_, p + done, count - done, offset + static_cast<int64_t>(done));
  });
}

bool ScratchFile::ReadAt(int64_t offset, void* out, size_t count) {
  auto* p = static_cast<char*>(out);
  return Whole(count, [&](size_t done) {
    return ::pread(fd_, p + done, count - done, offset + static_cast<int64_t>(done));
  });
}

}  // namespace platform::dos
