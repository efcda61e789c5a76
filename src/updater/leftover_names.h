// The names of what a start leaves in the program folder while it updates
// it, and a start killed meanwhile leaves behind: the copies in progress and
// the launcher moved aside. Each is an ini name, so that no walk copies it
// or changes it, and one no suite file can have.
#ifndef PYREL_UPDATER_LEFTOVER_NAMES_H_
#define PYREL_UPDATER_LEFTOVER_NAMES_H_

#include <string>

// Name of the file a copy is written to before it replaces its destination.
// Each copy of one run has its own |number|.
std::string CopyInProgressName(unsigned process_id, unsigned number);
bool IsCopyInProgressName(const std::string& name);

// Name a running launcher's file is moved to where the system cannot replace
// it in one step. It carries the launcher's name, so that the name can be
// given back should the new copy never take it.
std::string LauncherAsideName(unsigned process_id, const std::string& launcher_name);
bool IsLauncherAsideName(const std::string& name);
// The launcher's name |aside_name| carries; empty when it carries none.
std::string AsideLauncherName(const std::string& aside_name);

#endif  // PYREL_UPDATER_LEFTOVER_NAMES_H_
