// libFuzzer target over the format file loader: each input is a format file.
#include <cstddef>
#include <cstdint>

#include "fuzz/format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!memorydos::FormatOnce(data, size)) __builtin_trap();
  return 0;
}
