#include "updater/folder_preparation.h"

#include "common/text_rules.h"
#include "os/os.h"

// One attribute read answers both questions.
LocalFile LookAtLocalFile(OsInterface& os, const std::string& path) {
  return LocalFileOf(os.GetAttributes(path));
}

LocalFile LocalFileOf(uint32_t attributes) {
  if (attributes == kInvalidAttributes) return LocalFile::kMissing;
  if (attributes & kAttrDirectory) return LocalFile::kFolder;
  return (attributes & kAttrReadOnly) ? LocalFile::kReadOnly : LocalFile::kWritable;
}

namespace {

// Flips only the read-only bit: hidden, system and the rest stay as found.
// A link is passed over: what it points to may lie outside the folder, and
// Windows sets the attributes of a link's target.
void ClearReadOnly(OsInterface& os, const std::string& path) {
  const uint32_t attributes = os.GetAttributes(path);
  if (attributes == kInvalidAttributes || !(attributes & kAttrReadOnly)) return;
  if (attributes & kAttrReparsePoint) return;
  os.SetAttributes(path, attributes & ~kAttrReadOnly);
}

}  // namespace

void PrepareProgramFolder(LaunchContext& context) {
  OsInterface& os = *context.os;
  ClearReadOnly(os, context.ProgramFolder + context.TargetName);
  for (const DirEntry& entry : os.ListFolder(context.ProgramFolder)) {
    if (entry.size == 0) continue;  // directories and empty files
    if (UpperExtension(entry.name) == ".INI") continue;
    // The listing's bits spare a second look at files already writable,
    // which in a big folder are nearly all of them.
    if (!(entry.attributes & kAttrReadOnly)) continue;
    ClearReadOnly(os, context.ProgramFolder + entry.name);
  }
}
