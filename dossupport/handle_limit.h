// The file handle limit module: raises the process's own limit of open
// files to kHandleCount at start-up, before any other module opens files.
// When the limit cannot be raised the program runs with what it has.
//
//   int main(int argc, char** argv) {
//     dossupport::HandleLimit handleLimit;  // first thing in main
//     ...
#pragma once

#include <cstdint>

namespace dossupport {

// Files each program may keep open at once.
inline constexpr uint16_t kHandleCount = 255;

// Asks the DOS layer for kHandleCount handles. True when granted; on a
// refusal nothing changes and false is returned, which callers may ignore.
bool RaiseHandleLimit();

// Raises the limit on construction; for the first line of main.
class HandleLimit {
 public:
  HandleLimit() : raised_(RaiseHandleLimit()) {}
  bool raised() const { return raised_; }

 private:
  bool raised_;
};

}  // namespace dossupport
