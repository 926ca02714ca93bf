// Dates and times of day in the fixed numeric forms the patient records keep,
// their arithmetic and their text pictures.
//
// A DayNumber counts days from 1 January 1600 (day 0); valid dates run to
// 31 December 3999. A SecondsOfDay counts seconds since midnight, below
// 86400. In both, -1 (any negative value) means none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

using DayNumber = int32_t;
using SecondsOfDay = int32_t;
inline constexpr DayNumber kNoDate = -1;
inline constexpr SecondsOfDay kNoTime = -1;
inline constexpr SecondsOfDay kSecondsPerDay = 86400;

// A two-digit year y becomes 2000 + y when 1900 + y is below this, else 1900 + y.
inline constexpr int CenturyThreshold = 1900;
inline constexpr int kFirstYear = 1600;
inline constexpr int kLastYear = 3999;
// Longest date or time picture; longer ones are cut.
inline constexpr size_t kMaxPicture = 40;

inline constexpr char kDateSeparator = '/';
inline constexpr char kTimeSeparator = ':';
inline constexpr bool kUpperAmPm = false;
inline constexpr char kAmLetter = 'a';
inline constexpr char kPmLetter = 'p';
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// How dates look in a text file besides the package's own "mm/dd/yyyy".
struct TextDates {
  bool writeIso = false;      // written as "yyyy-mm-dd"
  bool readDayFirst = false;  // read as day, month, year ("14.03.1950")
};

struct CalendarDate {
  int day = 0;
  int month = 0;
  int year = 0;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct DateDifference {
  int days = 0;
  int months = 0;
  int years = 0;
  friend bool operator==(const DateDifference&, const DateDifference&) = default;
};

bool IsLeapYear(int year);
// 31, 30, 28 or 29; 0 for a month outside 1..12.
int DaysInMonth(int month, int year);

// kNoDate when the date is not valid; a year from 0 to 99 is completed first.
DayNumber MakeDayNumber(int day, int month, int year);
// 0, 0, 0 for no date.
CalendarDate SplitDayNumber(DayNumber d);
// 0 = Sunday; 7 for no date.
int Weekday(DayNumber d);
// Calendar difference in days, months and years, whichever of the two dates
// is the later one.
DateDifference DayNumberDiff(DayNumber d1, DayNumber d2);
DayNumber TodayNumber();
// Whole years from d to today; 0 for no date.
int AgeYears(DayNumber d);

// Date pictures: the first run of m (month number), d (day), y (year),
// n (month name) and w (weekday name) is filled; lower-case letters are
// looked for first. Numbers keep their rightmost digits and are padded with
// "0" for a lower-case letter, with blanks for an upper-case one; names are
// cut or padded to the run and upper-cased for N and W.
std::string FormatDayNumber(std::string_view picture, DayNumber d);
// "mm/dd/yyyy"; 10 blanks for no date.
std::string DateText(DayNumber d);

// (h mod 24) * 3600 + m * 60 + s, taken mod 86400.
SecondsOfDay MakeSeconds(int h, int m, int s);
SecondsOfDay NowSeconds();
// Today and the time of day from one reading of the clock.
void NowStamp(DayNumber& day, SecondsOfDay& seconds);
// Time pictures: h, m and s are filled like date numbers. With a t in the
// picture its first t becomes the am/pm letter, hours run 1 to 12, and the
// first e becomes "m".
std::string FormatSeconds(std::string_view picture, SecondsOfDay t);
// kNoTime when the text does not fit the picture.
SecondsOfDay ParseTimeText(std::string_view picture, std::string_view text);

}  // namespace util
