// The workstation itself, chosen by the build: workstation_win32.cc or
// workstation_posix.cc.
#ifndef PYREL_OS_REAL_WORKSTATION_H_
#define PYREL_OS_REAL_WORKSTATION_H_

#include <cstdint>
#include <string>

#include "os/workstation.h"

struct RealWorkstation : Workstation {
  unsigned ProcessId() override;
  std::string CacheFolder() override;
  std::string MachineName() override;
  std::string UserName() override;
  LocalTime CurrentLocalTime() override;
  int64_t SteadyMicroseconds() override;
  int64_t CurrentFileTime() override;
};

#endif  // PYREL_OS_REAL_WORKSTATION_H_
