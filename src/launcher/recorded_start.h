// The launcher's run as the installed program makes it: the sequence,
// then, once the program has been started, the entry in the start log and
// the status file.
#ifndef PYREL_LAUNCHER_RECORDED_START_H_
#define PYREL_LAUNCHER_RECORDED_START_H_

class FolderLocks;
struct OsInterface;
class ShareRequests;

// |share|, when given, is |os| itself, keeping the new-version folder's
// requests under their deadline; |locks|, when given, let one start of a
// program folder update it at a time.
void RunRecordedLauncher(OsInterface& os, ShareRequests* share = nullptr,
                         FolderLocks* locks = nullptr);

#endif  // PYREL_LAUNCHER_RECORDED_START_H_
