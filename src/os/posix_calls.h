// What more than one room of the POSIX system layer calls.
#ifndef PYREL_OS_POSIX_CALLS_H_
#define PYREL_OS_POSIX_CALLS_H_

#include <sys/resource.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A time as file-time ticks.
int64_t Ticks(const struct timespec& time);
// The system clock in file-time ticks.
int64_t FileTimeNow();

// Writes all of |size| bytes, going on after a short write.
bool WriteAll(int fd, const char* data, size_t size);

// A file of |program_folder|'s for every user of this machine, named after
// the folder's full path: /tmp/Pyrel-Loader-<hash><suffix>. Not $TMPDIR,
// which may be the user's own.
std::string FileForEveryUser(const std::string& program_folder, const char* suffix);

// The limit of open files is raised for the copies a start holds; a program
// it starts gets back the one the process began with.
void KeepFirstFileLimit(const struct rlimit& limit);
void GiveBackFileLimit();

#endif  // PYREL_OS_POSIX_CALLS_H_
