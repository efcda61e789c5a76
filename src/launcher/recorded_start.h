// The launcher's run as the installed program makes it: the sequence,
// then, once the program has been started, the entry in the start log, the
// event in the system's log and the status file.
#ifndef PYREL_LAUNCHER_RECORDED_START_H_
#define PYREL_LAUNCHER_RECORDED_START_H_

#include <chrono>

#include "os/system.h"

struct SystemLog;
class ShareRequests;

// |share|, when given, is the files of |os|, keeping the new-version folder's
// requests under their deadline. The progress window of |os|, where it has
// one, shows a start that takes long; |second| is how long it waits before it
// does, a second but in tests.
void RunRecordedLauncher(const System& os, SystemLog& log, ShareRequests* share = nullptr,
                         std::chrono::milliseconds second = std::chrono::seconds(1));

#endif  // PYREL_LAUNCHER_RECORDED_START_H_
