// One run of the installer's CONFIG.SYS repair over a CONFIG.SYS given as
// bytes, in a memory file system: what the CONFIG.SYS fuzz target does with
// each input and what the corpus test does with each kept input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_dos.h"
#include "installer/configsys.h"
#include "util/text.h"

namespace memorydos {

// The first word of a line as DOS reads CONFIG.SYS: control characters,
// blanks and "=" around it (code 0 belongs to a word).
inline std::string FirstWord(std::string_view line) {
  const auto delimiter = [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return (b >= 1 && b <= 32) || c == '=';
  };
  size_t start = 0;
  while (start < line.size() && delimiter(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !delimiter(line[end])) ++end;
  return std::string(line.substr(start, end - start));
}

// What the rewritten text must be whatever the old one was: lines that end
// in CR LF and hold no other line end, none longer than the cut, no FILES
// line but the new one, and the same text when rewritten again.
inline bool RewrittenTextHolds(std::string_view text) {
  if (!text.empty() && text.substr(text.size() - 2) != "\r\n") return false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(start, end - start);
    if (line.find_first_of("\r\n\x1A") != std::string_view::npos) return false;
    if (line.size() > installer::kMaxConfigLine) return false;
    if (util::UpperText(FirstWord(line)) == "FILES" && line != "FILES = 50") return false;
    start = end + 2;
  }
  return installer::RewriteConfigText(text) == text;
}

// Rewrites `data` as text, then as the file C:\CONFIG.SYS: the backup must
// hold the old bytes and CONFIG.SYS the rewritten text. Returns false when a
// check fails.
inline bool ConfigSysOnce(const uint8_t* data, size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  const std::string rewritten = installer::RewriteConfigText(original);
  if (!RewrittenTextHolds(rewritten)) return false;

  MemoryDos fs(/*keepData=*/true);
  fs.AddDirectory("C:");
  fs.AddFile(std::string(installer::kConfigSysPath), std::vector<uint8_t>(data, data + size));
  ScopedMemoryDos scope(fs);
  if (!installer::RewriteConfigSys()) return false;
  const std::vector<uint8_t>* config = fs.File(std::string(installer::kConfigSysPath));
  const std::vector<uint8_t>* backup = fs.File(std::string(installer::kConfigBackupPath));
  if (config == nullptr || backup == nullptr) return false;
  if (std::string(config->begin(), config->end()) != rewritten) return false;
  if (std::string(backup->begin(), backup->end()) != original) return false;
  return fs.OpenHandles() == 0;
}

}  // namespace memorydos
