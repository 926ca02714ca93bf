// The text file side of every import and export.
//
// One record per line; every field in double quotes; fields joined by commas,
// no comma after the last; no escape for a quote inside a value. A line holds
// at most 1023 characters. The endpoint knows nothing of what the fields
// mean: the order of GetField and SetField calls decides a value's column.
//
// Lines end in CR LF when written; on input CR LF, a bare LF and a bare CR
// all end a line, and the byte 1Ah ends the file wherever it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "platform/dos/dos.h"

namespace exchanger {

inline constexpr size_t kMaxLineLength = 1023;
// DOS reports a write that found the disk full as a short write; this is the
// extended error DOS gives for it.
inline constexpr uint16_t kErrDiskFull = 39;

class TextFileEndpoint : public exchange::ExchangeEndpoint {
 public:
  explicit TextFileEndpoint(std::string_view name);
  ~TextFileEndpoint() override;
  TextFileEndpoint(const TextFileEndpoint&) = delete;
  TextFileEndpoint& operator=(const TextFileEndpoint&) = delete;

  // The name as given, expanded to a full path and upper-cased.
  const std::string& FileName() const { return fileName_; }

  // Opens the file in deny-none sharing mode: for reading as source, created
  // or truncated as target.
  bool Begin(bool asSource) override;
  bool Finish() override;
  bool NextRecord() override;
  bool StoreRecord() override;
  std::string GetField(uint16_t fieldId) override;
  void SetField(uint16_t fieldId, std::string_view value) override;
  bool Progress(int64_t& done, int64_t& total) const override;

 private:
  // The next input byte without taking it: -1 at the end of the file (also
  // at a 1Ah) or after a read error.
  int Peek();
  bool Flush();
  void CloseFile();

  std::string openName_;  // expanded, as the file is opened
  std::string fileName_;  // expanded and upper-cased, as the user is shown it
  platform::dos::Handle handle_ = platform::dos::kNoHandle;
  bool inputMode_ = false;
  bool readError_ = false;
  bool atPhysicalEnd_ = false;

  std::string line_;   // the current line, at most 1023 characters
  size_t cursor_ = 0;  // where the next field search starts

  std::vector<uint8_t> buffer_;  // input bytes read ahead, or output not yet written
  size_t bufferPos_ = 0;
  size_t bufferEnd_ = 0;
  int64_t bytesRead_ = 0;  // input bytes taken from the file so far
  int64_t fileSize_ = 0;
};

}  // namespace exchanger
