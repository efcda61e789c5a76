// The launcher's run from start to exit.
#ifndef PYREL_LAUNCHER_LAUNCH_SEQUENCE_H_
#define PYREL_LAUNCHER_LAUNCH_SEQUENCE_H_

#include "launcher/launch_context.h"
#include "os/system.h"

// Title of the application window and of its message boxes.
extern const char kApplicationTitle[];

// The two messages, Windows-1251 text.
// "A file needed to start the program is missing!"
extern const char kMessageMissingProgram[];
// "The configuration file is missing!"
extern const char kMessageMissingConfig[];

// One pass: pick the suite program, bring its folder up to date as its
// configuration asks and start it. The process then ends with exit code 0
// whatever happened.
void RunLauncher(const System& os);
// The same pass, telling |report| what it decides and why. With |share|,
// which |os| reaches the files through, a new-version folder that stops
// answering stops the update instead of holding the start.
void RunLauncher(const System& os, RunReport& report, ShareRequests* share = nullptr);

// Hands ProgramFolder + TargetName to the shell, not waiting for it.
void LaunchTarget(LaunchContext& context);

#endif  // PYREL_LAUNCHER_LAUNCH_SEQUENCE_H_
