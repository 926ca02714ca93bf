// Escapes and conversions for text bound for a terminal.
#include "util/terminal_text.h"

#include <cstdint>

#include "util/encoding.h"

namespace util {
namespace {

// Tab and line feed lay text out; every other control byte is escaped.
bool IsControl(uint8_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

void AppendCaret(std::string& out, uint8_t c) {
  out.push_back('^');
  out.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
}

void AppendHex(std::string& out, uint32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[(c >> 4) & 0xF]);
  out.push_back(kDigits[c & 0xF]);
}

}  // namespace

std::string ShownStored(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  for (const char ch : cp437) {
    const auto c = static_cast<uint8_t>(ch);
    if (IsControl(c)) {
      AppendCaret(out, c);
    } else if (c < 0x80) {
      out.push_back(ch);
    } else {
      AppendUtf8(out, Cp437ToUnicode(c));
    }
  }
  return out;
}

std::string ShownUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    // Plain text goes over in runs: a preview's report is 100,000 lines.
    size_t plain = pos;
    while (plain < utf8.size() && static_cast<uint8_t>(utf8[plain]) >= 0x20 &&
           static_cast<uint8_t>(utf8[plain]) < 0x7F)
      ++plain;
    out.append(utf8.data() + pos, plain - pos);
    pos = plain;
    if (pos == utf8.size()) break;
    const auto c = static_cast<uint8_t>(utf8[pos]);
    if (c < 0x80) {
      if (IsControl(c)) {
        AppendCaret(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const size_t length = DecodeUtf8(utf8, pos, cp);
    if (length == 0) {
      AppendHex(out, c);  // not UTF-8: a lone byte may be a C1 control elsewhere
      ++pos;
    } else if (cp >= 0x80 && cp <= 0x9F) {
      AppendHex(out, cp);
      pos += length;
    } else {
      out.append(utf8.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string ShownText(std::string_view text) {
  return ValidUtf8Prefix(text, true) == text.size() ? ShownUtf8(text) : ShownStored(text);
}

void WriteShownUtf8(std::FILE* out, std::string_view utf8) {
  const std::string shown = ShownUtf8(utf8);
  std::fwrite(shown.data(), 1, shown.size(), out);
}

void WriteShownStored(std::FILE* out, std::string_view cp437) {
  const std::string shown = ShownStored(cp437);
  std::fwrite(shown.data(), 1, shown.size(), out);
}

}  // namespace util
