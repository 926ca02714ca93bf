// The colour palette a practice may supply in "QEL.PAL".
#include "qel/palette_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/dos/dos.h"

namespace qel {

namespace dos = platform::dos;

std::optional<std::string> ReadPaletteFile(std::string_view name) {
  const dos::Result opened = dos::Open(name, dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok()) return std::nullopt;
  const dos::Handle handle = static_cast<dos::Handle>(opened.value);
  uint8_t raw[kPaletteFileLength];
  const dos::Result read = dos::Read(handle, raw, sizeof raw);
  dos::Close(handle);
  if (!read.ok() || read.value != static_cast<int64_t>(sizeof raw)) return std::nullopt;
  const size_t length = std::min<size_t>(raw[0], kMaxPaletteLength);
  return std::string(reinterpret_cast<const char*>(raw + 1), length);
}

const std::optional<std::string>& PaletteOverride::ForColourScreen(bool colourPaletteInUse) {
  if (colourPaletteInUse && !tried_) {
    tried_ = true;
    bytes_ = ReadPaletteFile(name_);
  }
  static const std::optional<std::string> kNone;
  return colourPaletteInUse ? bytes_ : kNone;
}

}  // namespace qel
