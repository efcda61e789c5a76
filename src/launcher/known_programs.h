// The suite's programs and how the launcher picks the one it serves.
#ifndef PYREL_LAUNCHER_KNOWN_PROGRAMS_H_
#define PYREL_LAUNCHER_KNOWN_PROGRAMS_H_

#include <array>

#include "launcher/launch_context.h"

struct KnownProgram {
  const char* file_name;
  const char* folder_keyword;  // upper case
};

// In the order of the presence pass.
extern const std::array<KnownProgram, 10> KnownPrograms;

// Sets TargetName: first a program file present in ProgramFolder, else a
// keyword anywhere in ProgramFolder's upper-cased path. Empty when neither.
void ResolveTarget(LaunchContext& context);

#endif  // PYREL_LAUNCHER_KNOWN_PROGRAMS_H_
