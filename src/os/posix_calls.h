// What more than one room of the POSIX system layer calls.
#ifndef PYREL_OS_POSIX_CALLS_H_
#define PYREL_OS_POSIX_CALLS_H_

#include <sys/resource.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

// A time as file-time ticks.
int64_t Ticks(const struct timespec& time);
// The system clock in file-time ticks.
int64_t FileTimeNow();

// Writes all of |size| bytes, going on after a short write.
bool WriteAll(int fd, const char* data, size_t size);

// The limit of open files is raised for the copies a start holds; a program
// it starts gets back the one the process began with.
void KeepFirstFileLimit(const struct rlimit& limit);
void GiveBackFileLimit();

#endif  // PYREL_OS_POSIX_CALLS_H_
