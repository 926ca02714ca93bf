// Dates and times of day: day numbers, seconds of the day and their pictures.
#include "util/datetime.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dos/dos.h"

namespace util {

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int64_t FloorMod(int64_t a, int64_t b) {
  return ((a % b) + b) % b;
}

// The first run of a picture letter: looked for in lower case first, then in
// upper case; the run goes on over the same letter in either case.
struct Run {
  size_t start = 0;
  size_t length = 0;  // 0: the letter is not in the picture
  bool lower = false;
};

Run FindRun(std::string_view picture, char letter) {
  Run run;
  size_t start = picture.find(AsciiLower(letter));
  run.lower = start != std::string_view::npos;
  if (!run.lower) start = picture.find(AsciiUpper(letter));
  if (start == std::string_view::npos) return run;
  run.start = start;
  size_t end = start;
  while (end < picture.size() && AsciiUpper(picture[end]) == AsciiUpper(letter)) ++end;
  run.length = end - start;
  return run;
}

// Right-aligned, cut to the run's rightmost digits, zero-padded for a
// lower-case letter.
// The number's last run.length characters, right-aligned in the run.
void FillNumber(std::string& out, const Run& run, int value) {
  if (run.length == 0) return;
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const char* from = digits;
  if (static_cast<size_t>(end - from) > run.length) from = end - run.length;
  const size_t count = static_cast<size_t>(end - from);
  const char pad = run.lower ? '0' : ' ';
  std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(run.start), run.length - count, pad);
  std::copy(from, end, out.begin() + static_cast<std::ptrdiff_t>(run.start + run.length - count));
}

void FillName(std::string& out, const Run& run, std::string_view name, bool upper) {
  if (run.length == 0) return;
  std::string field(name.substr(0, run.length));
  field.resize(run.length, ' ');
  if (upper) {
    for (char& c : field) c = AsciiUpper(c);
  }
  out.replace(run.start, run.length, field);
}

// Every picture character in `letters` (either case) becomes a blank.
std::string BlankLetters(std::string_view picture, std::string_view letters, char separator,
                         char separatorSymbol) {
  std::string out(picture);
  for (char& c : out) {
    if (letters.find(AsciiLower(c)) != std::string_view::npos) c = ' ';
    if (c == separatorSymbol) c = separator;
  }
  return out;
}

void ReplaceSeparators(std::string& out, std::string_view picture, char symbol, char separator) {
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == symbol) out[i] = separator;
  }
}

}  // namespace

bool IsLeapYear(int year) {
  if (year % 4000 == 0) return false;
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int month, int year) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kLengths[month - 1];
}

DayNumber MakeDayNumber(int day, int month, int year) {
  // Negative years are not two-digit years: they stay invalid.
  if (year >= 0 && year < 100) year += 1900 + year < CenturyThreshold ? 2000 : 1900;
  if (month < 1 || month > 12 || year < kFirstYear || year > kLastYear) return kNoDate;
  if (day < 1 || day > DaysInMonth(month, year)) return kNoDate;
  if (year == kFirstYear && month == 1) return day - 1;
  if (year == kFirstYear && month == 2) return day + 30;
  int y = year - kFirstYear;
  int m = month;
  if (month <= 2) {
    y -= 1;
    m += 12;
  }
  return day + (y / 100) * 146097 / 4 + (y % 100) * 1461 / 4 + (153 * m - 457) / 5 + 59;
}

CalendarDate SplitDayNumber(DayNumber d) {
  if (d < 0) return {};
  if (d < 31) return {d + 1, 1, kFirstYear};
  if (d < 60) return {d - 30, 2, kFirstYear};
  // Days from 1 March 1600, in 400-year cycles, then years of the century,
  // then months counted from March.
  int64_t n = static_cast<int64_t>(d) - 60;
  const int64_t centuries = (4 * n + 3) / 146097;
  n -= 146097 * centuries / 4;
  const int64_t years = (4 * n + 3) / 1461;
  n -= 1461 * years / 4;
  const int64_t monthFromMarch = (5 * n + 2) / 153;
  CalendarDate date;
  date.day = static_cast<int>(n - (153 * monthFromMarch + 2) / 5 + 1);
  date.month = static_cast<int>(monthFromMarch + 3);
  date.year = static_cast<int>(kFirstYear + 100 * centuries + years);
  if (date.month > 12) {
    date.month -= 12;
    date.year += 1;
  }
  return date;
}

