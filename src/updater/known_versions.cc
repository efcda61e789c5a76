#include "updater/known_versions.h"

#include "os/os.h"
#include "updater/version_string.h"

KnownVersions::KnownVersions(LaunchContext& context)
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

std::string KnownVersions::Version(RecordSide side, const std::string& name, const DirEntry& entry,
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

bool KnownVersions::KnownIdentical(const std::string& name, const DirEntry& source,
                                   const DirEntry& local) {
  if (!recorded_.TrustedIdentical(name, source, local)) return false;
  seen_.AddIdentical(name, source, local);
  return true;
}

void KnownVersions::Save() {
  if (path_.empty() || (seen_.SameEntries(recorded_) && !recorded_.HasRacyEntries())) return;
  // Whatever goes wrong here must not keep the HIS swap after it from
  // running.
  try {
    OsInterface& os = *context_.os;
    os.WriteFileAtomically(path_, seen_.Serialise(os.CurrentFileTime()));
  } catch (...) {
  }
}
