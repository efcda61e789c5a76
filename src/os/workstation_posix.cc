// The workstation on POSIX systems.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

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

namespace {

// The account's name as the password database gives it (local files or a
// directory, as the system's name service is set up), the way Windows
// names the account: not the environment's word for it. Empty when the
// database has no entry for |uid|, or cannot be reached: the statically
// linked launcher reaches it through the system's own name-service
// libraries, which must be of the C library it was linked with. It asks
// after the program has been started, for the log alone.
std::string PasswordDatabaseName(uid_t uid) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? hint : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found ? found->pw_name : "";
}

}  // namespace

// The number stands in only for a user the database does not know.
std::string RealWorkstation::UserName() {
  const uid_t uid = geteuid();
  const std::string name = PasswordDatabaseName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name;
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
