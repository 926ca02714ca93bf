// libFuzzer target over a text file reader of the exchanger: each input is
// a text file, read as the source of an import, written out again and read
// back. The kind of text file is chosen when the target is built
// (VESTRA_TEXT_KIND, a name of memorydos::TextKinds()).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/text_fuzz.h"

namespace {

const memorydos::TextKind& Kind() {
  static const memorydos::TextKind* kind = memorydos::FindTextKind(VESTRA_TEXT_KIND);
  if (kind == nullptr) {
    std::fprintf(stderr, "no text file kind \"%s\"\n", VESTRA_TEXT_KIND);
    std::abort();
  }
  return *kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!memorydos::TextOnce(Kind(), data, size)) __builtin_trap();
  return 0;
}
