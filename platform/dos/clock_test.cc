// The clock: the tick counter and its wrap at midnight, waits, DOS date and
// time packing, and the country case map.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

TEST(Clock, TicksFollowTheTimeOfDay) {
  Time t = GetTime();
  uint32_t ticks = TickCount();
  Time t2 = GetTime();
  EXPECT_LT(ticks, kTicksPerDay);
  auto toTicks = [](const Time& x) {
    double seconds = x.hour * 3600.0 + x.minute * 60.0 + x.second + x.hundredths / 100.0;
    return seconds * kTicksPerDay / 86400.0;
  };
  if (t2.hour >= t.hour) {  // not across midnight
    // The count was taken between the two time readings and must lie between them. Two ticks of
    // slack, about 0.11 s, cover the rounding down to hundredths and to whole ticks.
    EXPECT_GE(ticks + 2.0, toTicks(t));
    EXPECT_LE(ticks, toTicks(t2) + 2.0);
  }
}

TEST(Clock, TicksWrapAtMidnight) {
  uint32_t fake = kTicksPerDay - 2;
  // Each call to TickCount asks the source once, so the four calls below see four successive
  // counts.
  SetClockForTests([&] { return fake++; });
  EXPECT_EQ(TickCount(), kTicksPerDay - 2);
  EXPECT_EQ(TickCount(), kTicksPerDay - 1);
  EXPECT_EQ(TickCount(), 0u);  // the count a source gives past the day wraps
  EXPECT_EQ(TickCount(), 1u);
  // An empty function puts the real clock back; without this, later tests would call a lambda
  // whose captured variable is gone.
  SetClockForTests(nullptr);
  EXPECT_LT(TickCount(), kTicksPerDay);
  // One tick is 1/18.2 s; a day is 0x1800B0 ticks.
  EXPECT_EQ(kTicksPerDay, 1573040u);
}

TEST(Clock, WaitsEndEvenWhenTheTicksWrap) {
  // The ticks stand still at the last one of the day, so a wait that counted them would never end.
  SetClockForTests([] { return kTicksPerDay - 1; });
  auto start = std::chrono::steady_clock::now();
  WaitMilliseconds(30);
  // Zero and negative waits return at once and add nothing to the 30 ms.
  WaitMilliseconds(0);
  WaitMilliseconds(-5);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  SetClockForTests(nullptr);
  EXPECT_GE(ms, 30);
  EXPECT_LT(ms, 2000);
}

TEST(Clock, DateAndTimePacking) {
  Date d;
  d.year = 1994;
  d.month = 7;
  d.day = 15;
  // 1994 is year 14 from 1980: 7168 + 224 + 15 = 7407.
  EXPECT_EQ(PackDosDate(d), (14 << 9) | (7 << 5) | 15);
  Time t;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  // Seconds are stored in units of two, so 59 becomes 29 and the odd second is lost.
  EXPECT_EQ(PackDosTime(t), (23 << 11) | (59 << 5) | 29);
  Date now = GetDate();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.dayOfWeek, 6);
}

TEST(Country, CodePage437CaseMap) {
  const uint8_t from[] = {0x80, 0x81, 0x82, 0x84, 0x87, 0x8E, 0x91,
                          0x94, 0x98, 0x9A, 0xA0, 0xA4, 0xA5};
  const uint8_t to[] = {0x80, 0x9A, 0x45, 0x8E, 0x80, 0x8E, 0x92,
                        0x99, 0x59, 0x9A, 0x41, 0xA5, 0xA5};
  for (size_t i = 0; i < sizeof from; ++i) EXPECT_EQ(CountryUpper(from[i]), to[i]) << int(from[i]);
  // Together with the next loop this checks both edges of the table: 0x7F and 0xA6 must come back
  // unchanged.
  for (int c = 0; c < 0x80; ++c) EXPECT_EQ(CountryUpper(static_cast<uint8_t>(c)), c);
  for (int c = 0xA6; c <= 0xFF; ++c) EXPECT_EQ(CountryUpper(static_cast<uint8_t>(c)), c);
}

}  // namespace
}  // namespace platform::dos
