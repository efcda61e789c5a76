#include "launcher/recorded_start.h"

#include <optional>

#include "launcher/launch_sequence.h"
#include "launcher/start_journal.h"
#include "launcher/start_log.h"
#include "launcher/status_folder.h"

void RunRecordedLauncher(OsInterface& os, ShareRequests* share, FolderLocks* locks) {
  // Nothing of the records may keep the program from starting.
  std::optional<StartJournal> journal;
  try {
    journal.emplace(os);
  } catch (...) {
    RunLauncher(os, SilentReport(), share, locks);
    return;
  }
  RunLauncher(os, *journal, share, locks);
  try {
    journal->Close();
    AppendToStartLog(os, journal->LogEntry());
    WriteStatusFile(os, journal->ReachedNewVersionFolder(), journal->Status());
  } catch (...) {
  }
}
