#include "updater/new_version_copy.h"

#include <optional>
#include <string_view>
#include <vector>

#include "common/text_rules.h"
#include "os/file_system.h"
#include "updater/copy_requests.h"
#include "updater/folder_preparation.h"
#include "updater/known_versions.h"
#include "updater/leftover_names.h"
#include "updater/share_requests.h"
#include "updater/staged_copies.h"

namespace {

bool IsExcludedExtension(std::string_view name) {
  const std::string extension = UpperExtension(name);
  return extension == ".INI" || extension == ".ZIP" || extension == ".RAR" || extension == ".7Z";
}

// Why the entry |name| is passed over before any comparison, if it is.
std::optional<CopyReason> SkipReason(const DirEntry& entry, std::string_view name) {
  if (entry.attributes & kAttrDirectory) return CopyReason::kSkippedFolder;
  if (entry.size == 0) return CopyReason::kSkippedEmpty;
  if (IsExcludedExtension(name)) return CopyReason::kSkippedExtension;
  return std::nullopt;
}

// What the program folder's listing says of |name|, null when nothing of
// that name is there. A folder that could not be listed is asked file by
// file.
const DirEntry* LocalEntry(LaunchContext& context, const std::string& name, DirEntry& described) {
  if (context.ProgramListing.listed()) return context.ProgramListing.Find(name);
  return context.os.files->DescribeFile(context.ProgramFolder + name, &described) ? &described
                                                                                  : nullptr;
}

// A pair an earlier start copied, the share's side unchanged since and the
// local one proven by a local read: both hold the same bytes. So the
// version, if any, is the local file's on both sides, and a pair without
// one is identical: the decision of a start that read both.
CopyReason DecideProven(KnownVersions& versions, const DirEntry& source, const DirEntry& local,
                        CopyDecision& decision) {
  decision.local_version =
      versions.Version(RecordSide::kProgram, decision.name, local, &decision.local_origin);
  decision.source_version = decision.local_version;
  decision.source_origin = VersionOrigin::kRecord;
  if (decision.local_version.empty()) {
    decision.sameness = Sameness::kRecord;
    versions.FoundIdentical(source, local);
    return CopyReason::kNoSourceVersion;
  }
  versions.Learned(RecordSide::kNewVersion, source, decision.local_version);
  return CopyReason::kVersionsEqual;
}

// Copy unless both copies carry the same file version. A read-only
// destination stays as it is, as it does for the HIS swap: folder
// preparation leaves empty files read-only, and a copy must not replace
// what the system's own copy would refuse to overwrite.
CopyReason DecideCopy(KnownVersions& versions, const DirEntry& source, const DirEntry* local,
                      CopyDecision& decision) {
  switch (LocalFileOf(local ? local->attributes : kInvalidAttributes)) {
    case LocalFile::kMissing:
      return CopyReason::kMissingLocally;
    case LocalFile::kFolder:
      decision.landing = CopyLanding::kFolderInTheWay;
      return CopyReason::kMissingLocally;
    case LocalFile::kReadOnly:
      return CopyReason::kLocalReadOnly;
    case LocalFile::kWritable:
      break;
  }
  // A pair an earlier start found identical, both sides unchanged since, is
  // still so: neither file is opened, for its version or its content.
  if (versions.KnownIdentical(source, *local)) {
    decision.source_origin = VersionOrigin::kRecord;
    decision.sameness = Sameness::kRecord;
    return CopyReason::kNoSourceVersion;
  }
  if (versions.ProvenCopy(source, *local)) return DecideProven(versions, source, *local, decision);
  decision.source_version =
      versions.Version(RecordSide::kNewVersion, decision.name, source, &decision.source_origin);
  if (decision.source_version.empty()) return CopyReason::kNoSourceVersion;
  decision.local_version =
      versions.Version(RecordSide::kProgram, decision.name, *local, &decision.local_origin);
  if (decision.local_version.empty()) return CopyReason::kNoLocalVersion;
  if (decision.source_version == decision.local_version) return CopyReason::kVersionsEqual;
  return CopyReason::kVersionsDiffer;
}

// What the walk will ask of the share's |source|, told before it gets
// there, so that the request can go out early: the version DecideCopy
// compares, or whether a file missing here, and so copied, is whole. A
// folder not listed is asked file by file as the walk goes: its requests
// wait for it.
ShareLook LookAhead(LaunchContext& context, const KnownVersions& versions, const DirEntry& source,
                    std::string_view name) {
  if (SkipReason(source, name) || !context.ProgramListing.listed()) return ShareLook::kNone;
  const DirEntry* local = context.ProgramListing.Find(name);
  if (!local) return ShareLook::kWhole;
  if (LocalFileOf(local->attributes) == LocalFile::kWritable &&
      !versions.RecordsIdentical(source, *local) &&
      versions.MustRead(RecordSide::kNewVersion, source))
    return ShareLook::kVersion;
  return ShareLook::kNone;
}

// What the walk will ask of each of the share's files, decided before it
// begins: what the record and the program folder's listing tell of the files
// ahead of the walk does not change as it goes.
std::vector<ShareLook> LooksAhead(LaunchContext& context, const KnownVersions& versions,
                                  const FolderListing& share) {
  std::vector<ShareLook> looks;
  looks.reserve(share.entries().size());
  for (const DirEntry& entry : share.entries())
    looks.push_back(LookAhead(context, versions, entry, share.Name(entry)));
  return looks;
}

// Whether the share's file |name| is whole, as the look made ahead found
// where one was made.
bool IsWhole(LaunchContext& context, std::optional<VersionReads>& ahead, const std::string& name) {
  if (ahead) {
    if (const std::optional<bool> whole = ahead->TakeWhole(name)) return *whole;
  }
  return context.os.files->IsWholeFile(context.NewVerPath + name);
}

// A local file already what the copy would make of it is left alone:
// comparing costs reads, copying costs writes to the disk. A pair found so
// is recorded where the share's file has no version, so that the next start
// knows its reason without opening it; a versioned pair compared identical
// was one whose version read failed, and is read again.
Sameness SamenessOf(LaunchContext& context, KnownVersions& versions, const DirEntry& source,
                    const DirEntry& local, const CopyDecision& decision) {
  if (!context.os.files->IsCopyOf(context.NewVerPath + decision.name,
                                  context.ProgramFolder + decision.name))
    return Sameness::kDiffers;
  if (decision.reason == CopyReason::kNoSourceVersion) versions.FoundIdentical(source, local);
  return Sameness::kCompared;
}

// Where a copy the table asks for would go, as far as the system tells
// before it is made. The launcher's own file is in use by this very run, and
// is replaced by its own rule; a suite file in use is not, since a running
// program may load a library later and must not find a build newer than the
// one it started with.
CopyLanding LandingOf(LaunchContext& context, const CopyDecision& decision) {
  if (decision.landing != CopyLanding::kLands) return decision.landing;
  if (IsLauncherFile(context, decision.name)) return CopyLanding::kReplacesLauncher;
  if (decision.reason != CopyReason::kMissingLocally &&
      context.os.files->IsInUse(context.ProgramFolder + decision.name))
    return CopyLanding::kInUse;
  return CopyLanding::kLands;
}

}  // namespace

