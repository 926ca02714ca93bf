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

// The follower sets come first, from byte 255 down; false when the data
// ends among them.
bool ReadFollowerSets(BitReader& in, FollowerSets& sets) {
  for (int c = 255; c >= 0; --c) {
    uint32_t n = 0;
    if (!in.Read(6, n)) return false;
    sets.count[c] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t follower = 0;
      if (!in.Read(8, follower)) return false;
      sets.followers[c][i] = static_cast<uint8_t>(follower);
    }
  }
  return true;
}

// The next byte, coded against `last`: a literal, or an index into its
// follower set after a 0 bit. False when the data ends.
inline bool NextByte(BitReader& in, const FollowerSets& sets, int bits, uint8_t last, uint32_t& c) {
  if (bits == 0) return in.Read(8, c);
  if (!in.Need(1 + 8)) {
    // Near the end: read exactly as far as the data goes.
    uint32_t literal = 0;
    if (!in.Read(1, literal)) return false;
    if (literal) return in.Read(8, c);
    uint32_t index = 0;
    if (!in.Read(bits, index)) return false;
    c = sets.followers[last][index];
    return true;
  }
  if (in.Peek(1)) {
    c = in.Peek(9) >> 1;
    in.Drop(9);
    return true;
  }
  in.Drop(1);
  uint32_t index = 0;
  if (!in.Read(bits, index)) return false;
  c = sets.followers[last][index];
  return true;
}

// Expands the bytes found into the output: a byte stands for itself, the
// escape starts a length (one or two bytes) and a distance back.
class RunExpander {
 public:
  RunExpander(int factor, uint64_t size)
      : lengthMask_(0xFFu >> factor), distanceShift_(8 - factor), left_(size) {}
  uint64_t Left() const { return left_; }

  // False when the output cannot be written.
  inline bool Take(uint32_t c, OutputWindow& out) {
    switch (state_) {
      case kPlain:
        if (c == kEscape) {
          state_ = kEscaped;
          return true;
        }
        --left_;
        return out.Put(static_cast<uint8_t>(c));
      case kEscaped:
        if (c == 0) {
          state_ = kPlain;
          --left_;
          return out.Put(kEscape);
        }
        escaped_ = c;
        length_ = c & lengthMask_;
        state_ = length_ == lengthMask_ ? kLongLength : kDistance;
        return true;
      case kLongLength:
        length_ += c;
        state_ = kDistance;
        return true;
      default:
        return CopyRun(c, out);
    }
  }

 private:
  bool CopyRun(uint32_t low, OutputWindow& out) {
    uint32_t distance = ((escaped_ >> distanceShift_) << 8) + low + 1;
    uint32_t n = length_ + 3;
    if (n > left_) n = static_cast<uint32_t>(left_);
    left_ -= n;
    state_ = kPlain;
    return out.Copy(distance, n);
  }

  enum State { kPlain, kEscaped, kLongLength, kDistance };
  const uint32_t lengthMask_;  // 127, 63, 31, 15
  const int distanceShift_;    // 7, 6, 5, 4
  State state_ = kPlain;
  uint32_t escaped_ = 0;  // the byte after the escape
  uint32_t length_ = 0;
  uint64_t left_;
};

}  // namespace

DecodeStatus Unreduce(BitReader& in, OutputWindow& out, int factor, uint32_t size) {
  FollowerSets sets;
  if (!ReadFollowerSets(in, sets)) return DecodeStatus::kComplete;
  std::array<int, 256> indexBits{};
  for (int c = 0; c < 256; ++c) indexBits[c] = sets.count[c] == 0 ? 0 : IndexBits(sets.count[c]);

  RunExpander runs(factor, size);
  uint8_t last = 0;
  while (runs.Left() > 0) {
    uint32_t c = 0;
    if (!NextByte(in, sets, indexBits[last], last, c)) break;
    last = static_cast<uint8_t>(c);
    if (!runs.Take(c, out)) return DecodeStatus::kWriteFailed;
  }
  return DecodeStatus::kComplete;
}

}  // namespace installer
