// Helpers of the installer's screen tests: the installer's screens on a
// headless display with a key script, snapshots of the screen taken while
// the script runs, a temporary directory, a stored ZIP archive and the
// installer's compiled help file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/helpfile_compiler.h"
#include "installer/installer_ui.h"
#include "platform/textui/display.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace installer::screentest {

namespace tui = platform::textui;
namespace fs = std::filesystem;

class HeadlessUi {
 public:
  explicit HeadlessUi(SearchPlaces places = {})
      : HeadlessUi(std::make_unique<tui::HeadlessBackend>(80, 25), std::move(places)) {}

  tui::HeadlessBackend& backend() { return *backend_; }
  InstallerUi& ui() { return ui_; }
  tui::Display& display() { return display_; }

  void Keys(std::string_view names) { backend_->PushKeys(names); }
  // Takes a picture of the screen when the script reaches this point.
  void Snap() {
    backend_->PushAction([this] { snaps.push_back(backend_->Text()); });
  }
  std::string Row(int y) const { return backend_->Row(y); }

  std::vector<std::string> snaps;

 private:
  HeadlessUi(std::unique_ptr<tui::HeadlessBackend> backend, SearchPlaces places)
      : backend_(backend.get()), display_(std::move(backend)), ui_(display_, std::move(places)) {}
  tui::HeadlessBackend* backend_;
  tui::Display display_;
  InstallerUi ui_;
};

using testsupport::TempDir;

using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

// A ZIP archive of stored entries; a name ending in "/" is a directory.
// The CRC is left 0: the installer's extractor does not compare it.
inline std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put16 = [](std::string& o, uint32_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](std::string& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
  };
  std::string out, central;
  for (const auto& [name, data] : entries) {
    const auto offset = static_cast<uint32_t>(out.size());
    for (std::string* o : {&out, &central}) {
      const bool isCentral = o == &central;
      put32(*o, isCentral ? 0x02014B50 : 0x04034B50);
      if (isCentral) put16(*o, 10);
      put16(*o, 10);
      put16(*o, 0);
      put16(*o, 0);
      put16(*o, 0x6000);  // 12:00
      put16(*o, 0x5821);  // 1 January 2024
      put32(*o, 0);
      put32(*o, static_cast<uint32_t>(data.size()));
      put32(*o, static_cast<uint32_t>(data.size()));
      put16(*o, static_cast<uint32_t>(name.size()));
      put16(*o, 0);
      if (isCentral) {
        put16(*o, 0);
        put16(*o, 0);
        put16(*o, 0);
        put32(*o, name.back() == '/' ? 0x10 : 0x20);
        put32(*o, offset);
        *o += name;
      } else {
        *o += name;
        *o += data;
      }
    }
  }
  const auto centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

// The installer's own help text compiled into a help file at `path`.
inline void WriteInstallerHelp(const fs::path& path) {
  HelpSource source;
  std::vector<HelpCompileError> errors;
  std::string file;
  ASSERT_TRUE(ParseHelpSource(ReadHostFile("installer/help/install.hlp.txt"), source, errors))
      << (errors.empty() ? "" : errors[0].message);
  ASSERT_TRUE(EncodeHelpFile(source, file, errors));
  WriteHostFile(path, file);
}

}  // namespace installer::screentest
