// Text helpers shared by the exchanger and the patient database.
//
// Strings are byte strings in code page 437, as the DOS package kept them; no
// operation here assumes UTF-8. Results that grow a string (padding,
// centring) stop at kMaxText characters, the longest string the stored
// formats and the exchanger's fields can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace util {

inline constexpr int kMaxText = 255;

// S without trailing, then leading, characters of code 20h or below.
std::string TrimText(std::string_view s);
// The same, as a view into s.
std::string_view TrimmedView(std::string_view s);
// The same for the blank only.
std::string TrimBlanks(std::string_view s);

// S with blanks (PadWith: the character c) appended up to n characters;
// longer strings come back unchanged.
std::string PadText(std::string_view s, int n);
std::string PadWith(std::string_view s, char c, int n);

// When S is shorter than n: n blanks with S placed from 0-based position
// (n - length) / 2; otherwise S.
std::string CenterText(std::string_view s, int n);

// Decimal text of a signed 32-bit number, without leading blanks.
std::string NumberText(int32_t n);

// Upper case by the country case map: "a".."z" directly, characters from 80h
// by the DOS country case map.
char UpperChar(char c);
std::string UpperText(std::string_view s);
// UpperText on the characters where they stand.
void UpperInPlace(std::span<char> text);

// A word is a maximal run of characters not in `delimiters`. WordPosition
// gives the 1-based position of the n-th word, 0 when there are fewer words;
// ExtractWord the word itself, empty when there are fewer.
int WordPosition(int n, std::string_view s, std::string_view delimiters);
std::string ExtractWord(int n, std::string_view s, std::string_view delimiters);
// The first words of s, as many as `words` holds, in one pass: the same
// views ExtractWord(1), ExtractWord(2), ... would give; the count found.
size_t FirstWords(std::string_view s, std::string_view delimiters,
                  std::span<std::string_view> words);

// Byte-wise comparison of two blocks, bytes taken as unsigned; the first
// difference decides.
enum BlockOrder : int { kBlockLess = 0, kBlockEqual = 1, kBlockGreater = 2 };
BlockOrder CompareBlocks(const void* a, const void* b, size_t size);

// Writes n + 1 blanks (positions 0 to n) into the buffer; nothing when n is
// negative. Never writes past the end of the buffer.
void BlankFill(std::span<char> buffer, int n);

// A number placed into a numeric picture: '#' is a digit position, '.' the
// decimal point, anything else is copied. Leading zeros show as blanks, but
// one digit always stands before the point. The value is rounded half away
// from zero to the picture's decimals. A minus sign takes the blank before
// the first digit; a value that does not fit fills the digit positions with
// '*' rather than showing wrong digits.
std::string FormatPicture(std::string_view picture, double value);

}  // namespace util
