// Process entry. The command line is never read: the launcher starts its
// program the same way whatever it was given.
#include "launcher/launch_sequence.h"
#include "launcher/recorded_start.h"
#include "os/progress_window.h"
#include "os/system.h"
#include "os/system_log.h"
#include "updater/share_requests.h"

#ifdef _WIN32
#include <windows.h>

#endif

// The system layer is never destroyed: a worker a silent share still holds
// may return into it until the process ends. Held by static pointers, it
// stays reachable to the end, and no leak checker counts it. True when a
// worker the share holds is still running.
static bool Run() {
  static const System os{new RealFileSystem,    new RealDesktop,
                         new RealWorkstation,   nullptr,
                         new SystemFolderLocks, new SystemSharedRecords};
  ShareRequests share(*os.files);
  System through_share = os;
  through_share.files = &share;
  const std::unique_ptr<ProgressWindow> window = MakeProgressWindow(kApplicationTitle);
  through_share.progress = window.get();
  RealSystemLog log;
  RunRecordedLauncher(through_share, log, &share);
  return !share.EndWorkers();
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // ExitProcess runs the DLLs' detach code, which may wait for a lock the
  // held worker keeps; TerminateProcess runs none, and everything the start
  // writes is written by now.
  if (Run()) TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
#else
int main() {
  Run();
  return 0;
}
#endif
