// One run of the format file loader over a file given as bytes, in a memory
// file system: what the format fuzz target does with each input and what
// the corpus test does with each kept input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_dos.h"
#include "qel/format_file.h"

namespace memorydos {

// Loads `data` as a format file the way the exchanger does (its list check
// too), then saves what was loaded and loads it again. Returns false when
// what must hold for any input does not: a format that cannot be read
// leaves the selections as they were, a loaded one keeps the header's
// figures and comes back from its own file unchanged, and every file is
// closed again.
inline bool FormatOnce(const uint8_t* data, size_t size) {
  using qel::ExchangerState;
  using qel::FormatFile;
  MemoryDos fs(/*keepData=*/true);
  fs.AddFile("IN.QEL", std::vector<uint8_t>(data, data + size));
  ScopedMemoryDos scope(fs);

  // The format file dialogs list a file only when its header reads.
  const bool listed = qel::IsFormatFile("IN.QEL", 0, uint16_t{0});
  bool headerRead = false;
  ExchangerState state;
  state.formatName = "before";
  bool loaded = false;
  {
    std::unique_ptr<FormatFile> file = FormatFile::Open("IN.QEL", true);
    if (!file) return false;
    std::unique_ptr<FormatFile> probe = FormatFile::Open("IN.QEL", true);
    headerRead = probe && probe->ReadHeader();
    if (listed && !(headerRead && probe->Header().HasSignature())) return false;
    loaded = file->LoadFormat(state);
    if (!headerRead && (loaded || state.formatFields || state.formatName != "before")) return false;
    if (loaded) {
      const qel::FormatHeader& h = file->Header();
      if (state.formatFields->size() != h.fieldCount) return false;
      if (state.formatName != h.name || state.formatName.size() > qel::kMaxFormatName)
        return false;
      state.conversionIndex = h.conversionIndex;
    }
  }
  if (fs.OpenHandles() != 0) return false;
  if (!loaded) return true;

  {
    std::unique_ptr<FormatFile> out = FormatFile::Open("OUT.QEL", false);
    if (!out || !out->SaveFormat(state)) return false;
  }
  ExchangerState again;
  {
    std::unique_ptr<FormatFile> back = FormatFile::Open("OUT.QEL", true);
    if (!back || !back->LoadFormat(again)) return false;
    if (back->Header().conversionIndex != state.conversionIndex || !back->Header().HasSignature())
      return false;
  }
  if (again.formatName != state.formatName || again.formatFields != state.formatFields)
    return false;
  return fs.OpenHandles() == 0;
}

}  // namespace memorydos
