#include "launcher/recorded_start.h"

#include <optional>

#include "launcher/launch_sequence.h"
#include "launcher/start_event.h"
#include "launcher/start_journal.h"
#include "launcher/start_log.h"
#include "launcher/status_folder.h"

void RunRecordedLauncher(const System& os, SystemLog& log, ShareRequests* share) {
  // Nothing of the records may keep the program from starting.
  std::optional<StartJournal> journal;
  try {
    journal.emplace(*os.workstation);
  } catch (...) {
    RunLauncher(os, SilentReport(), share);
    return;
  }
  RunLauncher(os, *journal, share);
  // Each apart, so that one that fails keeps none of the others back; the
  // event before the status file, which may wait for a slow share.
  try {
    journal->Close();
    AppendToStartLog(os, journal->LogEntry());
  } catch (...) {
  }
  try {
    WriteStartEvent(log, journal->Facts());
  } catch (...) {
  }
  try {
    WriteStatusFile(*os.files, journal->ReachedNewVersionFolder(), journal->Status());
  } catch (...) {
  }
}
