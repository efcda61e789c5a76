#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "os/system_log.h"

namespace {

int Priority(EventSeverity severity) {
  switch (severity) {
    case EventSeverity::kError:
      return LOG_ERR;
    case EventSeverity::kWarning:
      return LOG_WARNING;
    case EventSeverity::kInformation:
      break;
  }
  return LOG_INFO;
}

// The form the C library's syslog() sends: "<PRI>TIMESTAMP IDENT[PID]: ".
std::string Header(EventSeverity severity) {
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%b %e %T ", &local);
  std::string header = "<";
  header += std::to_string(LOG_USER | Priority(severity));
  header += ">";
  header += stamp;
  header += kSystemLogSource;
  header += "[";
  header += std::to_string(getpid());
  header += "]: ";
  return header;
}

}  // namespace

// The datagram goes to the local syslog socket itself rather than through
// syslog(), which waits while the daemon's queue is full: a stalled journal
// must not keep the launcher from ending.
void RealSystemLog::Write(EventSeverity severity, uint32_t id,
                          const std::vector<std::string>& strings) {
  std::string message = Header(severity) + "event=" + std::to_string(id);
  for (const std::string& text : strings) message += " " + text;
  const int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  sendto(socket_fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(socket_fd);
}
