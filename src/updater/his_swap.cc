#include "updater/his_swap.h"

#include "common/ini_values.h"
#include "os/file_system.h"
#include "updater/folder_preparation.h"

std::string HisBuildNameFor(const std::string& target_name) {
  return target_name.substr(0, target_name.size() < 4 ? 0 : target_name.size() - 4) + "-HIS.exe";
}

namespace {

// The swap goes ahead only where the target could be deleted: present and
// writable. A target in use is refused by the replacement itself.
HisOutcome SwapOutcome(FileSystem& os, const std::string& his_build, const std::string& target) {
  if (!os.FileExists(his_build)) return HisOutcome::kHisBuildMissing;
  switch (LookAtLocalFile(os, target)) {
    case LocalFile::kMissing:
    case LocalFile::kFolder:
      return HisOutcome::kTargetMissing;
    case LocalFile::kReadOnly:
      return HisOutcome::kTargetReadOnly;
    case LocalFile::kWritable:
      break;
  }
  return HisOutcome::kSwapped;
}

}  // namespace

bool IsHisEnabled(LaunchContext& context) {
  const std::string path = context.ProgramFolder + "HIS.config";
  HisOutcome refusal = HisOutcome::kNoHisConfig;
  if (context.os.files->FileExists(path)) {
    if (ReadIniWholeNumber(*context.os.files, path, "HIS", "HIS_CODES", 0) == 1) return true;
    refusal = HisOutcome::kSwitchOff;
  }
  context.report->HisDecided(context, refusal);
  return false;
}

void SwapInHisBuild(LaunchContext& context) {
  context.HisBuildName = HisBuildNameFor(context.TargetName);
  const std::string his_build = context.ProgramFolder + context.HisBuildName;
  const std::string target = context.ProgramFolder + context.TargetName;
  const HisOutcome outcome = SwapOutcome(*context.os.files, his_build, target);
  context.report->HisDecided(context, outcome);
  // The program starts next and may convert the user's data on its first
  // run: a power cut must not give the build it ran on back to the old one.
  if (outcome == HisOutcome::kSwapped && context.os.files->MoveReplacing(his_build, target))
    context.os.files->SyncFolder(context.ProgramFolder);
}
