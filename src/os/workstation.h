// The workstation's own things: the user's cache folder, the names of the
// computer, the user and the process, and the clocks.
#ifndef PYREL_OS_WORKSTATION_H_
#define PYREL_OS_WORKSTATION_H_

#include <cstdint>
#include <string>

#include "os/file_time.h"

// A moment on the local clock, with how far that clock is ahead of UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int utc_offset_minutes = 0;
};

struct Workstation {
  virtual ~Workstation() = default;

  // The running process's number.
  virtual unsigned ProcessId() = 0;

  // The launcher's folder in the user's local cache, ending in a separator
  // (%LOCALAPPDATA%, else $XDG_CACHE_HOME or ~/.cache); empty when the user
  // has none. It need not exist yet.
  virtual std::string CacheFolder() = 0;
  // The computer's name and the user's, UTF-8; empty when the system gives none.
  virtual std::string MachineName() = 0;
  virtual std::string UserName() = 0;
  virtual LocalTime CurrentLocalTime() = 0;
  // A clock that only moves forward, for how long steps take.
  virtual int64_t SteadyMicroseconds() = 0;
  // The system clock in file-time ticks.
  virtual int64_t CurrentFileTime() = 0;
};

// The workstation itself, chosen by the build: workstation_win32.cc or
// workstation_posix.cc.
struct RealWorkstation : Workstation {
  unsigned ProcessId() override;
  std::string CacheFolder() override;
  std::string MachineName() override;
  std::string UserName() override;
  LocalTime CurrentLocalTime() override;
  int64_t SteadyMicroseconds() override;
  int64_t CurrentFileTime() override;
};

#endif  // PYREL_OS_WORKSTATION_H_
