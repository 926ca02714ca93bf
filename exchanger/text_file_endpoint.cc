// The text file side of every import and export.
#include "exchanger/text_file_endpoint.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace exchanger {

namespace dos = platform::dos;

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kMaxValue = 255;
constexpr uint8_t kEndOfFile = 0x1A;

}  // namespace

TextFileEndpoint::TextFileEndpoint(std::string_view name) {
  openName_ = dos::FullPath(name);
  fileName_ = util::UpperText(openName_);
  if (fileName_.size() > kMaxValue) fileName_.resize(kMaxValue);
  line_.reserve(kMaxLineLength + 1);
}

TextFileEndpoint::~TextFileEndpoint() {
  CloseFile();
}

void TextFileEndpoint::CloseFile() {
  if (handle_ == dos::kNoHandle) return;
  dos::Close(handle_);
  handle_ = dos::kNoHandle;
}

bool TextFileEndpoint::Begin(bool asSource) {
  CloseFile();
  ClearFailure();
  inputMode_ = asSource;
  readError_ = false;
  atPhysicalEnd_ = false;
  line_.clear();
  cursor_ = 0;
  buffer_.assign(kBufferSize, 0);
  bufferPos_ = bufferEnd_ = 0;
  bytesRead_ = fileSize_ = 0;

  const dos::Result opened = asSource ? dos::Open(openName_, dos::kAccessRead | dos::kShareDenyNone)
                                      : dos::Create(openName_);
  if (!opened.ok()) {
    NoteFailure(fileName_, opened.error);
    return false;
  }
  handle_ = static_cast<dos::Handle>(opened.value);
  if (asSource) {
    // The size only feeds the progress line; a file whose size cannot be
    // told is still read.
    const dos::Result end = dos::Seek(handle_, 0, dos::kSeekEnd);
    const dos::Result start = dos::Seek(handle_, 0, dos::kSeekStart);
    if (!start.ok()) {
      NoteFailure(fileName_, start.error);
      CloseFile();
      return false;
    }
    fileSize_ = end.ok() ? end.value : 0;
  }
  return true;
}

bool TextFileEndpoint::Finish() {
  if (handle_ == dos::kNoHandle) return false;
  bool ok = inputMode_ || Flush();
  const dos::Result closed = dos::Close(handle_);
  handle_ = dos::kNoHandle;
  if (!closed.ok()) {
    NoteFailure(fileName_, closed.error);
    ok = false;
  }
  return ok;
}

int TextFileEndpoint::Peek() {
  if (bufferPos_ == bufferEnd_) {
    if (atPhysicalEnd_ || readError_ || handle_ == dos::kNoHandle) return -1;
    const dos::Result r = dos::Read(handle_, buffer_.data(), kBufferSize);
    if (!r.ok()) {
      readError_ = true;
      NoteFailure(fileName_, r.error);
      return -1;
    }
    bufferPos_ = 0;
    bufferEnd_ = static_cast<size_t>(r.value);
    if (bufferEnd_ == 0) {
      atPhysicalEnd_ = true;
      return -1;
    }
  }
  const uint8_t c = buffer_[bufferPos_];
  return c == kEndOfFile ? -1 : c;
}

bool TextFileEndpoint::NextRecord() {
  if (!inputMode_ || Peek() < 0) return false;
  line_.clear();
  cursor_ = 0;
  int c;
  // The line's bytes, a buffer's worth at a time, up to its end.
  while ((c = Peek()) >= 0 && c != '\r' && c != '\n') {
    const uint8_t* from = buffer_.data() + bufferPos_;
    const uint8_t* end = buffer_.data() + bufferEnd_;
    const uint8_t* stop = from;
    while (stop != end && *stop != '\r' && *stop != '\n' && *stop != kEndOfFile) ++stop;
    const size_t length = static_cast<size_t>(stop - from);
    const size_t kept = std::min(length, kMaxLineLength - std::min(line_.size(), kMaxLineLength));
    line_.append(reinterpret_cast<const char*>(from), kept);
    bufferPos_ += length;
    bytesRead_ += static_cast<int64_t>(length);
  }
  if (c == '\r') {
    ++bufferPos_;
    ++bytesRead_;
    c = Peek();
  }
  if (c == '\n') {
    ++bufferPos_;
    ++bytesRead_;
  }
  // The line is a NUL-terminated string: a NUL byte ends what is seen of it.
  const size_t nul = line_.find('\0');
  if (nul != std::string::npos) line_.resize(nul);
  return !readError_;
}

std::string TextFileEndpoint::GetField(uint16_t) {
  const size_t open = line_.find('"', cursor_);
  if (open == std::string::npos) return {};
  const size_t close = line_.find('"', open + 1);
  if (close == std::string::npos) return {};
  std::string value = line_.substr(open + 1, std::min(close - open - 1, kMaxValue));
  const size_t comma = line_.find(',', close);
  cursor_ = comma == std::string::npos ? line_.size() : comma + 1;
  return value;
}

void TextFileEndpoint::SetField(uint16_t, std::string_view value) {
  if (line_.size() + value.size() + 5 > kMaxLineLength + 1) return;
  line_.push_back('"');
  line_ += util::TrimmedView(value);
  line_ += "\",";
}

bool TextFileEndpoint::StoreRecord() {
  if (inputMode_ || handle_ == dos::kNoHandle) {
    line_.clear();
    return false;
  }
  if (!line_.empty()) line_.pop_back();
  if (bufferEnd_ + line_.size() + 2 > buffer_.size() && !Flush()) {
    line_.clear();
    return false;
  }
  if (line_.size() + 2 > buffer_.size()) buffer_.resize(line_.size() + 2);
  std::memcpy(buffer_.data() + bufferEnd_, line_.data(), line_.size());
  bufferEnd_ += line_.size();
  buffer_[bufferEnd_++] = '\r';
  buffer_[bufferEnd_++] = '\n';
  line_.clear();
  return true;
}

bool TextFileEndpoint::Flush() {
  if (bufferEnd_ == 0) return !Failed();
  const uint32_t count = static_cast<uint32_t>(bufferEnd_);
  bufferEnd_ = 0;
  const dos::Result r = dos::Write(handle_, buffer_.data(), count);
  if (!r.ok()) {
    NoteFailure(fileName_, r.error);
    return false;
  }
  if (r.value != count) {
    NoteFailure(fileName_, kErrDiskFull);
    return false;
  }
  return true;
}

bool TextFileEndpoint::Progress(int64_t& done, int64_t& total) const {
  if (!inputMode_ || fileSize_ <= 0) return false;
  done = bytesRead_;
  total = fileSize_;
  return true;
}

}  // namespace exchanger
