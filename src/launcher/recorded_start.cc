#include "launcher/recorded_start.h"

#include <optional>

#include "common/both_reports.h"
#include "launcher/launch_sequence.h"
#include "launcher/progress_show.h"
#include "launcher/start_event.h"
#include "launcher/start_journal.h"
#include "launcher/start_log.h"
#include "launcher/status_folder.h"

namespace {

// The sequence, with the progress window where there is one; how long the
// window was up.
int64_t RunShowing(const System& os, RunReport& report, ShareRequests* share,
                   std::chrono::milliseconds second) {
  if (!os.progress) {
    RunLauncher(os, report, share);
    return 0;
  }
  ProgressShow show(*os.progress, second);
  BothReports both(show, report);
  RunLauncher(os, both, share);
  return show.Shown().count();
}

}  // namespace

void RunRecordedLauncher(const System& os, SystemLog& log, ShareRequests* share,
                         std::chrono::milliseconds second) {
  // Nothing of the records may keep the program from starting.
  std::optional<StartJournal> journal;
  try {
    journal.emplace(*os.workstation);
  } catch (...) {
    RunShowing(os, SilentReport(), share, second);
    return;
  }
  const int64_t shown = RunShowing(os, *journal, share, second);
  // Each apart, so that one that fails keeps none of the others back; the
  // event before the status file, which may wait for a slow share.
  try {
    journal->WindowShown(shown);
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
