// Money amounts as the patient records keep them: one 32-bit word holding
// cents (bits 0-28, 0 to 999999), a has-value bit (bit 29) and two bits that
// belong to the record and are carried along untouched (bits 30-31).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

class MoneyValue {
 public:
  static constexpr uint32_t kMaxCents = 999999;
  static constexpr uint32_t kAmountMask = 0x1FFFFFFF;
  static constexpr uint32_t kHasValueBit = 0x20000000;
  static constexpr uint32_t kCarriedBits = 0xC0000000;

  // No value.
  constexpr MoneyValue() = default;
  // The word as stored.
  static constexpr MoneyValue FromWord(uint32_t word) { return MoneyValue(word); }
  static constexpr MoneyValue Largest() { return MoneyValue(kHasValueBit | kMaxCents); }

  constexpr uint32_t Word() const { return word_; }
  constexpr uint32_t AmountOf() const { return word_ & kAmountMask; }
  constexpr bool HasValue() const { return (word_ & kHasValueBit) != 0; }

  // Clamped to 0..999999; bits 30-31 kept, bit 29 set.
  constexpr void SetAmount(int64_t cents) {
    const int64_t clamped = cents < 0 ? 0 : cents > kMaxCents ? kMaxCents : cents;
    word_ = (word_ & kCarriedBits) | kHasValueBit | static_cast<uint32_t>(clamped);
  }
  constexpr void Clear() { word_ = 0; }

  friend constexpr bool operator==(MoneyValue, MoneyValue) = default;

 private:
  constexpr explicit MoneyValue(uint32_t word) : word_(word) {}
  uint32_t word_ = 0;
};

// Reads an amount from text: only digits and the point count, so "$1,234.5"
// is 1234.50; two decimals are kept and only the last six digits, so
// "12345.678" is 2345.67. No digits give no value.
MoneyValue ParseMoney(std::string_view text);

// Seven characters: the amount right-aligned with two decimals and at least
// one digit before the point; no value gives a dash centred in seven.
std::string MoneyText(MoneyValue value);

}  // namespace util
