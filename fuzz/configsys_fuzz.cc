// libFuzzer target over the installer's CONFIG.SYS repair: each input is a
// CONFIG.SYS.
#include <cstddef>
#include <cstdint>

#include "fuzz/configsys_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!memorydos::ConfigSysOnce(data, size)) __builtin_trap();
  return 0;
}
