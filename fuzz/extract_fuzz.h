// One run of the whole extractor over an archive given as bytes, in a
// memory file system: what the fuzz target does with each input and what
// the corpus test does with each kept input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/memory_dos.h"
#include "installer/extract.h"

namespace memorydos {

// Extracts `data` as an archive into the directory "T" of an empty memory
// file system (its subdirectory "T/SUB" exists, so names with a directory
// part reach the decoders), and checks what must hold whatever the input.
// Returns false when such a check fails.
inline bool ExtractOnce(const uint8_t* data, size_t size, bool makeDirs = false) {
  MemoryDos fs(/*keepData=*/false);
  fs.AddFile("IN.ZIP", std::vector<uint8_t>(data, data + size));
  fs.AddDirectory("T");
  fs.AddDirectory("T/SUB");
  ScopedMemoryDos scope(fs);
  installer::TextProgress progress;
  installer::ExtractOptions options;
  options.makeDirs = makeDirs;
  installer::Extract("IN.ZIP", "T/", progress, options);
  // Every handle the extractor opened is closed again, and nothing was
  // created outside the target.
  if (fs.OpenHandles() != 0) return false;
  for (const std::string& path : fs.Created()) {
    if (path.compare(0, 2, "T/") != 0) return false;
  }
  return true;
}

}  // namespace memorydos
