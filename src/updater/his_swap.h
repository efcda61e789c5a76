// Puts a program's HIS build in the place of its ordinary build when
// "HIS.config" asks for it.
#ifndef PYREL_UPDATER_HIS_SWAP_H_
#define PYREL_UPDATER_HIS_SWAP_H_

#include <string>

#include "launcher/launch_context.h"

// TargetName less its last four characters (".exe"), + "-HIS.exe".
std::string HisBuildNameFor(const std::string& target_name);

// True when ProgramFolder + "HIS.config" exists and its HIS_CODES in section
// "HIS" reads as exactly 1.
bool IsHisEnabled(LaunchContext& context);

// Replaces the target with its HIS build in one step, so that the folder
// always holds one whole program: when the replacement cannot be made both
// files stay as they were.
void SwapInHisBuild(LaunchContext& context);

#endif  // PYREL_UPDATER_HIS_SWAP_H_
