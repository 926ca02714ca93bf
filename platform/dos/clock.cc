// The clock: DOS date and time of day in local time, the BIOS tick counter
// derived from the local time of day, and waits on the monotonic clock so
// that they end even when the time of day jumps or passes midnight.
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

std::function<uint32_t()>& TickSource() {
  static auto* source = new std::function<uint32_t()>;  // outlives the exit chain
  return *source;
}

struct LocalNow {
  struct tm tm;
  long micros;
};

// Long runs stamp every record they store with the date and time: the
// broken-down local time is worked out once per second.
LocalNow Now() {
  static time_t lastSecond = -1;
  static struct tm lastTm {};
  LocalNow n{};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != lastSecond) {
    localtime_r(&ts.tv_sec, &lastTm);
    lastSecond = ts.tv_sec;
  }
  n.tm = lastTm;
  n.micros = ts.tv_nsec / 1000;
  return n;
}

Date DateOf(const LocalNow& n) {
  Date d;
  d.year = static_cast<uint16_t>(n.tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(n.tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(n.tm.tm_mday);
  d.dayOfWeek = static_cast<uint8_t>(n.tm.tm_wday);
  return d;
}

Time TimeOf(const LocalNow& n) {
  Time t;
  t.hour = static_cast<uint8_t>(n.tm.tm_hour);
  t.minute = static_cast<uint8_t>(n.tm.tm_min);
  t.second = static_cast<uint8_t>(n.tm.tm_sec > 59 ? 59 : n.tm.tm_sec);
  t.hundredths = static_cast<uint8_t>(n.micros / 10000);
  return t;
}

}  // namespace

Date GetDate() {
  return DateOf(Now());
}

Time GetTime() {
  return TimeOf(Now());
}

void GetDateTime(Date& date, Time& time) {
  const LocalNow n = Now();
  date = DateOf(n);
  time = TimeOf(n);
}

uint16_t PackDosDate(const Date& d) {
  int year = d.year < 1980 ? 0 : d.year - 1980;
  if (year > 127) year = 127;
  return static_cast<uint16_t>(year << 9 | (d.month & 15) << 5 | (d.day & 31));
}

uint16_t PackDosTime(const Time& t) {
  return static_cast<uint16_t>((t.hour & 31) << 11 | (t.minute & 63) << 5 | (t.second / 2 & 31));
}

uint32_t TickCount() {
  if (auto& source = TickSource()) return source() % kTicksPerDay;
  LocalNow n = Now();
  int64_t micros = (static_cast<int64_t>(n.tm.tm_hour) * 3600 + n.tm.tm_min * 60 +
                    (n.tm.tm_sec > 59 ? 59 : n.tm.tm_sec)) *
                       1000000 +
                   n.micros;
  int64_t ticks = micros * kTicksPerDay / (int64_t{86400} * 1000000);
  if (ticks >= kTicksPerDay) ticks = kTicksPerDay - 1;
  return static_cast<uint32_t>(ticks);
}

void WaitMilliseconds(int32_t ms) {
  if (ms <= 0) return;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void SetClockForTests(std::function<uint32_t()> ticks) {
  TickSource() = std::move(ticks);
}

// ---- Country case map -------------------------------------------------------------

uint8_t CountryUpper(uint8_t c) {
  static constexpr uint8_t kMap[0x26] = {0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45,
                                         0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F,
                                         0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D,
                                         0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};
  if (c >= 0x80 && c <= 0xA5) return kMap[c - 0x80];
  return c;
}

}  // namespace platform::dos
