// What more than one room of the Windows system layer calls.
#ifndef PYREL_OS_WIN32_CALLS_H_
#define PYREL_OS_WIN32_CALLS_H_

#include <windows.h>

#include <cstdint>
#include <string>

// |text| of |code_page| as UTF-16.
std::wstring Widen(const std::string& text, UINT code_page);
// A FILETIME as file-time ticks.
int64_t Ticks(const FILETIME& time);
// The system clock in file-time ticks.
int64_t FileTimeNow();
// UTF-16 |text| of |length| as UTF-8.
std::string FromWide(const wchar_t* text, size_t length);

#endif  // PYREL_OS_WIN32_CALLS_H_