bool IsLauncherFile(const LaunchContext& context, const std::string& name) {
#ifdef _WIN32
  return context.os.files->UpperCase(name) == context.os.files->UpperCase(context.LauncherName);
#else
  return name == context.LauncherName;
#endif
}

namespace {

// Gives a launcher moved aside its name back where no file holds that name:
// a power cut between the two moves of its replacement left it so. Users
// start the launcher by that name, so it is another launcher of the folder
// that mends it.
bool RestoreLauncher(LaunchContext& context, const std::string& aside_name) {
  const std::string name = AsideLauncherName(aside_name);
  if (name.empty()) return false;
  const std::string launcher = context.ProgramFolder + name;
  if (context.os.files->FileExists(launcher)) return false;
  return context.os.files->MoveToFreeName(context.ProgramFolder + aside_name, launcher);
}

}  // namespace

void RemoveInterruptedCopies(LaunchContext& context) {
  bool restored = false;
  for (const DirEntry& entry : context.ProgramListing.entries()) {
    if (entry.attributes & kAttrDirectory) continue;
    const std::string name(context.ProgramListing.Name(entry));
    if (IsLauncherAsideName(name) && RestoreLauncher(context, name)) {
      restored = true;
      continue;
    }
    // A copy another launcher is still writing is its own. A launcher moved
    // aside that still runs cannot be removed on Windows, and on POSIX its
    // process keeps the file it started from.
    if ((IsCopyInProgressName(name) || IsLauncherAsideName(name)) &&
        context.os.files->RemoveUnclaimedFile(context.ProgramFolder + name))
      context.report->LeftoverRemoved(name);
  }
  // The name given back must outlive the next cut.
  if (restored) context.os.files->SyncFolder(context.ProgramFolder);
}

