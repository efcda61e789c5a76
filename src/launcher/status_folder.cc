#include "launcher/status_folder.h"

#include "os/file_system.h"

void WriteStatusFile(FileSystem& os, const std::string& new_version_folder,
                     const StartStatus& status) {
  if (new_version_folder.empty()) return;
  const std::string folder = new_version_folder + kStatusFolderName + kPathSeparator;
  if (!os.DirectoryExists(folder)) return;
  os.ReplaceSharedFile(folder + StatusFileName(status.machine, status.program, status.folder),
                       SerialiseStatus(status));
}
