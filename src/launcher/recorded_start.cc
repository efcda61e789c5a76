#include "launcher/recorded_start.h"

#include <optional>

#include "launcher/launch_sequence.h"
#include "launcher/start_journal.h"
#include "launcher/start_log.h"
#include "launcher/status_folder.h"

void RunRecordedLauncher(const System& os, ShareRequests* share) {
  // Nothing of the records may keep the program from starting.
  std::optional<StartJournal> journal;
  try {
    journal.emplace(*os.workstation);
  } catch (...) {
    RunLauncher(os, SilentReport(), share);
    return;
  }
  RunLauncher(os, *journal, share);
  try {
    journal->Close();
    AppendToStartLog(os, journal->LogEntry());
    WriteStatusFile(*os.files, journal->ReachedNewVersionFolder(), journal->Status());
  } catch (...) {
  }
}
