// Code page 437, the tables' character set, against the encodings that text
// files from other programs use: UTF-8 and Windows-1252.
//
// Conversion happens where such a file is read or written; everything inside
// stays code page 437. A character that code page 437 lacks becomes its
// closest letter (an accent dropped: Ł as L, ś as s) or "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// The Unicode character of a code page 437 byte; the bytes below 80h are
// ASCII, control characters included.
char32_t Cp437ToUnicode(uint8_t ch);
// The Unicode character of a Windows-1252 byte; the five bytes it leaves
// undefined give U+FFFD.
char32_t Windows1252ToUnicode(uint8_t ch);

// The code page 437 byte for a character: its own when code page 437 has it,
// else its closest letter or "?"; `replaced` tells which. Combining accents
// (U+0300 to U+036F) have no byte of their own: 0, and `replaced`.
uint8_t UnicodeToCp437(char32_t cp, bool& replaced);

void AppendUtf8(std::string& out, char32_t cp);
std::string Cp437ToUtf8(std::string_view text);

// The character at `pos` of a UTF-8 text: its length in bytes, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and code
// points above U+10FFFF included).
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp);
// The start of a UTF-8 text that is well-formed: the whole text when it all
// is, otherwise up to the first bad character. A character cut by the end of
// the text counts as bad only when `final`.
size_t ValidUtf8Prefix(std::string_view text, bool final);

// A text of another encoding as code page 437. `replaced` counts the
// characters that took a closest letter or "?".
enum class SourceEncoding : uint8_t { kUtf8, kWindows1252 };
// False for bytes that are not UTF-8 when the text is read as UTF-8.
bool ToCp437(std::string_view text, SourceEncoding encoding, std::string& out, int64_t& replaced);

}  // namespace util
