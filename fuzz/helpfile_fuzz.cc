// libFuzzer target over the installer's help file reader: each input is a
// help file.
#include <cstddef>
#include <cstdint>

#include "fuzz/helpfile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!memorydos::HelpFileOnce(data, size)) __builtin_trap();
  return 0;
}
