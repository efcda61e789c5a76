// Makes the program folder's files writable before anything replaces them.
#ifndef PYREL_UPDATER_FOLDER_PREPARATION_H_
#define PYREL_UPDATER_FOLDER_PREPARATION_H_

#include <cstdint>
#include <string>

#include "launcher/launch_context.h"

struct FileSystem;

// What a replacement finds at a path of the program folder after
// preparation: nothing, a folder, a file left read-only (an empty one, which
// preparation passes over), or a file it may replace.
enum class LocalFile { kMissing, kFolder, kReadOnly, kWritable };
LocalFile LookAtLocalFile(FileSystem& os, const std::string& path);
// The same answer from attributes already read.
LocalFile LocalFileOf(uint32_t attributes);

// Clears the read-only flag of the target and of every non-empty file at the
// top of ProgramFolder except ini files, which stay exactly as they are.
void PrepareProgramFolder(LaunchContext& context);

#endif  // PYREL_UPDATER_FOLDER_PREPARATION_H_
