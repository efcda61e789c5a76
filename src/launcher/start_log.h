// The start log in the user's cache folder: one entry a start, appended
// whole, kept to about kStartLogLimit bytes in two files.
#ifndef PYREL_LAUNCHER_START_LOG_H_
#define PYREL_LAUNCHER_START_LOG_H_

#include <cstdint>
#include <string>

#include "os/system.h"

constexpr char kStartLogName[] = "Pyrel-Loader.log";
constexpr char kOldStartLogName[] = "Pyrel-Loader.log.old";
constexpr uint64_t kStartLogLimit = 1 << 20;

// Adds |entry| in one append. A log that the entry would take past the
// limit becomes the old log first, replacing the one before. Whatever
// fails is passed over: the log is for the administrator, never in the
// user's way.
void AppendToStartLog(const System& os, const std::string& entry);

#endif  // PYREL_LAUNCHER_START_LOG_H_
