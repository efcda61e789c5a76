// Local time as the start log and the status files write it:
// "2026-12-17 08:02:13.412 +0200", readable by a person and sortable by a
// program, with the offset that makes it one moment everywhere.
#ifndef PYREL_COMMON_LOCAL_TIME_H_
#define PYREL_COMMON_LOCAL_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "os/workstation.h"

// Milliseconds shown, the rest of the microseconds dropped.
std::string FormatLocalTime(const LocalTime& time);

// The same clock |microseconds| later, with the same offset.
LocalTime LocalTimeAfter(const LocalTime& time, int64_t microseconds);

// Seconds since 1970-01-01 00:00 UTC of text written by FormatLocalTime;
// false for anything else, a date that does not exist included.
bool ParseLocalTime(std::string_view text, int64_t* unix_seconds);

// File-time ticks (os.h) as seconds since 1970-01-01 00:00 UTC.
int64_t UnixSecondsOfFileTime(int64_t ticks);

#endif  // PYREL_COMMON_LOCAL_TIME_H_
