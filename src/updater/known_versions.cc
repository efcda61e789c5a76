/*
 * Answers which version a file has, or whether a pair is identical, from a record in the cache
 * folder, and reads the version from the file where the record cannot tell. The constructor parses
 * the old record into recorded_; entries still trusted move from there to seen_, where fresh reads
 * are added. Save comes after the lookups, as it writes seen_ and judges by what is left in
 * recorded_.
 */
#include "updater/known_versions.h"

#include "os/os.h"
#include "updater/version_string.h"

KnownVersions::KnownVersions(LaunchContext& context)
    : context_(context),
      recorded_(context.ProgramFolder, context.NewVerPath),
      seen_(context.ProgramFolder, context.NewVerPath) {
  const std::string cache = context.os->CacheFolder();
  if (cache.empty()) return;
  // Set before the record is opened, so that Save can write one even where none could be read.
  path_ = cache + VersionRecordName(context.ProgramFolder);
  // Whatever goes wrong here must not keep this start from updating.
  try {
    if (const auto file = context.os->OpenSmallFile(path_, kMaxRecordBytes)) recorded_.Parse(*file);
  } catch (...) {
  }
}

std::string KnownVersions::Version(RecordSide side, const std::string& name, const DirEntry& entry,
                                   VersionOrigin* origin) {
  const size_t recorded_entries = recorded_.size();
  if (const std::string* recorded =
          recorded_.MoveTrusted(side, name, entry.size, entry.facts, seen_)) {
    *origin = VersionOrigin::kRecord;
    return *recorded;
  }
  *origin = VersionOrigin::kRead;
  const std::string version = Read(side, name);
  seen_.Add(side, name, entry.size, entry.facts, version);
  // An empty version for a file the record had no entry of is no change by itself.
  changed_ = changed_ || !version.empty() || recorded_.size() != recorded_entries;
  return version;
}

std::string KnownVersions::Read(RecordSide side, const std::string& name) {
  if (side == RecordSide::kNewVersion && ahead_) {
    // The optional is tested, not the string: an empty version read ahead is an answer too.
    if (std::optional<std::string> version = ahead_->TakeVersion(name)) return *version;
  }
  const std::string& folder =
      side == RecordSide::kNewVersion ? context_.NewVerPath : context_.ProgramFolder;
  return GetFileVersionString(*context_.os, folder + name);
}

bool KnownVersions::KnownIdentical(const std::string& name, const DirEntry& source,
                                   const DirEntry& local) {
  const size_t recorded_entries = recorded_.size();
  if (recorded_.MoveTrustedIdentical(name, source, local, seen_)) return true;
  // An entry dropped as no longer true must make Save write, though nothing was found identical.
  changed_ = changed_ || recorded_.size() != recorded_entries;
  return false;
}

void KnownVersions::Save() {
  // Entries left in the old record are of files this start did not look at.
  const bool same = !changed_ && recorded_.size() == 0;
  if (path_.empty() || (same && !seen_.HasRacyEntries(recorded_.written_at()))) return;
  // Whatever goes wrong here must not keep the HIS swap after it from
  // running.
  try {
    OsInterface& os = *context_.os;
    const std::unique_ptr<AtomicFileWriter> file = os.CreateFileAtomically(path_);
    // Commit waits for Serialise to succeed, so that an incomplete record is not committed.
    if (file && seen_.Serialise(os.CurrentFileTime(), *file)) file->Commit();
  } catch (...) {
  }
}
