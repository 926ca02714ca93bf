// Method 6, imploded: literals and (distance, length) pairs into a 4K or 8K
// window, with the lengths, the high distance bits and optionally the
// literals coded by Shannon-Fano trees stored at the start of the data.
#include <algorithm>
#include <array>
#include <vector>

#include "installer/unzip_methods.h"

namespace installer {
namespace {

constexpr int kMaxCodeLength = 16;

// One tree, decoded through a table indexed by the next maxLength bits of
// the stream. An entry is the value and its code length (0: no code starts
// with these bits).
class ShannonFanoTree {
 public:
  // Reads the tree's description: a byte (number of entries - 1), then per
  // entry 4 bits (bit length - 1) and 4 bits (count - 1), for the values
  // from 0 up. False when the data ends inside it.
  bool Read(BitReader& in, int values) {
    std::array<uint8_t, 256> lengths{};
    uint32_t entries = 0;
    if (!in.Read(8, entries)) return false;
    int value = 0;
    for (uint32_t i = 0; i <= entries; ++i) {
      uint32_t length = 0, count = 0;
      if (!in.Read(4, length) || !in.Read(4, count)) return false;
      for (uint32_t j = 0; j <= count && value < values; ++j) {
        lengths[value++] = static_cast<uint8_t>(length + 1);
      }
    }
    Build(lengths.data(), values);
    return true;
  }

  // The next value; kDataEnded when the data ends inside a code, kDamaged
  // when no code matches.
  DecodeStatus Decode(BitReader& in, uint32_t& value) const {
    if (maxLength_ == 0) return DecodeStatus::kDamaged;
    int avail = maxLength_;
    if (!in.Need(maxLength_)) avail = in.Available();
    uint16_t entry = table_[in.Peek(avail)];
    int length = entry >> 8;
    if (length == 0 || length > avail) {
      return avail < maxLength_ ? DecodeStatus::kDataEnded : DecodeStatus::kDamaged;
    }
    in.Drop(length);
    value = entry & 0xFF;
    return DecodeStatus::kComplete;
  }

 private:
  void Build(const uint8_t* lengths, int values) {
    // Values in order of bit length, and of value within a length.
    std::array<uint8_t, 256> sorted{};
    int n = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      for (int v = 0; v < values; ++v) {
        if (lengths[v] == length) sorted[n++] = static_cast<uint8_t>(v);
      }
    }
    // Codes are given from the longest down, each code the one before plus
    // the step of the longer length; the tree's code is read first bit first
    // and so is stored reversed.
    std::array<uint16_t, 256> codes{};
    uint16_t code = 0, step = 0;
    int lastLength = 0;
    for (int i = n - 1; i >= 0; --i) {
      code = static_cast<uint16_t>(code + step);
      int length = lengths[sorted[i]];
      if (length != lastLength) {
        lastLength = length;
        step = static_cast<uint16_t>(1u << (16 - length));
      }
      codes[i] = code;
    }
    maxLength_ = n == 0 ? 0 : lengths[sorted[n - 1]];
    table_.assign(size_t{1} << maxLength_, 0);
    // Fill from the last code to the first so that where damaged trees give
    // two codes the same bits, the shorter, then the lower value wins, as a
    // bit by bit search would find it.
    for (int i = n - 1; i >= 0; --i) {
      int length = lengths[sorted[i]];
      uint32_t reversed = 0;
      for (int b = 0; b < length; ++b) reversed |= ((codes[i] >> (15 - b)) & 1u) << b;
      uint16_t entry = static_cast<uint16_t>((length << 8) | sorted[i]);
      for (uint32_t k = reversed; k < table_.size(); k += 1u << length) table_[k] = entry;
    }
  }

  int maxLength_ = 0;
  std::vector<uint16_t> table_;
};

// The method's trees and the two settings of its flags.
struct Imploded {
  bool literalTree;  // literals are coded, not 8 bits as they stand
  int lowBits;       // the distance's low bits given as they stand: 7 with the big window
  uint32_t minLength;
  ShannonFanoTree literals, lengths, distances;
};

// A byte as it stands or through the literal tree.
inline DecodeStatus ExplodeLiteral(BitReader& in, OutputWindow& out, Imploded& m, uint64_t& left) {
  uint32_t literal = 0;
  if (m.literalTree) {
    DecodeStatus status = m.literals.Decode(in, literal);
    if (status != DecodeStatus::kComplete) return status;
  } else if (!in.Read(8, literal)) {
    return DecodeStatus::kDataEnded;
  }
  if (!out.Put(static_cast<uint8_t>(literal))) return DecodeStatus::kWriteFailed;
  --left;
  return DecodeStatus::kComplete;
}

// A distance back and a length, copied from what was written already.
inline DecodeStatus ExplodeCopy(BitReader& in, OutputWindow& out, Imploded& m, uint64_t& left) {
  uint32_t low = 0, high = 0, length = 0;
  if (!in.Read(m.lowBits, low)) return DecodeStatus::kDataEnded;
  DecodeStatus status = m.distances.Decode(in, high);
  if (status != DecodeStatus::kComplete) return status;
  status = m.lengths.Decode(in, length);
  if (status != DecodeStatus::kComplete) return status;
  if (length == 63) {
    uint32_t extra = 0;
    if (!in.Read(8, extra)) return DecodeStatus::kDataEnded;
    length += extra;
  }
  length += m.minLength;
  uint32_t distance = ((high << m.lowBits) | low) + 1;
  if (length > left) length = static_cast<uint32_t>(left);
  if (!out.Copy(distance, length)) return DecodeStatus::kWriteFailed;
  left -= length;
  return DecodeStatus::kComplete;
}

}  // namespace

DecodeStatus Explode(BitReader& in, OutputWindow& out, uint16_t flags, uint32_t size) {
  Imploded m;
  m.literalTree = (flags & 0x04) != 0;
  m.lowBits = (flags & 0x02) != 0 ? 7 : 6;
  m.minLength = m.literalTree ? 3 : 2;
  if (m.literalTree && !m.literals.Read(in, 256)) return DecodeStatus::kDataEnded;
  if (!m.lengths.Read(in, 64) || !m.distances.Read(in, 64)) return DecodeStatus::kDataEnded;

  uint64_t left = size;
  while (left > 0) {
    uint32_t flag = 0;
    if (!in.Read(1, flag)) return DecodeStatus::kDataEnded;
    const DecodeStatus status =
        flag ? ExplodeLiteral(in, out, m, left) : ExplodeCopy(in, out, m, left);
    if (status != DecodeStatus::kComplete) return status;
  }
  return DecodeStatus::kComplete;
}

}  // namespace installer
