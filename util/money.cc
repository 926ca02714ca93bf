// Money amounts: reading them from text and writing them as text.
#include "util/money.h"

#include <algorithm>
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
  char text[24];
  std::snprintf(text, sizeof text, "%4u.%02u", cents / 100, cents % 100);
  return text;
}

}  // namespace util
