// The unit of the system's file times and of its clock.
#ifndef PYREL_OS_FILE_TIME_H_
#define PYREL_OS_FILE_TIME_H_

#include <cstdint>

// File times count these ticks: nanoseconds since 1970 on POSIX, the
// FILETIME's 100 nanoseconds since 1601 on Windows.
#ifdef _WIN32
constexpr int64_t kFileTicksPerSecond = 10'000'000;
#else
constexpr int64_t kFileTicksPerSecond = 1'000'000'000;
#endif

#endif  // PYREL_OS_FILE_TIME_H_
