// Brings the program folder up to date from the new-version folder.
#ifndef PYREL_UPDATER_NEW_VERSION_COPY_H_
#define PYREL_UPDATER_NEW_VERSION_COPY_H_

#include <string>

#include "launcher/launch_context.h"

// Name of the file a copy is written to before it replaces its destination:
// an ini name, so that no walk copies it or changes it, and one no suite file
// can have. Each copy of one run has its own |number|.
std::string CopyInProgressName(unsigned process_id, unsigned number);
bool IsCopyInProgressName(const std::string& name);

// Name a running launcher's file is moved to where the system cannot replace
// it in one step: an ini name too, for the same reasons. It carries the
// launcher's name, so that the name can be given back should the new copy
// never take it.
std::string LauncherAsideName(unsigned process_id, const std::string& launcher_name);
bool IsLauncherAsideName(const std::string& name);

// True when |name| in ProgramFolder names the running launcher's own file,
// compared as the system compares names.
bool IsLauncherFile(const LaunchContext& context, const std::string& name);

// Removes what copies of a run that was killed left in ProgramFolder, and
// launchers moved aside once nothing runs them; nothing a running launcher
// is still writing. A launcher moved aside whose name no file holds is first
// put back under it.
void RemoveInterruptedCopies(LaunchContext& context);

// Copies each non-empty file at the top of NewVerPath, ini files and archives
// aside, that is missing from ProgramFolder or whose sameness the file
// versions do not show, unless the local file is read-only, or the copy
// cannot land (a folder of its name, a file the system says is in use).
// The running launcher's own file is replaced too, to serve from the next
// start. Never deletes and never changes NewVerPath.
void CopyNewVersions(LaunchContext& context);

#endif  // PYREL_UPDATER_NEW_VERSION_COPY_H_
