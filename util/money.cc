// Money amounts: reading them from text and writing them as text.
#include "util/money.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "util/text.h"

namespace util {

MoneyValue ParseMoney(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  if (kept.empty()) return {};
  size_t point = kept.find('.');
  if (point == std::string::npos) {
    point = kept.size();
    kept.push_back('.');
  }
  kept.resize(point + 3, '0');
  kept.erase(point, 1);
  if (kept.size() > 6) kept.erase(0, kept.size() - 6);
  // A second point in the text leaves a point among the digits: no number.
  if (!std::all_of(kept.begin(), kept.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  MoneyValue value;
  value.SetAmount(std::stol(kept));
  return value;
}

std::string MoneyText(MoneyValue value) {
  if (!value.HasValue()) return CenterText("-", 7);
  const uint32_t cents = value.AmountOf();
  // An amount beyond 9999.99 (only in a damaged record) widens the text
  // rather than losing digits.
  char whole[16];
  const char* end = std::to_chars(whole, whole + sizeof whole, cents / 100).ptr;
  const size_t digits = static_cast<size_t>(end - whole);
  std::string text(digits < 4 ? 4 - digits : 0, ' ');
  text.append(whole, digits);
  text += '.';
  text += static_cast<char>('0' + cents % 100 / 10);
  text += static_cast<char>('0' + cents % 10);
  return text;
}

}  // namespace util
