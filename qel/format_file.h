// Format files: a format's name and field list on disk.
//
// Layout, integers little-endian:
//   0      40   banner: 39 characters of text and the byte 1Ah
//   40     54   FormatHeader
//   94     2N   the N field ids, in list order
//   94+2N  4    position of the FormatHeader (40 as written here)
// Readers find the header through the last four bytes, not the fixed offset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "qel/exchanger_state.h"

namespace qel {

inline constexpr size_t kFormatBannerLength = 40;
inline constexpr size_t kFormatTrailerLength = 4;
// The filter that lists every file without looking at it (the text file dialog).
inline constexpr uint16_t kListEveryFile = 0xFFFF;

struct FormatHeader {
  static constexpr size_t kEncodedLength = 54;

  std::array<uint8_t, 3> signature{};  // "QEL", no length byte
  std::array<uint8_t, 6> version{};    // 1.0 as a 6-byte real: 81h 00h 00h 00h 00h 00h
  uint16_t conversionIndex = 0;        // the conversion type selected when saved
  std::string name;                    // length byte, then up to 40 characters, zero-filled
  uint16_t fieldCount = 0;             // N

  void EncodeTo(uint8_t* out) const;  // kEncodedLength bytes
  void DecodeFrom(const uint8_t* in);
  bool HasSignature() const;
};

class FormatFile {
 public:
  // Opens a format file in deny-none sharing mode: an existing one for
  // reading, otherwise created or truncated. Null when the name is empty or
  // the file cannot be opened.
  static std::unique_ptr<FormatFile> Open(std::string_view name, bool forReading);
  ~FormatFile();
  FormatFile(const FormatFile&) = delete;
  FormatFile& operator=(const FormatFile&) = delete;

  // Reads the trailer and the header it points at.
  bool ReadHeader();
  // ReadHeader, then the field list into the state: a new list in place of
  // the old one, the header's name, FormatSelection 0. A short field list
  // keeps the entries read and gives false. Nothing changes when the header
  // cannot be read, or when it counts more fields than lie between it and
  // the trailer (the trailer would be read as field ids).
  bool LoadFormat(ExchangerState& state);
  // Why the last ReadHeader or LoadFormat failed, in words; empty after
  // success.
  const std::string& Problem() const { return problem_; }
  // Writes the whole file anew from the state.
  bool SaveFormat(const ExchangerState& state);

  const FormatHeader& Header() const { return header_; }
  int32_t HeaderPosition() const { return headerPosition_; }
  const std::string& FileName() const { return fileName_; }

  struct Key {
   private:
    Key() = default;
    friend class FormatFile;
  };
  FormatFile(Key, std::string name, platform::dos::Handle handle)
      : fileName_(std::move(name)), handle_(handle) {}

 private:
  bool WriteAll(const void* data, uint32_t count);

  FormatHeader header_;
  int32_t headerPosition_ = 0;
  int64_t fileSize_ = 0;
  std::string problem_;
  std::string fileName_;
  platform::dos::Handle handle_ = platform::dos::kNoHandle;
};

// The test of the format file dialogs for a file they are about to list.
// `selectedIdentifier` is the identifier of the selected conversion type.
bool IsFormatFile(std::string_view fileName, uint16_t filter, uint16_t selectedIdentifier);
// The same with the identifier of the state's selected conversion type (0
// when none is selected).
bool IsFormatFile(std::string_view fileName, uint16_t filter, const ExchangerState& state);

// The sample format of every field a list offers (entries 1 to fieldCount
// - 1, in list order), named kEveryFieldFormatName, written to `name`.
inline constexpr std::string_view kEveryFieldFormatFile = "ALL.FMT";
inline constexpr std::string_view kEveryFieldFormatName = "Every field";
bool SaveEveryFieldFormat(std::string_view name, size_t fieldCount);

}  // namespace qel
