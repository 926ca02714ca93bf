// The entry decoders, one per compression method. Each reads the entry's
// compressed data from a BitReader and writes into an OutputWindow; none
// reads a byte the source did not deliver, and each stops at the end of the
// data at the latest.
#pragma once

#include <cstdint>

#include "installer/unzip_bits.h"
#include "installer/unzip_window.h"

namespace installer {

enum class DecodeStatus {
  kComplete,     // the data was used up, or the uncompressed size is out
  kDataEnded,    // the data ended before the uncompressed size was out
  kDamaged,      // the data holds something no encoder writes (no code, an undefined code)
  kWriteFailed,  // the output refused a block
};

// Method 0: the data bytes unchanged.
DecodeStatus CopyStored(BitReader& in, OutputWindow& out);
// Method 1: dynamic LZW with 9- to 13-bit codes, until the data is used up.
DecodeStatus Unshrink(BitReader& in, OutputWindow& out);
// Methods 2 to 5: follower sets and runs, factor = method - 1 (1..4), until
// `size` bytes are out or the data ends (both count as complete).
DecodeStatus Unreduce(BitReader& in, OutputWindow& out, int factor, uint32_t size);
// Method 6: Shannon-Fano trees and a 4K or 8K window chosen by the general
// purpose flags (bit 1: 8K window, bit 2: literal tree), until `size` bytes are out.
DecodeStatus Explode(BitReader& in, OutputWindow& out, uint16_t flags, uint32_t size);

}  // namespace installer
