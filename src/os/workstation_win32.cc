// The workstation on Windows.
#include <windows.h>

#include <vector>

#include "os/win32_calls.h"
#include "os/workstation.h"

unsigned RealWorkstation::ProcessId() {
  return GetCurrentProcessId();
}

std::string RealWorkstation::CacheFolder() {
  const DWORD size = GetEnvironmentVariableA("LOCALAPPDATA", nullptr, 0);
  if (size == 0) return "";
  std::vector<char> buffer(size);
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", buffer.data(), size);
  if (length == 0 || length >= size) return "";
  return std::string(buffer.data(), length) + "\\Pyrel-Loader\\";
}

int64_t RealWorkstation::CurrentFileTime() {
  return FileTimeNow();
}

std::string RealWorkstation::MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return "";
  return FromWide(name, length);
}

std::string RealWorkstation::UserName() {
  wchar_t name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return "";
  return FromWide(name, size - 1);  // the size counts the terminating null
}

// The offset is the one the system applies now, daylight saving included.
LocalTime RealWorkstation::CurrentLocalTime() {
  FILETIME utc;
  FILETIME local;
  SYSTEMTIME fields;
  GetSystemTimeAsFileTime(&utc);
  LocalTime time;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) return time;
  time.year = fields.wYear;
  time.month = fields.wMonth;
  time.day = fields.wDay;
  time.hour = fields.wHour;
  time.minute = fields.wMinute;
  time.second = fields.wSecond;
  time.microsecond = static_cast<int>(Ticks(local) % kFileTicksPerSecond / 10);
  time.utc_offset_minutes =
      static_cast<int>((Ticks(local) - Ticks(utc)) / (60 * kFileTicksPerSecond));
  return time;
}

int64_t RealWorkstation::SteadyMicroseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return count.QuadPart / frequency.QuadPart * 1'000'000 +
         count.QuadPart % frequency.QuadPart * 1'000'000 / frequency.QuadPart;
}