int Weekday(DayNumber d) {
  return d < 0 ? 7 : (d + 6) % 7;
}

DateDifference DayNumberDiff(DayNumber d1, DayNumber d2) {
  if (d1 < 0 || d2 < 0) return {};
  CalendarDate later = SplitDayNumber(std::max(d1, d2));
  const CalendarDate earlier = SplitDayNumber(std::min(d1, d2));
  DateDifference diff;
  if (later.day < earlier.day) {
    if (--later.month == 0) {
      later.month = 12;
      --later.year;
    }
    const int borrowed = DaysInMonth(later.month, later.year);
    // An earlier day past the end of the borrowed month counts as its last
    // day, so that 31 January to 1 March is a month and a day, not a month
    // and minus one or two days.
    diff.days = later.day + borrowed - std::min(earlier.day, borrowed);
  } else {
    diff.days = later.day - earlier.day;
  }
  if (later.month < earlier.month) {
    later.month += 12;
    --later.year;
  }
  diff.months = later.month - earlier.month;
  diff.years = later.year - earlier.year;
  return diff;
}

DayNumber TodayNumber() {
  const platform::dos::Date date = platform::dos::GetDate();
  return MakeDayNumber(date.day, date.month, date.year);
}

int AgeYears(DayNumber d) {
  return d < 0 ? 0 : DayNumberDiff(d, TodayNumber()).years;
}

std::string FormatDayNumber(std::string_view picture, DayNumber d) {
  picture = picture.substr(0, kMaxPicture);
  if (d < 0) return BlankLetters(picture, "mndyw", kDateSeparator, '/');
  const CalendarDate date = SplitDayNumber(d);
  std::string out(picture);
  FillNumber(out, FindRun(picture, 'm'), date.month);
  FillNumber(out, FindRun(picture, 'd'), date.day);
  FillNumber(out, FindRun(picture, 'y'), date.year);
  const Run monthName = FindRun(picture, 'n');
  FillName(out, monthName, kMonthNames[date.month - 1], !monthName.lower);
  const Run dayName = FindRun(picture, 'w');
  FillName(out, dayName, kWeekdayNames[Weekday(d)], !dayName.lower);
  ReplaceSeparators(out, picture, '/', kDateSeparator);
  return out;
}

std::string DateText(DayNumber d) {
  if (d < 0) return std::string(10, ' ');
  // Every exported date passes here: the picture's work is done by hand
  // (every year of a day number has four digits).
  const CalendarDate date = SplitDayNumber(d);
  const auto digit = [](int n) { return static_cast<char>('0' + n % 10); };
  const char text[10] = {digit(date.month / 10),  digit(date.month),      kDateSeparator,
                         digit(date.day / 10),    digit(date.day),        kDateSeparator,
                         digit(date.year / 1000), digit(date.year / 100), digit(date.year / 10),
                         digit(date.year)};
  return std::string(text, sizeof text);
}

SecondsOfDay MakeSeconds(int h, int m, int s) {
  const int64_t total = FloorMod(h, 24) * 3600 + static_cast<int64_t>(m) * 60 + s;
  return static_cast<SecondsOfDay>(FloorMod(total, kSecondsPerDay));
}

SecondsOfDay NowSeconds() {
  const platform::dos::Time time = platform::dos::GetTime();
  return MakeSeconds(time.hour, time.minute, time.second);
}

void NowStamp(DayNumber& day, SecondsOfDay& seconds) {
  platform::dos::Date date;
  platform::dos::Time time;
  platform::dos::GetDateTime(date, time);
  day = MakeDayNumber(date.day, date.month, date.year);
  seconds = MakeSeconds(time.hour, time.minute, time.second);
}

