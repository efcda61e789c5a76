// The system's own log, where the tools that watch many machines already
// read: the Application event log on Windows, syslog elsewhere. The real
// one is chosen by the build: system_log_win32.cc or system_log_posix.cc.
#ifndef PYREL_OS_SYSTEM_LOG_H_
#define PYREL_OS_SYSTEM_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

enum class EventSeverity { kInformation, kWarning, kError };

// The name the events are written under: the event source on Windows, the
// syslog ident elsewhere.
constexpr char kSystemLogSource[] = "Pyrel-Loader";

struct SystemLog {
  virtual ~SystemLog() = default;
  // Writes one event. |strings| are printable UTF-8; on Windows they are the
  // event's insertion strings, elsewhere one line, separated by blanks. An
  // event that cannot be written is passed over, and never waits for a log
  // that does not take it.
  virtual void Write(EventSeverity severity, uint32_t id,
                     const std::vector<std::string>& strings) = 0;
};

struct RealSystemLog : SystemLog {
  void Write(EventSeverity severity, uint32_t id, const std::vector<std::string>& strings) override;
};

#endif  // PYREL_OS_SYSTEM_LOG_H_
