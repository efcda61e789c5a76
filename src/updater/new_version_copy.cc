#include "updater/new_version_copy.h"

#include "common/text_rules.h"
#include "os/os.h"
#include "updater/version_string.h"

namespace {

constexpr char kCopyPrefix[] = "~Pyrel-Loader-copy-";
constexpr char kCopySuffix[] = ".ini";

bool IsExcludedExtension(const std::string& name) {
  const std::string extension = UpperExtension(name);
  return extension == ".INI" || extension == ".ZIP" || extension == ".RAR" || extension == ".7Z";
}

// Copy unless both copies carry the same file version.
bool NeedsCopy(LaunchContext& context, const std::string& name) {
  OsInterface& os = *context.os;
  const std::string local = context.ProgramFolder + name;
  if (!os.FileExists(local)) return true;
  const std::string source_version = GetFileVersionString(os, context.NewVerPath + name);
  if (source_version.empty()) return true;
  const std::string local_version = GetFileVersionString(os, local);
  if (local_version.empty()) return true;
  return source_version != local_version;
}

// The destination is only ever replaced whole: a copy cut halfway leaves it
// exactly as it was.
void CopyReplacing(LaunchContext& context, const std::string& name) {
  OsInterface& os = *context.os;
  const std::string partial = context.ProgramFolder + CopyInProgressName(os.ProcessId());
  if (!os.CopyToNewFile(context.NewVerPath + name, partial)) return;
  if (!os.MoveReplacing(partial, context.ProgramFolder + name)) os.RemoveFile(partial);
}

}  // namespace

std::string CopyInProgressName(unsigned process_id) {
  return kCopyPrefix + std::to_string(process_id) + kCopySuffix;
}

bool IsCopyInProgressName(const std::string& name) {
  const std::string_view prefix = kCopyPrefix;
  const std::string_view suffix = kCopySuffix;
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view id(name.data() + prefix.size(),
                            name.size() - prefix.size() - suffix.size());
  return id.find_first_not_of("0123456789") == std::string_view::npos;
}

void RemoveInterruptedCopies(LaunchContext& context) {
  for (const DirEntry& entry : context.os->ListFolder(context.ProgramFolder)) {
    if (entry.attributes & kAttrDirectory) continue;
    if (IsCopyInProgressName(entry.name))
      context.os->RemoveFile(context.ProgramFolder + entry.name);
  }
}

void CopyNewVersions(LaunchContext& context) {
  for (const DirEntry& entry : context.os->ListFolder(context.NewVerPath)) {
    if (entry.attributes & kAttrDirectory) continue;
    if (entry.size == 0) continue;
    if (IsExcludedExtension(entry.name)) continue;
    if (NeedsCopy(context, entry.name)) CopyReplacing(context, entry.name);
  }
}
