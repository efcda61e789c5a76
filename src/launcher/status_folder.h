// The status folder: switched on by the administrator creating the folder
// Pyrel-Status in the new-version folder, where each start then leaves
// one status file for its workstation and program folder.
#ifndef PYREL_LAUNCHER_STATUS_FOLDER_H_
#define PYREL_LAUNCHER_STATUS_FOLDER_H_

#include <string>

#include "common/status_file.h"

struct FileSystem;

// Replaces this workstation's status file when |new_version_folder| (ending
// in a separator; empty for none) holds the status folder. Writes nothing
// else there, and makes no folder; a failure is passed over.
void WriteStatusFile(FileSystem& os, const std::string& new_version_folder,
                     const StartStatus& status);

#endif  // PYREL_LAUNCHER_STATUS_FOLDER_H_
