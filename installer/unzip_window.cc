// Output block and back-reference window of the entry decoders.
#include "installer/unzip_window.h"

#include <algorithm>

namespace installer {

OutputWindow::OutputWindow() : buffer_(kHistory + kBlock) {
  pos_ = blockStart();
  limit_ = pos_ + kBlock;
}

void OutputWindow::Reset(BlockSink& sink) {
  std::memset(buffer_.data(), 0, kHistory);
  pos_ = blockStart();
  limit_ = pos_ + kBlock;
  written_ = 0;
  sink_ = &sink;
  failed_ = false;
}

bool OutputWindow::Flush() {
  if (failed_) return false;
  size_t size = static_cast<size_t>(pos_ - blockStart());
  if (size == 0) return true;
  if (sink_ == nullptr || !sink_->WriteBlock(blockStart(), size)) {
    failed_ = true;
    pos_ = blockStart();
    limit_ = pos_ + 1;  // so that the next byte already stops the decoder
    return false;
  }
  written_ += size;
  // Keep the last kHistory bytes (zeros where the entry is shorter) in front.
  std::memmove(buffer_.data(), pos_ - kHistory, kHistory);
  pos_ = blockStart();
  return true;
}

bool OutputWindow::Append(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t n = std::min(size, static_cast<size_t>(limit_ - pos_));
    std::memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
    if (pos_ == limit_ && !Flush()) return false;
  }
  return !failed_;
}

bool OutputWindow::Copy(uint32_t distance, uint32_t length) {
  if (distance == 0 || distance > kHistory) return false;  // the decoders never ask for this
  while (length > 0) {
    uint32_t n = std::min(length, static_cast<uint32_t>(limit_ - pos_));
    const uint8_t* from = pos_ - distance;
    if (distance >= n) {
      std::memcpy(pos_, from, n);
      pos_ += n;
    } else {
      // Overlapping: each byte may be one just written.
      for (uint32_t i = 0; i < n; ++i) *pos_++ = *from++;
    }
    length -= n;
    if (pos_ == limit_ && !Flush()) return false;
  }
  return !failed_;
}

}  // namespace installer
