#include "updater/folder_preparation.h"

#include "common/text_rules.h"
#include "os/file_system.h"

// One attribute read answers both questions.
LocalFile LookAtLocalFile(FileSystem& os, const std::string& path) {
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
void ClearReadOnly(FileSystem& os, const std::string& path) {
  const uint32_t attributes = os.GetAttributes(path);
  if (attributes == kInvalidAttributes || !(attributes & kAttrReadOnly)) return;
  if (attributes & kAttrReparsePoint) return;
  os.SetAttributes(path, attributes & ~kAttrReadOnly);
}

// The listing's bits stand for the attribute read: a file changed between
// the two would be changed by a second read as much. A link is passed over
// here too.
void ClearListedReadOnly(FileSystem& os, const std::string& path, DirEntry& entry) {
  if (!(entry.attributes & kAttrReadOnly) || (entry.attributes & kAttrReparsePoint)) return;
  if (os.SetAttributes(path, entry.attributes & ~kAttrReadOnly)) entry.attributes &= ~kAttrReadOnly;
}

}  // namespace

void PrepareProgramFolder(LaunchContext& context) {
  FileSystem& os = *context.os.files;
  ClearReadOnly(os, context.ProgramFolder + context.TargetName);
  // The one listing of the program folder a start makes: the later steps
  // take from it what they know of the files already there.
  context.ProgramListing.Take(os, context.ProgramFolder);
  for (DirEntry& entry : context.ProgramListing.entries()) {
    if (entry.size == 0) continue;  // directories and empty files
    const std::string name(context.ProgramListing.Name(entry));
    if (UpperExtension(name) == ".INI") continue;
    ClearListedReadOnly(os, context.ProgramFolder + name, entry);
  }
}
