// The output side of the entry decoders: decoded bytes collect in a block
// that goes to a BlockSink when full, and the bytes already written stay
// behind it as the back-reference window of methods 2 to 6. A reference
// before the start of the entry reads zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace installer {

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // Takes the next decoded bytes; false stops the entry.
  virtual bool WriteBlock(const uint8_t* data, size_t size) = 0;
};

class OutputWindow {
 public:
  // Farthest back a reference can reach (implode with the 8K window).
  static constexpr uint32_t kHistory = 8192;
  static constexpr size_t kBlock = 256 * 1024;

  OutputWindow();
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // Starts a new entry writing to `sink`.
  void Reset(BlockSink& sink);

  // Each returns false once the sink has refused a block.
  bool Put(uint8_t byte) {
    *pos_++ = byte;
    return pos_ != limit_ || Flush();
  }
  bool Append(const uint8_t* data, size_t size);
  // Copies `length` bytes from `distance` (1..kHistory) back.
  bool Copy(uint32_t distance, uint32_t length);
  // Room for `size` (at most kBlock) bytes at once, written in place and
  // then taken with Commit; null once the sink has refused a block.
  uint8_t* Reserve(size_t size) {
    if (static_cast<size_t>(limit_ - pos_) < size && !Flush()) return nullptr;
    return static_cast<size_t>(limit_ - pos_) >= size ? pos_ : nullptr;
  }
  bool Commit(size_t size) {
    pos_ += size;
    return pos_ != limit_ || Flush();
  }
  // Writes what is left.
  bool Finish() { return Flush(); }

  // Bytes decoded for the entry so far.
  uint64_t Count() const { return written_ + static_cast<uint64_t>(pos_ - blockStart()); }

 private:
  uint8_t* blockStart() { return buffer_.data() + kHistory; }
  const uint8_t* blockStart() const { return buffer_.data() + kHistory; }
  bool Flush();

  std::vector<uint8_t> buffer_;  // kHistory bytes of window, then the block
  uint8_t* pos_ = nullptr;
  uint8_t* limit_ = nullptr;
  uint64_t written_ = 0;
  BlockSink* sink_ = nullptr;
  bool failed_ = false;
};

}  // namespace installer
