// Text helpers shared by the exchanger and the patient database.
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dos/dos.h"

namespace util {

namespace {

bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Fixed fields end in runs of blanks: those go eight at a time.
size_t EndBeforeBlankRun(std::string_view s) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  size_t end = s.size();
  while (end >= 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + end - 8, 8);
    if (word != kEightBlanks) break;
    end -= 8;
  }
  return end;
}

template <typename Pred>
std::string_view TrimBy(std::string_view s, Pred drop) {
  size_t end = drop(' ') ? EndBeforeBlankRun(s) : s.size();
  while (end > 0 && drop(s[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && drop(s[begin])) ++begin;
  return s.substr(begin, end - begin);
}

// A handful of delimiters: a plain loop beats a library search per character.
bool IsDelimiter(char c, std::string_view delimiters) {
  for (const char d : delimiters)
    if (d == c) return true;
  return false;
}

}  // namespace

std::string TrimText(std::string_view s) {
  return std::string(TrimmedView(s));
}

std::string_view TrimmedView(std::string_view s) {
  return TrimBy(s, IsControlOrBlank);
}

std::string TrimBlanks(std::string_view s) {
  return std::string(TrimBy(s, [](char c) { return c == ' '; }));
}

std::string PadText(std::string_view s, int n) {
  return PadWith(s, ' ', n);
}

std::string PadWith(std::string_view s, char c, int n) {
  std::string result(s);
  n = std::min(n, kMaxText);
  if (n > static_cast<int>(result.size())) result.append(n - result.size(), c);
  return result;
}

std::string CenterText(std::string_view s, int n) {
  n = std::min(n, kMaxText);
  const int length = static_cast<int>(s.size());
  if (length >= n) return std::string(s);
  std::string result(n, ' ');
  result.replace((n - length) / 2, length, s);
  return result;
}

std::string NumberText(int32_t n) {
  return std::to_string(n);
}

char UpperChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
  if (byte >= 0x80) return static_cast<char>(platform::dos::CountryUpper(byte));
  return c;
}

void UpperInPlace(std::span<char> text) {
  // Keys are upper-cased on every lookup: plain ASCII goes eight letters at
  // a time, subtracting 20h from the bytes from 'a' to 'z'.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHighBits) != 0) break;
    const uint64_t fromA = word + 0x1F1F1F1F1F1F1F1Full;  // high bit: byte >= 'a'
    const uint64_t pastZ = word + 0x0505050505050505ull;  // high bit: byte > 'z'
    word -= ((fromA & ~pastZ) & kHighBits) >> 2;
    std::memcpy(text.data() + i, &word, 8);
  }
  for (; i < text.size(); ++i) text[i] = UpperChar(text[i]);
}

std::string UpperText(std::string_view s) {
  std::string result(s);
  UpperInPlace(result);
  return result;
}

int WordPosition(int n, std::string_view s, std::string_view delimiters) {
  if (n < 1) return 0;
  int count = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelimiter(s[i], delimiters)) ++i;
    if (i == s.size()) break;
    if (++count == n) return static_cast<int>(i) + 1;
    while (i < s.size() && !IsDelimiter(s[i], delimiters)) ++i;
  }
  return 0;
}

std::string ExtractWord(int n, std::string_view s, std::string_view delimiters) {
  const int position = WordPosition(n, s, delimiters);
  if (position == 0) return {};
  size_t end = position - 1;
  while (end < s.size() && !IsDelimiter(s[end], delimiters)) ++end;
  return std::string(s.substr(position - 1, end - (position - 1)));
}

size_t FirstWords(std::string_view s, std::string_view delimiters,
                  std::span<std::string_view> words) {
  size_t count = 0;
  size_t i = 0;
  while (count < words.size()) {
    while (i < s.size() && IsDelimiter(s[i], delimiters)) ++i;
    if (i == s.size()) break;
    const size_t start = i;
    while (i < s.size() && !IsDelimiter(s[i], delimiters)) ++i;
    words[count++] = s.substr(start, i - start);
  }
  return count;
}

BlockOrder CompareBlocks(const void* a, const void* b, size_t size) {
  if (size == 0) return kBlockEqual;
  const int order = std::memcmp(a, b, size);  // compares as unsigned char
  return order < 0 ? kBlockLess : order == 0 ? kBlockEqual : kBlockGreater;
}

void BlankFill(std::span<char> buffer, int n) {
  if (n < 0) return;
  const size_t count = std::min(static_cast<size_t>(n) + 1, buffer.size());
  std::fill_n(buffer.begin(), count, ' ');
}

std::string FormatPicture(std::string_view picture, double value) {
  const size_t point = picture.find('.');
  const std::string_view wholePart = picture.substr(0, point);
  const std::string_view fractionPart =
      point == std::string_view::npos ? std::string_view() : picture.substr(point + 1);
  const int wholePlaces = static_cast<int>(std::count(wholePart.begin(), wholePart.end(), '#'));
  const int decimals = static_cast<int>(std::count(fractionPart.begin(), fractionPart.end(), '#'));

  // The digits of the value, rounded to the picture's decimals.
  std::string wholeDigits;
  std::string fractionDigits;
  bool negative = false;
  bool fits = std::isfinite(value) && std::fabs(value) < 1e15;
  if (fits) {
    const long long scaled = std::llround(std::fabs(value) * std::pow(10.0, decimals));
    negative = value < 0 && scaled != 0;
    std::string digits = std::to_string(scaled);
    if (static_cast<int>(digits.size()) <= decimals) {
      digits.insert(0, decimals + 1 - digits.size(), '0');
    }
    wholeDigits = digits.substr(0, digits.size() - decimals);
    fractionDigits = digits.substr(digits.size() - decimals);
    if (wholeDigits == "0" && wholePlaces == 0) wholeDigits.clear();
    if (negative) wholeDigits.insert(0, 1, '-');
    fits = static_cast<int>(wholeDigits.size()) <= wholePlaces;
  }

  std::string result(picture);
  if (!fits) {
    std::replace(result.begin(), result.end(), '#', '*');
    return result;
  }
  // Whole digits fill the '#' places before the point from the right.
  int next = static_cast<int>(wholeDigits.size()) - 1;
  for (size_t i = wholePart.size(); i-- > 0;) {
    if (result[i] != '#') continue;
    result[i] = next >= 0 ? wholeDigits[next--] : ' ';
  }
  // Decimals fill the '#' places after the point from the left.
  size_t used = 0;
  for (size_t i = wholePart.size() + 1; i < result.size(); ++i) {
    if (result[i] == '#') result[i] = fractionDigits[used++];
  }
  return result;
}

}  // namespace util
