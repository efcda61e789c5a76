#include "launcher/start_log.h"

#include "os/system.h"

void AppendToStartLog(const System& os, const std::string& entry) {
  const std::string folder = os.workstation->CacheFolder();
  if (folder.empty()) return;
  const std::string log = folder + kStartLogName;
  DirEntry current;
  // Two launchers may both find the log full; the second's move finds it
  // new and small, or gone, and an entry or two of the old log is lost.
  if (os.files->DescribeFile(log, &current) && current.size + entry.size() > kStartLogLimit)
    os.files->MoveReplacing(log, folder + kOldStartLogName);
  os.files->AppendToFile(log, entry);
}
