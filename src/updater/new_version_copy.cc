#include "updater/new_version_copy.h"

#include <optional>

#include "common/text_rules.h"
#include "os/os.h"
#include "updater/folder_preparation.h"
#include "updater/version_record.h"
#include "updater/version_string.h"

namespace {

constexpr char kCopyPrefix[] = "~Pyrel-Loader-copy-";
constexpr char kAsidePrefix[] = "~Pyrel-Loader-old-";
constexpr char kLeftoverSuffix[] = ".ini";

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What lies between |prefix| and the suffix of a leftover's name; empty when
// |name| is not of that form.
std::string_view Numbering(const std::string& name, std::string_view prefix) {
  const std::string_view suffix = kLeftoverSuffix;
  if (name.size() <= prefix.size() + suffix.size()) return {};
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return {};
  return std::string_view(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
}

bool IsExcludedExtension(const std::string& name) {
  const std::string extension = UpperExtension(name);
  return extension == ".INI" || extension == ".ZIP" || extension == ".RAR" || extension == ".7Z";
}

// Why an entry is passed over before any comparison, if it is.
std::optional<CopyReason> SkipReason(const DirEntry& entry) {
  if (entry.attributes & kAttrDirectory) return CopyReason::kSkippedFolder;
  if (entry.size == 0) return CopyReason::kSkippedEmpty;
  if (IsExcludedExtension(entry.name)) return CopyReason::kSkippedExtension;
  return std::nullopt;
}

// The file versions of this start: taken from the record the last start
// that updated left in the user's cache where a file's facts show it
// unchanged since, read from the file otherwise. The record only ever
// spares reads; a record that cannot be read or written costs reads.
class KnownVersions {
 public:
  explicit KnownVersions(LaunchContext& context)
      : context_(context),
        recorded_(context.ProgramFolder, context.NewVerPath),
        seen_(context.ProgramFolder, context.NewVerPath) {
    const std::string cache = context.os->CacheFolder();
    if (cache.empty()) return;
    path_ = cache + VersionRecordName(context.ProgramFolder);
    // Whatever goes wrong here must not keep this start from updating.
    try {
      std::string bytes;
      if (context.os->ReadSmallFile(path_, kMaxRecordBytes, &bytes)) recorded_.Parse(bytes);
    } catch (...) {
    }
  }

  // |entry| was taken before the read: a file that changes in between is
  // recorded with facts it no longer has, and read again next time.
  std::string Version(RecordSide side, const std::string& name, const DirEntry& entry,
                      VersionOrigin* origin) {
    const std::string& folder =
        side == RecordSide::kNewVersion ? context_.NewVerPath : context_.ProgramFolder;
    const std::string* recorded = recorded_.Trusted(side, name, entry.size, entry.facts);
    *origin = recorded ? VersionOrigin::kRecord : VersionOrigin::kRead;
    const std::string version =
        recorded ? *recorded : GetFileVersionString(*context_.os, folder + name);
    seen_.Add(side, name, entry.size, entry.facts, version);
    return version;
  }

  // A local file this start replaces is read again next time.
  void Replaced(const std::string& name) { seen_.Forget(RecordSide::kProgram, name); }

  // Only what this start saw is kept: entries of files gone go with them.
  void Save() {
    if (path_.empty() || (seen_.SameEntries(recorded_) && !recorded_.HasRacyEntries())) return;
    // Whatever goes wrong here must not keep the HIS swap after it from
    // running.
    try {
      OsInterface& os = *context_.os;
      os.WriteFileAtomically(path_, seen_.Serialise(os.CurrentFileTime()));
    } catch (...) {
    }
  }

 private:
  LaunchContext& context_;
  std::string path_;  // empty without a cache folder
  VersionRecord recorded_;
  VersionRecord seen_;
};

// Copy unless both copies carry the same file version. A read-only
// destination stays as it is, as it does for the HIS swap: folder
// preparation leaves empty files read-only, and a copy must not replace
// what the system's own copy would refuse to overwrite.
CopyReason DecideCopy(LaunchContext& context, KnownVersions& versions, const DirEntry& source,
                      CopyDecision& decision) {
  DirEntry local;
  const bool found = context.os->DescribeFile(context.ProgramFolder + decision.name, &local);
  switch (LocalFileOf(found ? local.attributes : kInvalidAttributes)) {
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
  decision.source_version =
      versions.Version(RecordSide::kNewVersion, decision.name, source, &decision.source_origin);
  if (decision.source_version.empty()) return CopyReason::kNoSourceVersion;
  decision.local_version =
      versions.Version(RecordSide::kProgram, decision.name, local, &decision.local_origin);
  if (decision.local_version.empty()) return CopyReason::kNoLocalVersion;
  if (decision.source_version == decision.local_version) return CopyReason::kVersionsEqual;
  return CopyReason::kVersionsDiffer;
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
      context.os->IsInUse(context.ProgramFolder + decision.name))
    return CopyLanding::kInUse;
  return CopyLanding::kLands;
}

// Copies written beside their destinations and not yet put in place. A
// destination is only ever replaced whole, by a copy already on the disk: a
// start cut anywhere leaves each file exactly old or exactly new. Making the
// copies durable together costs one flush for many files. Only a copy that
// replaces a file needs room the finished update does not: until its rename
// the old file and the new one are both on the disk. The batch is bounded by
// that room, so a first start into an empty folder flushes once.
class StagedCopies {
 public:
  explicit StagedCopies(LaunchContext& context) : context_(context), os_(*context.os) {}

  // A destination that already is what the copy would make is left alone:
  // comparing costs reads from the cache, copying costs writes to the disk.
  void Copy(const DirEntry& entry, bool replaces, CopyLanding landing) {
    const std::string source = context_.NewVerPath + entry.name;
    const std::string destination = context_.ProgramFolder + entry.name;
    if (os_.IsCopyOf(source, destination)) {
      Finished(entry.name, CopyEnd::kAlreadyThere);
      return;
    }
    const uint64_t room = replaces ? entry.size : 0;
    if (staged_.size() == kMaxHeldFiles || replaced_bytes_ + room > kMaxReplacedBytes) PutInPlace();
    const std::string partial =
        context_.ProgramFolder + CopyInProgressName(os_.ProcessId(), next_++);
    if (!os_.CopyToNewFile(source, partial)) {
      // Perhaps the disk is full of staged copies: the file must fail only
      // where it would fail alone.
      if (staged_.empty()) return Failed(entry.name);
      PutInPlace();
      if (!os_.CopyToNewFile(source, partial)) return Failed(entry.name);
    }
    // The source was whole when the table looked, but a writer may have
    // begun again since and paused while it was read: what is installed is
    // the copy, so the copy is what must be whole. Read locally, it costs
    // little.
    if (!os_.IsWholeFile(partial)) {
      os_.RemoveFile(partial);
      Finished(entry.name, CopyEnd::kTornWhileRead);
      return;
    }
    staged_.push_back(
        {entry.name, partial, destination, landing == CopyLanding::kReplacesLauncher});
    replaced_bytes_ += room;
  }

  void PutInPlace() {
    if (staged_.empty()) return;
    const bool durable = os_.FlushNewFiles(context_.ProgramFolder);
    const SystemError flush_error = durable ? SystemError{} : os_.LastError();
    for (const Staged& copy : staged_) {
      if (durable && PutOneInPlace(copy)) {
        renamed_ = true;
        Finished(copy.name, CopyEnd::kCopied);
        continue;
      }
      const SystemError error = durable ? os_.LastError() : flush_error;
      os_.RemoveFile(copy.partial);
      Finished(copy.name, CopyEnd::kFailed, error);
    }
    staged_.clear();
    replaced_bytes_ = 0;
  }

  // The renames are made durable once, for the whole walk.
  void Finish() {
    PutInPlace();
    if (renamed_) os_.SyncFolder(context_.ProgramFolder);
  }

 private:
  // Each staged copy is held open until it is put in place, and 1,024 open
  // files is the usual limit of a Linux process.
  static constexpr size_t kMaxHeldFiles = 1000;
  static constexpr uint64_t kMaxReplacedBytes = 64 << 20;
  struct Staged {
    std::string name;
    std::string partial;
    std::string destination;
    bool launcher;  // the running launcher's own file
  };

  void Finished(const std::string& name, CopyEnd end, const SystemError& error = {}) {
    context_.report->CopyFinished(name, end, error);
  }
  void Failed(const std::string& name) { Finished(name, CopyEnd::kFailed, os_.LastError()); }

  bool PutOneInPlace(const Staged& copy) {
    if (copy.launcher) return ReplaceRunningLauncher(copy);
    return os_.MoveReplacing(copy.partial, copy.destination);
  }

  // A running program's file can be renamed but on most Windows systems not
  // replaced. Where the system has no one-step replacement, the running file
  // moves aside to a name of the launcher's own, which the next start
  // removes, and comes back should the new copy fail to take its place.
  // Between the two moves no file has the launcher's name.
  bool ReplaceRunningLauncher(const Staged& copy) {
    if (os_.MoveReplacingRunning(copy.partial, copy.destination)) return true;
    const std::string aside = context_.ProgramFolder + LauncherAsideName(os_.ProcessId());
    if (!os_.MoveToFreeName(copy.destination, aside)) return false;
    if (os_.MoveToFreeName(copy.partial, copy.destination)) return true;
    os_.MoveToFreeName(aside, copy.destination);
    return false;
  }

  LaunchContext& context_;
  OsInterface& os_;
  std::vector<Staged> staged_;
  uint64_t replaced_bytes_ = 0;
  unsigned next_ = 0;
  bool renamed_ = false;
};

}  // namespace

std::string CopyInProgressName(unsigned process_id, unsigned number) {
  return kCopyPrefix + std::to_string(process_id) + '-' + std::to_string(number) + kLeftoverSuffix;
}

bool IsCopyInProgressName(const std::string& name) {
  const std::string_view id = Numbering(name, kCopyPrefix);
  // Runs before batched copies named theirs by the process alone.
  const size_t dash = id.find('-');
  return IsDigits(id.substr(0, dash)) &&
         (dash == std::string_view::npos || IsDigits(id.substr(dash + 1)));
}

std::string LauncherAsideName(unsigned process_id) {
  return kAsidePrefix + std::to_string(process_id) + kLeftoverSuffix;
}

bool IsLauncherAsideName(const std::string& name) {
  return IsDigits(Numbering(name, kAsidePrefix));
}

bool IsLauncherFile(const LaunchContext& context, const std::string& name) {
#ifdef _WIN32
  return context.os->UpperCase(name) == context.os->UpperCase(context.LauncherName);
#else
  return name == context.LauncherName;
#endif
}

void RemoveInterruptedCopies(LaunchContext& context) {
  for (const DirEntry& entry : context.os->ListFolder(context.ProgramFolder)) {
    if (entry.attributes & kAttrDirectory) continue;
    // A copy another launcher is still writing is its own. A launcher moved
    // aside that still runs cannot be removed on Windows, and on POSIX its
    // process keeps the file it started from.
    if ((IsCopyInProgressName(entry.name) || IsLauncherAsideName(entry.name)) &&
        context.os->RemoveUnclaimedFile(context.ProgramFolder + entry.name))
      context.report->LeftoverRemoved(entry.name);
  }
}

void CopyNewVersions(LaunchContext& context) {
  KnownVersions versions(context);
  StagedCopies staged(context);
  for (const DirEntry& entry : context.os->ListFolder(context.NewVerPath)) {
    CopyDecision decision;
    decision.name = entry.name;
    decision.size = entry.size;
    const std::optional<CopyReason> skipped = SkipReason(entry);
    decision.reason = skipped ? *skipped : DecideCopy(context, versions, entry, decision);
    if (IsCopied(decision.reason)) decision.landing = LandingOf(context, decision);
    // Only a file that would be copied is looked at: the rest pay nothing.
    // A torn file stays out until a later start finds it whole.
    if (CopiedNow(decision) && !context.os->IsWholeFile(context.NewVerPath + entry.name))
      decision.landing = CopyLanding::kBeingWritten;
    context.report->CopyDecided(decision);
    if (!CopiedNow(decision)) continue;
    staged.Copy(entry, decision.reason != CopyReason::kMissingLocally, decision.landing);
    versions.Replaced(entry.name);
  }
  staged.Finish();
  context.report->CopiesFinished();
  versions.Save();
}
