#include "util/money.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

MoneyValue Cents(int64_t cents) {
  MoneyValue value;
  value.SetAmount(cents);
  return value;
}

TEST(ParseMoneyTest, Texts) {
  struct Case {
    std::string text;
    bool hasValue;
    uint32_t cents;
  };
  const Case cases[] = {
      {"$1,234.5", true, 123450},
      {"12345.678", true, 234567},
      {"1234567", true, 456700},
      {"9999.99", true, 999999},
      {"5", true, 500},
      {"0.05", true, 5},
      {"-3.10", true, 310},  // the sign is dropped
      {".", true, 0},
      {" 12 . 3 ", true, 1230},
      {"abc", false, 0},
      {"", false, 0},
      {"1.2.3", false, 0},  // a second point is not a number
  };
  for (const Case& c : cases) {
    const MoneyValue value = ParseMoney(c.text);
    EXPECT_EQ(value.HasValue(), c.hasValue) << c.text;
    EXPECT_EQ(value.AmountOf(), c.cents) << c.text;
    if (!c.hasValue) {
      EXPECT_EQ(value.Word(), 0u) << c.text;
    }
  }
}

TEST(MoneyValueTest, SetAmountClampsAndKeepsTheCarriedBits) {
  EXPECT_EQ(Cents(1000000), MoneyValue::Largest());
  EXPECT_EQ(Cents(-5).AmountOf(), 0u);
  EXPECT_TRUE(Cents(-5).HasValue());

  MoneyValue value = MoneyValue::FromWord(0xC0000000);
  EXPECT_FALSE(value.HasValue());
  value.SetAmount(5);
  EXPECT_EQ(value.Word(), 0xE0000005u);
  value.SetAmount(7);
  EXPECT_EQ(value.Word(), 0xE0000007u);
  value.Clear();
  EXPECT_EQ(value.Word(), 0u);

  EXPECT_EQ(MoneyValue::Largest().Word(), 0x200F423Fu);
  EXPECT_EQ(MoneyValue::FromWord(0xE0000010).AmountOf(), 0x10u);
}

TEST(MoneyTextTest, SevenCharacters) {
  EXPECT_EQ(MoneyText(Cents(0)), "   0.00");
  EXPECT_EQ(MoneyText(Cents(5)), "   0.05");
  EXPECT_EQ(MoneyText(Cents(123450)), "1234.50");
  EXPECT_EQ(MoneyText(MoneyValue::Largest()), "9999.99");
  EXPECT_EQ(MoneyText(MoneyValue()), "   -   ");
  EXPECT_EQ(MoneyText(MoneyValue::FromWord(0x40000000)), "   -   ");
  EXPECT_EQ(MoneyText(MoneyValue::FromWord(0xC0000000 | 0x20000000 | 5)), "   0.05");
  // A damaged word wider than 9999.99 keeps all its digits.
  EXPECT_EQ(MoneyText(MoneyValue::FromWord(0x3FFFFFFF)), "5368709.11");
}

TEST(MoneyTextTest, ParsesBackWhatItWrites) {
  for (int64_t cents : {0, 1, 99, 100, 12345, 999999}) {
    EXPECT_EQ(ParseMoney(MoneyText(Cents(cents))), Cents(cents)) << cents;
  }
}

}  // namespace
}  // namespace util
