#include "launcher/program_config.h"

#include "common/ini_values.h"
#include "os/file_system.h"

std::string ConfigNameFor(const std::string& target_name) {
  // Without a '.', rfind gives npos and the whole name is kept.
  return target_name.substr(0, target_name.rfind('.')) + ".ini";
}

void ReadProgramConfig(LaunchContext& context) {
  const std::string path = context.ProgramFolder + context.ConfigName;
  context.DownloadNewVer =
      ReadIniWholeNumber(*context.os.files, path, "NewVersions", "DownloadNewVer", 0) != 0;
  context.NewVerPath = context.os.files->ReadIniString(path, "NewVersions", "NewVerPath", "");
}
