#include "updater/his_swap.h"

#include "common/ini_values.h"
#include "os/os.h"

std::string HisBuildNameFor(const std::string& target_name) {
  return target_name.substr(0, target_name.size() < 4 ? 0 : target_name.size() - 4) + "-HIS.exe";
}

bool IsHisEnabled(LaunchContext& context) {
  const std::string path = context.ProgramFolder + "HIS.config";
  if (!context.os->FileExists(path)) return false;
  return ReadIniWholeNumber(*context.os, path, "HIS", "HIS_CODES", 0) == 1;
}

void SwapInHisBuild(LaunchContext& context) {
  OsInterface& os = *context.os;
  context.HisBuildName = HisBuildNameFor(context.TargetName);
  const std::string his_build = context.ProgramFolder + context.HisBuildName;
  const std::string target = context.ProgramFolder + context.TargetName;
  if (!os.FileExists(his_build)) return;
  // The swap goes ahead only where the target could be deleted: present and
  // writable. A target in use is refused by the replacement itself.
  if (!os.FileExists(target)) return;
  const uint32_t attributes = os.GetAttributes(target);
  if (attributes == kInvalidAttributes || (attributes & kAttrReadOnly)) return;
  os.MoveReplacing(his_build, target);
}
