// The input side of the entry decoders: compressed bytes arrive in chunks
// from a ChunkSource (the archive file, or memory in tests) and are taken
// apart into values of up to 32 bits, each byte from its lowest bit up and
// each value with its first bit as its lowest.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace installer {

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next bytes of the entry's data; false when there are no more.
  virtual bool NextChunk(const uint8_t*& data, size_t& size) = 0;
};

// Serves one memory buffer as a single chunk.
class MemorySource : public ChunkSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool NextChunk(const uint8_t*& data, size_t& size) override {
    if (done_ || size_ == 0) return false;
    done_ = true;
    data = data_;
    size = size_;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool done_ = false;
};

class BitReader {
 public:
  // Values the decoders may ask for in one piece.
  static constexpr int kMaxNeed = 56;

  explicit BitReader(ChunkSource& source) : source_(source) {}

  // Makes at least n bits (n <= kMaxNeed) available. False when the data
  // ends first; the bits that did arrive stay available.
  bool Need(int n) { return count_ >= n || Refill(n); }
  int Available() const { return count_; }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
  void Drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  bool Read(int n, uint32_t& value) {
    if (!Need(n)) return false;
    value = Peek(n);
    Drop(n);
    return true;
  }
  // Whole bytes for stored data, a chunk at a time. Only for a reader from
  // which no bits were taken.
  bool NextBytes(const uint8_t*& data, size_t& size);

 private:
  bool Refill(int n) {
    for (;;) {
      if (end_ - next_ >= 8) {
        uint64_t word;
        std::memcpy(&word, next_, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        // Bits above count_ are the stream's following bits, so or-ing the
        // same bytes in again later leaves them unchanged.
        bits_ |= word << count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
        return true;
      }
      while (count_ <= 56 && next_ < end_) {
        bits_ |= uint64_t{*next_++} << count_;
        count_ += 8;
      }
      if (count_ >= n) return true;
      size_t size = 0;
      const uint8_t* data = nullptr;
      if (!source_.NextChunk(data, size)) return false;
      next_ = data;
      end_ = data + size;
      // Drop stale bits above count_ before bytes arrive from a new chunk.
      bits_ &= count_ == 0 ? 0 : (~uint64_t{0} >> (64 - count_));
    }
  }

  ChunkSource& source_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t bits_ = 0;
  int count_ = 0;
};

inline bool BitReader::NextBytes(const uint8_t*& data, size_t& size) {
  if (next_ == end_) {
    if (!source_.NextChunk(next_, size)) return false;
    end_ = next_ + size;
  }
  data = next_;
  size = static_cast<size_t>(end_ - next_);
  next_ = end_;
  return true;
}

}  // namespace installer
