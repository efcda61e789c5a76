#include <windows.h>

#include "os/system_log.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

WORD EventType(EventSeverity severity) {
  switch (severity) {
    case EventSeverity::kError:
      return EVENTLOG_ERROR_TYPE;
    case EventSeverity::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case EventSeverity::kInformation:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

// An unregistered source still writes to the Application log: Event Viewer
// then shows the strings without the message table's sentence.
void RealSystemLog::Write(EventSeverity severity, uint32_t id,
                          const std::vector<std::string>& strings) {
  HANDLE source = RegisterEventSourceW(nullptr, Wide(kSystemLogSource).c_str());
  if (source == nullptr) return;
  std::vector<std::wstring> wide;
  std::vector<LPCWSTR> pointers;
  wide.reserve(strings.size());
  for (const std::string& text : strings) pointers.push_back(wide.emplace_back(Wide(text)).c_str());
  ReportEventW(source, EventType(severity), 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
               pointers.data(), nullptr);
  DeregisterEventSource(source);
}
