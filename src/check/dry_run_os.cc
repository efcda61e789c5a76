#include "check/dry_run_os.h"

#include <utility>

namespace {

// The folder part of |path|, ending in a separator.
std::string FolderPart(const std::string& path) {
  const size_t end = path.find_last_of(kFolderEnds);
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

std::string NamePart(const std::string& path) {
  return path.substr(FolderPart(path).size());
}

}  // namespace

DryRunOs::DryRunOs(FileSystem& real, std::string executable_path)
    : ForwardingFileSystem(real), real_(real), executable_path_(std::move(executable_path)) {}

std::string DryRunOs::Key(const std::string& path) {
#ifdef _WIN32
  std::string key = real_.UpperCase(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
#else
  return path;
#endif
}

DryRunOs::View DryRunOs::ViewOf(const std::string& path) {
  auto found = planned_.find(Key(path));
  if (found != planned_.end()) return found->second;
  View view{path, real_.FileExists(path), path, kInvalidAttributes};
  if (view.exists) view.attributes = real_.GetAttributes(path);
  return view;
}

void DryRunOs::Plan(const View& view) {
  planned_[Key(view.path)] = view;
}

const FolderEntries& DryRunOs::RealListing(const std::string& folder) {
  auto found = listings_.find(folder);
  if (found != listings_.end()) return found->second;
  return listings_[folder] = real_.ListFolder(folder);
}

uint64_t DryRunOs::RealSize(const std::string& path) {
  const std::string name = NamePart(path);
  const FolderEntries& listing = RealListing(FolderPart(path));
  for (const DirEntry& entry : listing) {
    if (Key(std::string(listing.Name(entry))) == Key(name)) return entry.size;
  }
  return 0;
}

void DryRunOs::SetApplicationTitle(const std::string&) {
  // No window: nothing is shown, so nothing needs an owner.
}

std::string DryRunOs::OwnExecutablePath() {
  return executable_path_;
}

bool DryRunOs::FileExists(const std::string& path) {
  return ViewOf(path).exists;
}

uint32_t DryRunOs::GetAttributes(const std::string& path) {
  const View view = ViewOf(path);
  if (view.exists) return view.attributes;
  return real_.DirectoryExists(path) ? real_.GetAttributes(path) : kInvalidAttributes;
}

bool DryRunOs::SetAttributes(const std::string& path, uint32_t attributes) {
  View view = ViewOf(path);
  if (!view.exists) return false;
  changes.push_back({"SetAttributes", path, "", attributes});
  view.attributes = attributes;
  Plan(view);
  return true;
}

FolderEntries DryRunOs::ListFolder(const std::string& folder, Progress*) {
  FolderEntries entries;
  std::map<std::string, bool> listed;  // by Key
  const FolderEntries& real = RealListing(folder);
  for (const DirEntry& entry : real) {
    const std::string name(real.Name(entry));
    const std::string path = folder + name;
    listed[Key(path)] = true;
    if (entry.attributes & kAttrDirectory) {
      entries.Add(name, entry.size, entry.attributes, entry.facts);
      continue;
    }
    const View view = ViewOf(path);
    if (!view.exists) continue;
    const uint64_t size = view.content_of != path ? RealSize(view.content_of) : entry.size;
    entries.Add(name, size, view.attributes, entry.facts);
  }
  // Files the run would bring into the folder come after the rest.
  for (const auto& [key, view] : planned_) {
    if (!view.exists || listed.count(key) || Key(FolderPart(view.path)) != Key(folder)) continue;
    entries.Add(NamePart(view.path), RealSize(view.content_of), view.attributes);
  }
  return entries;
}

// A file the run would have copied shows the facts of the file it would be
// a copy of, with the attributes the run would have given it.
bool DryRunOs::DescribeFile(const std::string& path, DirEntry* entry) {
  const View view = ViewOf(path);
  if (!view.exists) return real_.DirectoryExists(path) && real_.DescribeFile(path, entry);
  if (!real_.DescribeFile(view.content_of, entry)) return false;
  entry->attributes = view.attributes;
  return true;
}

// Asked of the files the run would have there: a destination only planned
// so far is compared through the real file whose bytes it would hold.
bool DryRunOs::IsCopyOf(const std::string& from, const std::string& to) {
  const View source = ViewOf(from);
  const View destination = ViewOf(to);
  return source.exists && destination.exists &&
         real_.IsCopyOf(source.content_of, destination.content_of);
}

bool DryRunOs::IsWholeFile(const std::string& path) {
  const View view = ViewOf(path);
  return !view.exists || real_.IsWholeFile(view.content_of);
}

bool DryRunOs::CopyToNewFile(const std::string& from, const std::string& to, Progress*, uint64_t*) {
  const View source = ViewOf(from);
  if (!source.exists || ViewOf(to).exists || !real_.DirectoryExists(FolderPart(to))) return false;
  changes.push_back({"CopyToNewFile", from, to, source.attributes});
  Plan({to, true, source.content_of, source.attributes});
  return true;
}

// Recorded like the changes they would make durable; nothing is written, so
// nothing can fail to reach the disk.
bool DryRunOs::FlushNewFiles(const std::string& folder) {
  changes.push_back({"FlushNewFiles", folder, "", 0});
  return true;
}

void DryRunOs::SyncFolder(const std::string& folder) {
  changes.push_back({"SyncFolder", folder, "", 0});
}

bool DryRunOs::MoveReplacing(const std::string& from, const std::string& to) {
  return Record("MoveReplacing", from, to);
}

bool DryRunOs::Record(const std::string& move, const std::string& from, const std::string& to) {
  const View source = ViewOf(from);
  if (!source.exists) return false;
  changes.push_back({move, from, to, source.attributes});
  Plan({from, false, "", kInvalidAttributes});
  Plan({to, true, source.content_of, source.attributes});
  return true;
}

// Taken to succeed, like every replacement: the run it stands for is a
// launcher that runs from this folder.
bool DryRunOs::MoveReplacingRunning(const std::string& from, const std::string& to) {
  return Record("MoveReplacingRunning", from, to);
}

bool DryRunOs::MoveToFreeName(const std::string& from, const std::string& to) {
  return !ViewOf(to).exists && !real_.DirectoryExists(to) && Record("MoveToFreeName", from, to);
}

// A file the run would have written is its own and free.
bool DryRunOs::IsInUse(const std::string& path) {
  const View view = ViewOf(path);
  return view.exists && view.content_of == view.path && real_.IsInUse(path);
}

bool DryRunOs::RemoveFile(const std::string& path) {
  if (!ViewOf(path).exists) return false;
  changes.push_back({"RemoveFile", path, "", 0});
  Plan({path, false, "", kInvalidAttributes});
  return true;
}

// Whether another launcher still holds a leftover can only be learnt by
// trying to take it, which a dry run must not do: it counts as unclaimed.
bool DryRunOs::RemoveUnclaimedFile(const std::string& path) {
  return RemoveFile(path);
}

std::string DryRunOs::ReadIniString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& default_value) {
  const View view = ViewOf(path);
  const std::string value = view.exists
                                ? real_.ReadIniString(view.content_of, section, key, default_value)
                                : default_value;
  ini_reads.push_back({path, section, key, value});
  return value;
}

bool DryRunOs::ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                    uint32_t* version_ls) {
  const View view = ViewOf(path);
  return view.exists && real_.ReadFixedFileVersion(view.content_of, version_ms, version_ls);
}

void DryRunOs::ShellStart(const std::string&, const std::string& file, const char*,
                          const std::string& directory, int) {
  starts.push_back({file, directory});
}

void DryRunOs::ShowError(const std::string& text) {
  messages.push_back(text);
}

// The record is read for real, but a dry run leaves it as it found it.
bool DryRunOs::WriteFileAtomically(const std::string& path, const std::string&) {
  changes.push_back({"WriteFileAtomically", path, "", 0});
  return true;
}

// Whole, through WriteFileAtomically: recorded, not written.
std::unique_ptr<AtomicFileWriter> DryRunOs::CreateFileAtomically(const std::string& path) {
  return FileSystem::CreateFileAtomically(path);
}

bool DryRunOs::AppendToFile(const std::string& path, const std::string&) {
  changes.push_back({"AppendToFile", path, "", 0});
  return true;
}

bool DryRunOs::ReplaceSharedFile(const std::string& path, const std::string&) {
  changes.push_back({"ReplaceSharedFile", path, "", 0});
  return true;
}
