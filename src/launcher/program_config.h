// The program configuration file beside the suite program, and the
// whole-number rule its switches are read by.
#ifndef PYREL_LAUNCHER_PROGRAM_CONFIG_H_
#define PYREL_LAUNCHER_PROGRAM_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/launch_context.h"

// TargetName with its extension (from the last '.') replaced by ".ini".
std::string ConfigNameFor(const std::string& target_name);

// Sets DownloadNewVer and NewVerPath from section "NewVersions" of
// ProgramFolder + ConfigName.
void ReadProgramConfig(LaunchContext& context);

// A whole number as the configuration files write it: decimal with an
// optional sign within the signed 32-bit range, or "$" / "0x" followed by at
// most eight hexadecimal digits taken as a 32-bit pattern; leading blanks
// allowed. Anything else, trailing characters included, gives
// |default_value|.
int32_t ParseWholeNumber(std::string_view text, int32_t default_value);

// The whole-number read of an INI file: the string read, then the rule above.
int32_t ReadIniWholeNumber(LaunchContext& context, const std::string& path,
                           const std::string& section, const std::string& key,
                           int32_t default_value);

#endif  // PYREL_LAUNCHER_PROGRAM_CONFIG_H_
