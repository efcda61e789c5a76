// Makes the program folder's files writable before anything replaces them.
#ifndef PYREL_UPDATER_FOLDER_PREPARATION_H_
#define PYREL_UPDATER_FOLDER_PREPARATION_H_

#include "launcher/launch_context.h"

// Clears the read-only flag of the target and of every non-empty file at the
// top of ProgramFolder except ini files, which stay exactly as they are.
void PrepareProgramFolder(LaunchContext& context);

#endif  // PYREL_UPDATER_FOLDER_PREPARATION_H_
