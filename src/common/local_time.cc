/*
 * Converts between calendar fields, the log's fixed-width text and seconds since 1970. Dates pass
 * through a day count, DaysFromCivil one way and CivilFromDays back, so that adding time or
 * applying an offset is plain integer arithmetic. LocalTimeAfter needs both directions;
 * ParseLocalTime needs only the first, once the fields are known to be in range.
 */
#include "common/local_time.h"

#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end: 2024-02-29 belongs to year
  // 2023 here.
  year -= month <= 2;
  // Division truncates toward zero, so a negative year is lowered first to round down: year -1
  // gives era -1 and year_of_era 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March is month 0. For December 17 the month is 9, (153 * 9 + 2) / 5 is 275, and the day of the
  // year is 291.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 2026-12-17: 5 * 146097 + 9787 - 719468 = 20804 days.
  return era * 146'097 + day_of_era - 719'468;
}

void CivilFromDays(int64_t days, LocalTime* time) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t day_of_era = days - era * 146'097;
  // Leap days are taken out before dividing by 365. Day 1460, a leap day, becomes 1459 and stays
  // in year 3; undivided by this step it would fall into year 4.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  time->day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  time->month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February go back to the calendar year that DaysFromCivil took them from.
  time->year = static_cast<int>(year_of_era + era * 400 + (time->month <= 2));
}

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12, as it indexes the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// |count| decimal digits at |at|, advancing it; false unless all are digits.
bool Digits(std::string_view text, size_t* at, size_t count, int* value) {
  // Checked before the loop so that it cannot read past the end.
  if (*at + count > text.size()) return false;
  *value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  *at += count;
  return true;
}

bool Literal(std::string_view text, size_t* at, char expected) {
  if (*at >= text.size() || text[*at] != expected) return false;
  ++*at;
  return true;
}

}  // namespace

std::string FormatLocalTime(const LocalTime& time) {
  // The sign is split off because -30 / 60 is 0 and would lose it; -30 minutes is written as
  // -0030.
  const int offset =
      time.utc_offset_minutes < 0 ? -time.utc_offset_minutes : time.utc_offset_minutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02d%02d", time.year,
                time.month, time.day, time.hour, time.minute, time.second, time.microsecond / 1000,
                time.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

LocalTime LocalTimeAfter(const LocalTime& time, int64_t microseconds) {
  const int64_t start = (DaysFromCivil(time.year, time.month, time.day) * kSecondsPerDay +
                         time.hour * 3600 + time.minute * 60 + time.second) *
                            1'000'000 +
                        time.microsecond;
  const int64_t moment = start + microseconds;
  int64_t seconds = moment / 1'000'000;
  int64_t micro = moment % 1'000'000;
  // The remainder takes the sign of the dividend, so moments before 1970 need a borrow here and
  // again for the day. One microsecond before 1970-01-01 00:00 becomes 1969-12-31 23:59:59.999999.
  if (micro < 0) {
    micro += 1'000'000;
    --seconds;
  }
  int64_t days = seconds / kSecondsPerDay;
  int64_t of_day = seconds % kSecondsPerDay;
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  // Starting from a copy carries the offset over unchanged.
  LocalTime later = time;
  CivilFromDays(days, &later);
  later.hour = static_cast<int>(of_day / 3600);
  later.minute = static_cast<int>(of_day / 60 % 60);
  later.second = static_cast<int>(of_day % 60);
  later.microsecond = static_cast<int>(micro);
  return later;
}

bool ParseLocalTime(std::string_view text, int64_t* unix_seconds) {
  LocalTime time;
  int millisecond = 0;
  int offset_hours = 0;
  int offset_minutes = 0;
  size_t at = 0;
  // The first mismatch ends the chain, and its last test makes sure that a sign character is there
  // to read below.
  if (!Digits(text, &at, 4, &time.year) || !Literal(text, &at, '-') ||
      !Digits(text, &at, 2, &time.month) || !Literal(text, &at, '-') ||
      !Digits(text, &at, 2, &time.day) || !Literal(text, &at, ' ') ||
      !Digits(text, &at, 2, &time.hour) || !Literal(text, &at, ':') ||
      !Digits(text, &at, 2, &time.minute) || !Literal(text, &at, ':') ||
      !Digits(text, &at, 2, &time.second) || !Literal(text, &at, '.') ||
      !Digits(text, &at, 3, &millisecond) || !Literal(text, &at, ' ') || at >= text.size())
    return false;
  const char sign = text[at++];
  if ((sign != '+' && sign != '-') || !Digits(text, &at, 2, &offset_hours) ||
      !Digits(text, &at, 2, &offset_minutes) || at != text.size())
    return false;
  // The month is tested before DaysInMonth uses it as an index.
  if (time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour > 23 || time.minute > 59 ||
      time.second > 59 || offset_hours > 23 || offset_minutes > 59)
    return false;
  // One sign covers hours and minutes. The offset is subtracted to reach UTC: 08:02:13 +0200 is
  // 06:02:13. The milliseconds are parsed but do not enter the result.
  const int offset = (sign == '-' ? -1 : 1) * (offset_hours * 60 + offset_minutes);
  *unix_seconds = DaysFromCivil(time.year, time.month, time.day) * kSecondsPerDay +
                  time.hour * 3600 + time.minute * 60 + time.second - offset * 60;
  return true;
}

int64_t UnixSecondsOfFileTime(int64_t ticks) {
#ifdef _WIN32
  constexpr int64_t kSeconds1601To1970 = 11'644'473'600;
  return ticks / kFileTicksPerSecond - kSeconds1601To1970;
#else
  // Outside Windows the ticks already count from 1970, so only the unit changes.
  return ticks / kFileTicksPerSecond;
#endif
}
