// libFuzzer target over the record manager's readers of a table: each input
// is a table's files packed together (see table_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tablefuzz::TableOnce(data, size)) __builtin_trap();
  return 0;
}
