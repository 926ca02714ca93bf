// Code page 437 against UTF-8 and Windows-1252.
#include "util/encoding.h"

#include <array>

namespace util {

namespace {

// Code page 437 from 80h to FFh.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Windows-1252 from 80h to 9Fh; A0h to FFh are Latin-1.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The closest letter of U+00C0 to U+017F, for those code page 437 lacks.
constexpr std::string_view kLatinBase =
    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kLatinBase.size() == 0x0180 - 0x00C0);

// Characters above FFh that code page 437 has, by code point, for the way back.
struct HighEntry {
  char32_t cp;
  uint8_t byte;
};

const std::array<HighEntry, 128>& HighEntries() {
  static const std::array<HighEntry, 128> entries = [] {
    std::array<HighEntry, 128> e{};
    for (size_t i = 0; i < 128; ++i) e[i] = {kCp437High[i], static_cast<uint8_t>(0x80 + i)};
    return e;
  }();
  return entries;
}

uint8_t ExactCp437(char32_t cp) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  for (const HighEntry& e : HighEntries())
    if (e.cp == cp) return e.byte;
  return 0;
}

char Punctuation(char32_t cp) {
  switch (cp) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x2032:
    case 0x00B4:
    case 0x0060:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2033:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    case 0x2039:
      return '<';
    case 0x203A:
      return '>';
    case 0x2026:
      return '.';
    case 0x00A9:
      return 'c';
    case 0x00AE:
      return 'R';
    default:
      return '?';
  }
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) {
  return ch < 0x80 ? ch : kCp437High[ch - 0x80];
}

char32_t Windows1252ToUnicode(uint8_t ch) {
  if (ch >= 0x80 && ch < 0xA0) return kWindows1252[ch - 0x80];
  return ch;
}

uint8_t UnicodeToCp437(char32_t cp, bool& replaced) {
  replaced = false;
  if (const uint8_t exact = ExactCp437(cp); exact != 0 || cp == 0) return exact;
  replaced = true;
  if (cp >= 0x0300 && cp <= 0x036F) return 0;
  if (cp >= 0x00C0 && cp < 0x00C0 + kLatinBase.size()) {
    return static_cast<uint8_t>(kLatinBase[cp - 0x00C0]);
  }
  return static_cast<uint8_t>(Punctuation(cp));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return length;
}

size_t ValidUtf8Prefix(std::string_view text, bool final) {
  size_t pos = 0;
  char32_t cp;
  while (pos < text.size()) {
    const size_t length = DecodeUtf8(text, pos, cp);
    if (length == 0) {
      // A character whose bytes run past the end may be whole in what follows.
      if (!final && text.size() - pos < 4) {
        bool leadOk = true;
        const uint8_t lead = static_cast<uint8_t>(text[pos]);
        const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4 || text.size() - pos >= want) leadOk = false;
        for (size_t i = pos + 1; leadOk && i < text.size(); ++i)
          leadOk = (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
        if (leadOk) return text.size();
      }
      return pos;
    }
    pos += length;
  }
  return pos;
}

bool ToCp437(std::string_view text, SourceEncoding encoding, std::string& out, int64_t& replaced) {
  out.clear();
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (encoding == SourceEncoding::kUtf8) {
      const size_t length = DecodeUtf8(text, pos, cp);
      if (length == 0) return false;
      pos += length;
    } else {
      cp = Windows1252ToUnicode(static_cast<uint8_t>(text[pos++]));
    }
    bool wasReplaced = false;
    const uint8_t byte = UnicodeToCp437(cp, wasReplaced);
    if (wasReplaced) ++replaced;
    if (byte != 0 || !wasReplaced) out.push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace util
