// libFuzzer target over the whole archive extractor: each input is an
// archive, extracted in a memory file system. Odd-sized inputs are
// extracted with directory creation on.
#include <cstddef>
#include <cstdint>

#include "fuzz/extract_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!memorydos::ExtractOnce(data, size, size % 2 == 1)) __builtin_trap();
  return 0;
}
