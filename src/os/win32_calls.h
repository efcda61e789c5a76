// What more than one room of the Windows system layer calls.
#ifndef PYREL_OS_WIN32_CALLS_H_
#define PYREL_OS_WIN32_CALLS_H_

#include <windows.h>

#include <cstdint>
#include <string>

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The claim on a copy in progress: one byte locked far past any end of file,
// so that it keeps no reader from the content. Byte-range locks die with
// their process, unlike the process id in the name, which is reused.
bool LockClaim(HANDLE file, DWORD flags);
// |path| opened for reading, shared with every other opener.
HANDLE OpenShared(const std::string& path);
// Closes |file|, opened by OpenShared: a close is a call the share answers.
void CloseAnswered(HANDLE file);

// |text| of |code_page| as UTF-16.
std::wstring Widen(const std::string& text, UINT code_page);
// A FILETIME as file-time ticks.
int64_t Ticks(const FILETIME& time);
// The system clock in file-time ticks.
int64_t FileTimeNow();
// UTF-16 |text| of |length| as UTF-8.
std::string FromWide(const wchar_t* text, size_t length);

#endif  // PYREL_OS_WIN32_CALLS_H_
