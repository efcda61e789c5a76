// The parts of the operating system a run reaches, one interface each, as
// the run is given them: a layer may stand in for any part alone.
#ifndef PYREL_OS_SYSTEM_H_
#define PYREL_OS_SYSTEM_H_

#include "os/desktop.h"
#include "os/file_system.h"
#include "os/folder_lock.h"
#include "os/progress_window.h"
#include "os/shared_records.h"
#include "os/workstation.h"

struct System {
  FileSystem* files = nullptr;
  Desktop* desktop = nullptr;
  Workstation* workstation = nullptr;
  // The desktop's window for a start that takes long; none in a run that
  // shows none.
  ProgressWindow* progress = nullptr;
  // None where a run updates whatever other starts of its folder do, and
  // knows only what the user's own starts did.
  FolderLocks* folder_locks = nullptr;
  SharedRecords* shared_records = nullptr;
};

#endif  // PYREL_OS_SYSTEM_H_
