#include "os/posix_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "os/content_digest.h"
#include "os/file_time.h"

int64_t Ticks(const struct timespec& time) {
  return int64_t{time.tv_sec} * kFileTicksPerSecond + time.tv_nsec;
}

int64_t FileTimeNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Ticks(now);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

namespace {

// The limit of open files the process began with, once it was raised.
std::optional<struct rlimit> first_file_limit;

}  // namespace

void KeepFirstFileLimit(const struct rlimit& limit) {
  if (!first_file_limit) first_file_limit = limit;
}

void GiveBackFileLimit() {
  if (first_file_limit) setrlimit(RLIMIT_NOFILE, &*first_file_limit);
}

std::string FileForEveryUser(const std::string& program_folder, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/Pyrel-Loader-%016llx",
                static_cast<unsigned long long>(DigestOf(program_folder)));
  return name + std::string(suffix);
}
