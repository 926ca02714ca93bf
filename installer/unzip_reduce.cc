// Methods 2 to 5, reduced: each byte is coded against the byte before it
// through that byte's follower set (the up to 63 bytes most likely to
// follow it), and the bytes so found are expanded as runs: 144 (90h)
// escapes a length and a distance back into what was already written.
#include <array>

#include "installer/unzip_methods.h"

namespace installer {
namespace {

constexpr uint8_t kEscape = 144;

struct FollowerSets {
  std::array<uint8_t, 256> count{};
  // 64 slots although a set holds at most 63: an index of B(count) bits
  // from damaged data may point one past the set.
  std::array<std::array<uint8_t, 64>, 256> followers{};
};

// Bits of an index into a set of n followers.
int IndexBits(int n) {
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

}  // namespace

DecodeStatus Unreduce(BitReader& in, OutputWindow& out, int factor, uint32_t size) {
  FollowerSets sets;
  for (int c = 255; c >= 0; --c) {
    uint32_t n = 0;
    if (!in.Read(6, n)) return DecodeStatus::kComplete;
    sets.count[c] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t follower = 0;
      if (!in.Read(8, follower)) return DecodeStatus::kComplete;
      sets.followers[c][i] = static_cast<uint8_t>(follower);
    }
  }
  std::array<int, 256> indexBits{};
  for (int c = 0; c < 256; ++c) indexBits[c] = sets.count[c] == 0 ? 0 : IndexBits(sets.count[c]);

  const uint32_t lengthMask = 0xFFu >> factor;  // 127, 63, 31, 15
  const int distanceShift = 8 - factor;         // 7, 6, 5, 4
  uint8_t last = 0;
  int state = 0;
  uint32_t escaped = 0;  // the byte after the escape
  uint32_t length = 0;
  uint64_t left = size;

  while (left > 0) {
    uint32_t c = 0;
    int bits = indexBits[last];
    if (bits == 0) {
      if (!in.Read(8, c)) break;
    } else {
      if (!in.Need(1 + 8)) {
        // Near the end: read exactly as far as the data goes.
        uint32_t literal = 0;
        if (!in.Read(1, literal)) break;
        if (literal) {
          if (!in.Read(8, c)) break;
        } else {
          uint32_t index = 0;
          if (!in.Read(bits, index)) break;
          c = sets.followers[last][index];
        }
      } else if (in.Peek(1)) {
        c = in.Peek(9) >> 1;
        in.Drop(9);
      } else {
        in.Drop(1);
        uint32_t index = 0;
        if (!in.Read(bits, index)) break;
        c = sets.followers[last][index];
      }
    }
    last = static_cast<uint8_t>(c);

    switch (state) {
      case 0:
        if (c != kEscape) {
          if (!out.Put(last)) return DecodeStatus::kWriteFailed;
          --left;
        } else {
          state = 1;
        }
        break;
      case 1:
        if (c == 0) {
          if (!out.Put(kEscape)) return DecodeStatus::kWriteFailed;
          --left;
          state = 0;
        } else {
          escaped = c;
          length = c & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default: {
        uint32_t distance = ((escaped >> distanceShift) << 8) + c + 1;
        uint32_t n = length + 3;
        if (n > left) n = static_cast<uint32_t>(left);
        if (!out.Copy(distance, n)) return DecodeStatus::kWriteFailed;
        left -= n;
        state = 0;
        break;
      }
    }
  }
  return DecodeStatus::kComplete;
}

}  // namespace installer
