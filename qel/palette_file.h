// The colour palette a practice may supply in "QEL.PAL": 128 bytes, read as
// a length byte and up to 127 attribute bytes that replace the colour
// palette. Only the colour palette is ever replaced, the file is tried once
// per run, and the exchanger never writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kPaletteFileName = "QEL.PAL";
inline constexpr size_t kPaletteFileLength = 128;
inline constexpr size_t kMaxPaletteLength = 127;

// The attribute bytes of a palette file; none when it cannot be opened or
// holds fewer than 128 bytes.
std::optional<std::string> ReadPaletteFile(std::string_view name = kPaletteFileName);

// Asked by the application's palette query each time it is called.
class PaletteOverride {
 public:
  explicit PaletteOverride(std::string name = std::string(kPaletteFileName))
      : name_(std::move(name)) {}

  // The replacement for the colour palette. The file is read the first time
  // this is asked while the colour palette is in use, and never again; on
  // other screens nothing is read.
  const std::optional<std::string>& ForColourScreen(bool colourPaletteInUse);

 private:
  std::string name_;
  bool tried_ = false;
  std::optional<std::string> bytes_;
};

}  // namespace qel
