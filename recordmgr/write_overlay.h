// Tables that change in memory only: while a WriteOverlay lives, every
// write of the record manager goes to pages held in memory instead of its
// file, and later reads of that file see them, so a whole run behaves as
// it would on disk and leaves no byte of any file changed. A write lock is
// taken as the station's read lock: other stations go on reading, and
// none can write meanwhile. It is the DOS call routine in force, so the
// helper threads, which write past the routine, stay out of it.
//
// Tables must be opened after the overlay is made and closed before it
// goes; what they wrote is then forgotten.
#pragma once

#include <cstdint>
#include <memory>

namespace recordmgr {

class WriteOverlay {
 public:
  // What the overlay holds in memory goes, past `memoryBudget` bytes, to
  // files of its own in the host's temporary directory that no other
  // program sees (in memory still when they cannot be written).
  static constexpr int64_t kMemoryBudget = int64_t{64} << 20;
  explicit WriteOverlay(int64_t memoryBudget = kMemoryBudget);
  ~WriteOverlay();
  WriteOverlay(const WriteOverlay&) = delete;
  WriteOverlay& operator=(const WriteOverlay&) = delete;

  // Bytes held in memory for the writes so far.
  int64_t BytesHeld() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace recordmgr
