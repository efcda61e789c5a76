// The program configuration file beside the suite program.
#ifndef PYREL_LAUNCHER_PROGRAM_CONFIG_H_
#define PYREL_LAUNCHER_PROGRAM_CONFIG_H_

#include <string>

#include "launcher/launch_context.h"

// TargetName with its extension (from the last '.') replaced by ".ini".
std::string ConfigNameFor(const std::string& target_name);

// Sets DownloadNewVer and NewVerPath from section "NewVersions" of
// ProgramFolder + ConfigName.
void ReadProgramConfig(LaunchContext& context);

#endif  // PYREL_LAUNCHER_PROGRAM_CONFIG_H_
