// The workstation on POSIX systems.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "os/posix_calls.h"
#include "os/workstation.h"

unsigned RealWorkstation::ProcessId() {
  return static_cast<unsigned>(getpid());
}

std::string RealWorkstation::CacheFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/Pyrel-Loader/";
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/Pyrel-Loader/";
  return "";
}

int64_t RealWorkstation::CurrentFileTime() {
  return FileTimeNow();
}

std::string RealWorkstation::MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Without the user database, which a statically linked program cannot
// reach: the login's name as the session gives it, else the user's number.
std::string RealWorkstation::UserName() {
  for (const char* variable : {"USER", "LOGNAME"}) {
    const char* name = getenv(variable);
    if (name && name[0]) return name;
  }
  return "uid " + std::to_string(geteuid());
}

LocalTime RealWorkstation::CurrentLocalTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local = {};
  localtime_r(&now.tv_sec, &local);
  LocalTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = std::min(local.tm_sec, 59);  // a leap second reads as the one before
  time.microsecond = static_cast<int>(now.tv_nsec / 1000);
  time.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return time;
}

int64_t RealWorkstation::SteadyMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