namespace {

struct MostToCopy {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// What the walk could copy at most: every file it does not pass over.
MostToCopy MostToCopyOf(const FolderListing& listing) {
  MostToCopy most;
  for (const DirEntry& entry : listing.entries()) {
    if (SkipReason(entry, listing.Name(entry))) continue;
    ++most.files;
    most.bytes += entry.size;
  }
  return most;
}

}  // namespace

void CopyNewVersions(LaunchContext& context) {
  FolderListing share;
  share.Take(*context.os.files, context.NewVerPath, &context.ProgramListing);
  const FolderEntries& listing = share.entries();
  KnownVersions versions(context, share);
  // Copies and version reads from a share go several at once: each request
  // waits for the server, and the server answers several at a time.
  CopiesInTurn in_turn(*context.os.files);
  ShareRequests* at_once = RequestsAtOnce(context);
  std::optional<VersionReads> ahead;
  if (at_once) {
    ahead.emplace(*at_once, context.NewVerPath, listing, LooksAhead(context, versions, share));
    versions.ReadAhead(*ahead);
  }
  const MostToCopy most = MostToCopyOf(share);
  context.report->CopiesAtMost(most.files, most.bytes);
  StagedCopies staged(context, at_once ? static_cast<CopyRequests&>(*at_once) : in_turn,
                      most.bytes);
  for (size_t index = 0; index < listing.size(); ++index) {
    const DirEntry& entry = listing[index];
    if (ahead) ahead->Reach(index);
    CopyDecision decision;
    decision.name = share.Name(entry);
    decision.size = entry.size;
    const std::optional<CopyReason> skipped = SkipReason(entry, decision.name);
    DirEntry described;
    const DirEntry* local = skipped ? nullptr : LocalEntry(context, decision.name, described);
    decision.reason = skipped ? *skipped : DecideCopy(versions, entry, local, decision);
    // A file there is compared before the system is asked whether it could
    // be replaced: most are identical, and need not be.
    if (IsCopied(decision.reason) && local && decision.landing == CopyLanding::kLands &&
        decision.sameness == Sameness::kNotTested)
      decision.sameness = SamenessOf(context, versions, entry, *local, decision);
    if (IsCopied(decision.reason) && !IsIdentical(decision.sameness))
      decision.landing = LandingOf(context, decision);
    // Only a file that would be copied is looked at: the rest pay nothing.
    // A torn file stays out until a later start finds it whole.
    if (CopiedNow(decision) && !IsWhole(context, ahead, decision.name))
      decision.landing = CopyLanding::kBeingWritten;
    // What the share did not answer decides nothing.
    if (ShareStalled(context)) break;
    context.report->CopyDecided(decision);
    if (!CopiedNow(decision)) continue;
    staged.Copy(decision.name, entry.size, decision.reason != CopyReason::kMissingLocally,
                decision.landing);
    versions.Replaced(decision.name);
  }
  // A start that gave up lands nothing of this walk, and keeps no record of
  // versions it could not read.
  if (!staged.Settle()) {
    staged.Drop();
    context.report->CopiesFinished();
    return;
  }
  staged.Finish();
  for (const StagedCopies::Landed& landed : staged.landed()) {
    if (const DirEntry* source = share.Find(landed.name)) versions.Copied(*source, landed.digest);
  }
  context.report->CopiesFinished();
  versions.Save();
}
