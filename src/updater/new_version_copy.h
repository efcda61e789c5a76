// Brings the program folder up to date from the new-version folder.
#ifndef PYREL_UPDATER_NEW_VERSION_COPY_H_
#define PYREL_UPDATER_NEW_VERSION_COPY_H_

#include <string>

#include "launcher/launch_context.h"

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
