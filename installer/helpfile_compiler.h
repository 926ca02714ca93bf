// Building help files for the installer's help window from a plain text
// source; the syntax is described in docs/helpc.md. The tool helpc is a thin
// command line around these functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

inline constexpr int kHelpDefaultWidth = 76;  // the help window's text columns
inline constexpr size_t kHelpMaxNameLength = 127;

struct HelpSourceTopic {
  uint16_t number = 0;
  bool hasName = false;
  std::string name;
  std::string text;  // unpacked, with control codes, ending in the end code
  int line = 0;      // source line of its @topic
};

struct HelpSource {
  int textWidth = kHelpDefaultWidth;
  std::vector<HelpSourceTopic> topics;  // in ascending number order
  std::vector<uint16_t> index;          // display order of the topic index
};

struct HelpCompileError {
  int line = 0;  // 0 when it concerns the whole file
  std::string message;
};

// Parses the source; false with the errors when it is not valid.
bool ParseHelpSource(std::string_view source, HelpSource& result,
                     std::vector<HelpCompileError>& errors);

// The 15 most frequent bytes of the texts, most frequent first.
std::array<uint8_t, 16> ChooseNibbleTable(const std::vector<std::string_view>& texts);
// Packs a text into nibbles for the given table.
std::string PackTopic(std::string_view text, const std::array<uint8_t, 16>& nibbleTable);

// The help file for a parsed source; false with the errors when it does not
// fit the format (a topic or a table over 65535 bytes).
bool EncodeHelpFile(const HelpSource& source, std::string& file,
                    std::vector<HelpCompileError>& errors);

}  // namespace installer