std::string FormatSeconds(std::string_view picture, SecondsOfDay t) {
  picture = picture.substr(0, kMaxPicture);
  if (t < 0 || t >= kSecondsPerDay) return BlankLetters(picture, "hms", kTimeSeparator, ':');
  int hours = t / 3600;
  const size_t amPm = picture.find('t');
  const bool pm = hours >= 12;
  if (amPm != std::string_view::npos) {
    if (hours == 0) hours = 12;
    if (hours > 12) hours -= 12;
  }
  std::string out(picture);
  FillNumber(out, FindRun(picture, 'h'), hours);
  FillNumber(out, FindRun(picture, 'm'), t / 60 % 60);
  FillNumber(out, FindRun(picture, 's'), t % 60);
  if (amPm != std::string_view::npos) {
    const char letter = pm ? kPmLetter : kAmLetter;
    out[amPm] = kUpperAmPm ? AsciiUpper(letter) : letter;
    const size_t e = picture.find('e');
    if (e != std::string_view::npos) out[e] = kUpperAmPm ? 'M' : 'm';
  }
  ReplaceSeparators(out, picture, ':', kTimeSeparator);
  return out;
}

namespace {

// The number in the columns of `letter` (either case) in the picture: 0 when
// the picture lacks the letter, nothing when its columns hold no number.
std::optional<int> ReadTimePart(std::string_view picture, std::string_view text, char letter) {
  size_t i = 0;
  while (i < picture.size() && AsciiUpper(picture[i]) != letter) ++i;
  if (i == picture.size()) return 0;
  std::string digits;
  for (; i < picture.size() && AsciiUpper(picture[i]) == letter; ++i) {
    if (text[i] != ' ') digits.push_back(text[i]);
  }
  const bool isNumber = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  if (!isNumber) return std::nullopt;
  // At most 40 columns: keep the value in range without overflowing.
  int64_t value = 0;
  for (char c : digits) value = std::min<int64_t>(value * 10 + (c - '0'), 1000000);
  return static_cast<int>(value);
}

// A 12-hour clock's hour as the hour of the day, by the text's column of
// the picture's `t` (A, P or blank for A); false when it is none of those or
// the hour does not fit them.
bool ToHourOfDay(char marker, int& hour) {
  const char c = AsciiUpper(marker);
  if (c == ' ' || c == 'A') {
    if (hour == 12) {
      hour = 0;
      return true;
    }
    return hour >= 1 && hour <= 11;
  }
  if (c == 'P') {
    if (hour < 12) {
      hour += 12;
      return true;
    }
    return hour == 12;
  }
  return false;
}

}  // namespace

SecondsOfDay ParseTimeText(std::string_view picture, std::string_view text) {
  picture = picture.substr(0, kMaxPicture);
  text = text.substr(0, kMaxPicture);
  // A text of another length cannot be read against the picture's columns.
  if (text.size() != picture.size()) return kNoTime;

  const std::optional<int> hours = ReadTimePart(picture, text, 'H');
  const std::optional<int> minutes = hours ? ReadTimePart(picture, text, 'M') : std::nullopt;
  const std::optional<int> seconds = minutes ? ReadTimePart(picture, text, 'S') : std::nullopt;
  if (!seconds) return kNoTime;
  int hour = *hours;
  bool hourValid = true;
  const size_t amPm = picture.find('t');
  if (amPm != std::string_view::npos) hourValid = ToHourOfDay(text[amPm], hour);
  const size_t e = picture.find('e');
  if (e != std::string_view::npos) {
    const char c = AsciiUpper(text[e]);
    if (c != 'M' && c != ' ') hourValid = false;
  }
  if (!hourValid || hour < 0 || hour > 23) return kNoTime;
  if (*minutes > 60 || *seconds > 60) return kNoTime;
  return MakeSeconds(hour, *minutes, *seconds);
}

}  // namespace util
