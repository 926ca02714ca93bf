// A file for a program's own overflow, which no other program sees: made
// in the host's temporary directory (TMPDIR, else /tmp) without a name, or
// with one removed at once, readable by its owner only, and gone when it
// is closed or the program ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dos {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Made on first use; false when no file can be made there.
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  // All of the bytes, or false (a full disk among the causes).
  bool WriteAt(int64_t offset, const void* data, size_t count);
  bool ReadAt(int64_t offset, void* out, size_t count);

 private:
  int fd_ = -1;
};

}  // namespace platform::dos
