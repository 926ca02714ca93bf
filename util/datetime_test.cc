#include "util/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace util {
namespace {

TEST(DayNumberTest, MakeDayNumber) {
  struct Case {
    int day, month, year;
    DayNumber expected;
  };
  const Case cases[] = {
      {1, 1, 1600, 0},
      {31, 1, 1600, 30},
      {1, 2, 1600, 31},
      {29, 2, 1600, 59},
      {1, 3, 1600, 60},
      {1, 1, 1601, 366},
      {31, 2, 1993, kNoDate},
      {29, 2, 1900, kNoDate},
      {29, 2, 1999, kNoDate},
      {31, 12, 1599, kNoDate},
      {1, 1, 4000, kNoDate},
      {0, 5, 2000, kNoDate},
      {1, 0, 2000, kNoDate},
      {1, 13, 2000, kNoDate},
      {31, 4, 2000, kNoDate},
      // A negative year is not a two-digit year.
      {1, 1, -5, kNoDate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeDayNumber(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
  }
  EXPECT_NE(MakeDayNumber(29, 2, 2000), kNoDate);
  EXPECT_NE(MakeDayNumber(31, 12, 3999), kNoDate);
}

TEST(DayNumberTest, TwoDigitYearsAreOfThe1900s) {
  EXPECT_EQ(MakeDayNumber(25, 12, 93), MakeDayNumber(25, 12, 1993));
  EXPECT_EQ(MakeDayNumber(1, 1, 0), MakeDayNumber(1, 1, 1900));
  EXPECT_EQ(MakeDayNumber(31, 12, 99), MakeDayNumber(31, 12, 1999));
  EXPECT_EQ(MakeDayNumber(1, 1, 100), kNoDate);
}

// Every valid day against the standard library's calendar: day numbers,
// their inverse and the weekday.
TEST(DayNumberTest, AgreesWithTheCalendarOverTheWholeRange) {
  using namespace std::chrono;
  const sys_days first = year{1600} / January / 1;
  const DayNumber last = MakeDayNumber(31, 12, 3999);
  ASSERT_EQ(last, (sys_days{year{3999} / December / 31} - first).count());
  for (DayNumber d = 0; d <= last; ++d) {
    const year_month_day ymd{first + days{d}};
    const CalendarDate expected{static_cast<int>(static_cast<unsigned>(ymd.day())),
                                static_cast<int>(static_cast<unsigned>(ymd.month())),
                                static_cast<int>(ymd.year())};
    const CalendarDate split = SplitDayNumber(d);
    if (split != expected) FAIL() << "day " << d;
    if (MakeDayNumber(split.day, split.month, split.year) != d) FAIL() << "day " << d;
    if (Weekday(d) != static_cast<int>(weekday{first + days{d}}.c_encoding())) {
      FAIL() << "weekday of " << d;
    }
  }
}

TEST(DayNumberTest, NoDate) {
  EXPECT_EQ(SplitDayNumber(kNoDate), (CalendarDate{0, 0, 0}));
  EXPECT_EQ(Weekday(kNoDate), 7);
  EXPECT_EQ(Weekday(0), 6);  // 1 January 1600 was a Saturday
  EXPECT_EQ(AgeYears(kNoDate), 0);
  EXPECT_EQ(DateText(kNoDate), std::string(10, ' '));
}

TEST(DayNumberTest, DaysInMonth) {
  struct Case {
    int month, year, days;
  };
  const Case cases[] = {{1, 1993, 31}, {4, 1993, 30}, {2, 1993, 28}, {2, 1996, 29}, {2, 1900, 28},
                        {2, 2000, 29}, {2, 1600, 29}, {2, 4000, 28}, {0, 1993, 0},  {13, 1993, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(DayNumberDiffTest, CalendarDifference) {
  struct Case {
    CalendarDate earlier, later;
    DateDifference expected;  // days, months, years
  };
  const Case cases[] = {
      {{5, 3, 1993}, {5, 3, 1993}, {0, 0, 0}},
      {{15, 3, 1990}, {20, 1, 1993}, {5, 10, 2}},
      // The later day is smaller: a month is borrowed.
      {{20, 1, 1990}, {15, 3, 1993}, {23, 1, 3}},
      {{20, 12, 1990}, {5, 1, 1991}, {16, 0, 0}},
      // Birthdays: the year counts from the day itself.
      {{10, 6, 1950}, {9, 6, 2000}, {30, 11, 49}},
      {{10, 6, 1950}, {10, 6, 2000}, {0, 0, 50}},
      // The borrowed month is shorter than the earlier day.
      {{31, 1, 2001}, {1, 3, 2001}, {1, 1, 0}},
      {{30, 1, 2000}, {1, 3, 2000}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    const DayNumber a = MakeDayNumber(c.earlier.day, c.earlier.month, c.earlier.year);
    const DayNumber b = MakeDayNumber(c.later.day, c.later.month, c.later.year);
    const DateDifference diff = DayNumberDiff(a, b);
    EXPECT_EQ(diff, c.expected) << diff.days << " " << diff.months << " " << diff.years;
    EXPECT_EQ(DayNumberDiff(b, a), c.expected);
  }
}

TEST(DayNumberDiffTest, AgeCountsWholeYearsToToday) {
  const CalendarDate today = SplitDayNumber(TodayNumber());
  ASSERT_GT(today.year, 2000);
  EXPECT_EQ(AgeYears(TodayNumber()), 0);
  EXPECT_EQ(AgeYears(MakeDayNumber(1, today.month, today.year - 40)), 40);
}

TEST(FormatDayNumberTest, Pictures) {
  const DayNumber d = MakeDayNumber(5, 3, 1993);  // a Friday
  struct Case {
    std::string picture;
    std::string text;
  };
  const Case cases[] = {
      {"mm/dd/yyyy", "03/05/1993"},
      {"MM/DD/YY", " 3/ 5/93"},
      {"m/d/yy", "3/5/93"},
      {"yyyyy", "01993"},
      {"nnn dd, yyyy", "Mar 05, 1993"},
      {"NNNNNNNNNN", "MARCH     "},
      {"wwwwwwwww", "Friday   "},
      {"WWW", "FRI"},
      // A lower-case letter is looked for first.
      {"Www", "WFr"},
      {"dd.mm.yyyy", "05.03.1993"},
      // Only the first run of a letter is filled.
      {"mm mm", "03 mm"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDayNumber(c.picture, d), c.text) << c.picture;
  EXPECT_EQ(FormatDayNumber("dd", MakeDayNumber(25, 12, 1993)), "25");
  EXPECT_EQ(FormatDayNumber("d", MakeDayNumber(25, 12, 1993)), "5");
  EXPECT_EQ(FormatDayNumber(std::string(50, 'x') + "dd", d), std::string(40, 'x'));
  EXPECT_EQ(DateText(MakeDayNumber(1, 3, 1600)), "03/01/1600");
}

// DateText writes its picture by hand; it must read as the picture does on
// every day, across month and year ends.
TEST(FormatDayNumberTest, DateTextIsItsPicture) {
  const DayNumber last = MakeDayNumber(31, 12, kLastYear);
  ASSERT_GT(last, 0);
  for (DayNumber d = 0; d <= last; ++d)
    ASSERT_EQ(DateText(d), FormatDayNumber("mm/dd/yyyy", d)) << d;
}

TEST(FormatDayNumberTest, NoDateBlanksTheLetters) {
  EXPECT_EQ(FormatDayNumber("mm/dd/yyyy nnn, www", kNoDate), "  /  /        ,    ");
  EXPECT_EQ(FormatDayNumber("Day: DD", kNoDate), " a :   ");
}

TEST(SecondsTest, MakeSeconds) {
  EXPECT_EQ(MakeSeconds(1, 2, 3), 3723);
  EXPECT_EQ(MakeSeconds(25, 0, 0), 3600);
  EXPECT_EQ(MakeSeconds(23, 59, 60), 0);
  EXPECT_EQ(MakeSeconds(0, 0, 86401), 1);
}

TEST(FormatSecondsTest, Pictures) {
  const SecondsOfDay t1305 = MakeSeconds(13, 5, 0);
  struct Case {
    std::string picture;
    SecondsOfDay t;
    std::string text;
  };
  const Case cases[] = {
      {"hh:mm te", t1305, "01:05 pm"},
      {"hh:mmtt", t1305, "01:05pt"},
      {"hh:mm:ss", MakeSeconds(13, 5, 9), "13:05:09"},
      {"HH:MM", MakeSeconds(9, 5, 0), " 9: 5"},
      {"hh:mm t", 0, "12:00 a"},
      {"hh:mm t", MakeSeconds(11, 59, 0), "11:59 a"},
      {"hh:mm t", MakeSeconds(12, 0, 0), "12:00 p"},
      {"hh:mm:ss te", kSecondsPerDay - 1, "11:59:59 pm"},
      // Without a t, an e is text.
      {"hh:mm e", t1305, "13:05 e"},
      {"hh:mm te", kNoTime, "  :   te"},
      {"hh:mmtt", kNoTime, "  :  tt"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSeconds(c.picture, c.t), c.text) << c.picture;
}

TEST(ParseTimeTextTest, AgainstPicture) {
  struct Case {
    std::string picture, text;
    SecondsOfDay expected;
  };
  const Case cases[] = {
      {"hh:mm t", "01:05 p", MakeSeconds(13, 5, 0)},
      {"hh:mm t", " 1:05 A", MakeSeconds(1, 5, 0)},
      {"hh:mm t", "12:00 a", 0},
      {"hh:mm t", "12:00  ", 0},
      {"hh:mm t", "12:30 p", MakeSeconds(12, 30, 0)},
      {"hh:mm t", "00:30 p", MakeSeconds(12, 30, 0)},
      {"hh:mm t", "00:30 a", kNoTime},
      {"hh:mm t", "13:05 p", kNoTime},
      {"hh:mm t", "01:05 x", kNoTime},
      {"hh:mm t", "01:05pt", kNoTime},  // the am/pm column holds the t
      {"hh:mm t", "  :   p", kNoTime},
      {"hh:mm t", "1x:05 p", kNoTime},
      {"hh:mm t", "01:05 p ", kNoTime},  // longer than the picture
      {"hh:mm t", "", kNoTime},
      {"hh:mm te", "01:05 pm", MakeSeconds(13, 5, 0)},
      {"hh:mm te", "01:05 p ", MakeSeconds(13, 5, 0)},
      {"hh:mm te", "01:05 px", kNoTime},
      {"hh:mm", "10:30", MakeSeconds(10, 30, 0)},
      {"HH:MM", " 9: 5", MakeSeconds(9, 5, 0)},
      {"hh:mm:ss", "23:59:60", 0},
      {"hh:mm:ss", "24:00:00", kNoTime},
      {"hh:mm", "07:61", kNoTime},
      {"mm", "45", 45 * 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTimeText(c.picture, c.text), c.expected) << c.picture << " '" << c.text << "'";
  }
}

TEST(ParseTimeTextTest, ReadsBackEveryFormattedTime) {
  for (const char* picture : {"hh:mm:ss", "hh:mm:ss te", "HH:MM:SS t"}) {
    // Every 7th second reaches every hour, minute and second value.
    for (SecondsOfDay t = 0; t < kSecondsPerDay; t += 7) {
      if (ParseTimeText(picture, FormatSeconds(picture, t)) != t) FAIL() << picture << " " << t;
    }
  }
}

}  // namespace
}  // namespace util
