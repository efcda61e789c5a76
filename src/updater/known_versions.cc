#include "updater/known_versions.h"

#include "os/file_system.h"
#include "updater/version_string.h"

namespace {

constexpr size_t kNowhere = FolderListing::kNowhere;

size_t SideIndex(RecordSide side) {
  return static_cast<size_t>(side);
}

}  // namespace

// Keeps each entry of the record beside the listed file it is of, where the
// file is still listed as it was when the record was written, and drops it
// otherwise.
class KnownVersions::RecordReading : public RecordEntries {
 public:
  explicit RecordReading(KnownVersions& known) : known_(known) {}

  void Version(const RecordedVersion& entry) override {
    const size_t at = known_.PlaceOf(entry.side, entry.name);
    const std::optional<uint64_t> packed = PackedVersion(entry.version);
    if (at == kNowhere || !packed || !Holds(entry.side, at, entry.size, entry.facts)) {
      ++known_.dropped_;
      return;
    }
    known_.Keep(entry.side, at, *packed);
    known_.states_[SideIndex(entry.side)][at] |= kRecordedVersion;
  }

  void Pair(const RecordedPair& pair) override {
    const size_t source = known_.PlaceOf(RecordSide::kNewVersion, pair.name);
    const size_t local = known_.PlaceOf(RecordSide::kProgram, pair.name);
    if (source == kNowhere || local == kNowhere ||
        !HoldsSide(RecordSide::kNewVersion, source, pair.source) ||
        !HoldsSide(RecordSide::kProgram, local, pair.local)) {
      ++known_.dropped_;
      return;
    }
    known_.states_[SideIndex(RecordSide::kNewVersion)][source] |= kRecordedIdentical;
    known_.states_[SideIndex(RecordSide::kProgram)][local] |= kRecordedIdentical;
  }

 private:
  bool Holds(RecordSide side, size_t at, uint64_t size, const FactsPrint& facts) const {
    const DirEntry& listed = known_.Listing(side).entries()[at];
    return listed.size == size && listed.facts == facts && facts.settled();
  }
  bool HoldsSide(RecordSide side, size_t at, const RecordedSide& recorded) const {
    const DirEntry& listed = known_.Listing(side).entries()[at];
    return RecordedSideOf(listed) == recorded && recorded.facts.settled();
  }

  KnownVersions& known_;
};

KnownVersions::KnownVersions(LaunchContext& context, FolderListing& share)
    : context_(context), share_(share) {
  for (const RecordSide side : {RecordSide::kNewVersion, RecordSide::kProgram}) {
    states_[SideIndex(side)].assign(Listing(side).entries().size(), 0);
    version_at_[SideIndex(side)].assign(Listing(side).entries().size(), 0);
  }
  const std::string cache = context.os.workstation->CacheFolder();
  if (cache.empty()) return;
  path_ = cache + VersionRecordName(context.ProgramFolder);
  // Whatever goes wrong here must not keep this start from updating.
  bool read = false;
  try {
    if (const auto file = context.os.files->OpenSmallFile(path_, kMaxRecordBytes)) {
      RecordReading reading(*this);
      int64_t written_at = 0;
      read = ReadRecord(*file, context.ProgramFolder, context.NewVerPath, reading, &written_at);
    }
  } catch (...) {
  }
  if (read) return;
  for (std::vector<uint8_t>& states : states_) std::fill(states.begin(), states.end(), 0);
  dropped_ = 0;
}

FolderListing& KnownVersions::Listing(RecordSide side) const {
  return side == RecordSide::kNewVersion ? share_ : context_.ProgramListing;
}

size_t KnownVersions::PlaceOf(RecordSide side, const DirEntry& entry) const {
  return Listing(side).PlaceOf(entry);
}

size_t KnownVersions::PlaceOf(RecordSide side, const std::string& name) const {
  const DirEntry* listed = Listing(side).Find(name);
  return listed ? PlaceOf(side, *listed) : kNowhere;
}

uint8_t KnownVersions::StateOf(RecordSide side, const DirEntry& entry) const {
  const size_t at = PlaceOf(side, entry);
  return at == kNowhere ? 0 : states_[SideIndex(side)][at];
}

std::string KnownVersions::Version(RecordSide side, const std::string& name, const DirEntry& entry,
                                   VersionOrigin* origin) {
  const size_t at = PlaceOf(side, entry);
  uint8_t* const state = at == kNowhere ? nullptr : &states_[SideIndex(side)][at];
  if (state && (*state & kRecordedVersion)) {
    *state |= kVersion;
    *origin = VersionOrigin::kRecord;
    return VersionText(VersionAt(side, at));
  }
  *origin = VersionOrigin::kRead;
  const std::string version = Read(side, name);
  const std::optional<uint64_t> packed = PackedVersion(version);
  if (state && packed && entry.facts.settled() && name.size() <= kMaxRecordedNameBytes) {
    Keep(side, at, *packed);
    *state |= kVersion;
    changed_ = true;
  }
  return version;
}

void KnownVersions::Keep(RecordSide side, size_t at, uint64_t packed) {
  const auto [place, added] = places_.try_emplace(packed, static_cast<uint32_t>(distinct_.size()));
  if (added) distinct_.push_back(packed);
  version_at_[SideIndex(side)][at] = place->second;
}

uint64_t KnownVersions::VersionAt(RecordSide side, size_t at) const {
  return distinct_[version_at_[SideIndex(side)][at]];
}

std::string KnownVersions::Read(RecordSide side, const std::string& name) {
  if (side == RecordSide::kNewVersion && ahead_) {
    if (std::optional<std::string> version = ahead_->TakeVersion(name)) return *version;
  }
  const std::string& folder =
      side == RecordSide::kNewVersion ? context_.NewVerPath : context_.ProgramFolder;
  return GetFileVersionString(*context_.os.files, folder + name);
}

bool KnownVersions::KnownIdentical(const DirEntry& source, const DirEntry& local) {
  if (!RecordsIdentical(source, local)) return false;
  states_[SideIndex(RecordSide::kNewVersion)][PlaceOf(RecordSide::kNewVersion, source)] |=
      kIdentical;
  states_[SideIndex(RecordSide::kProgram)][PlaceOf(RecordSide::kProgram, local)] |= kIdentical;
  return true;
}

void KnownVersions::FoundIdentical(const DirEntry& source, const DirEntry& local) {
  const size_t source_at = PlaceOf(RecordSide::kNewVersion, source);
  const size_t local_at = PlaceOf(RecordSide::kProgram, local);
  if (source_at == kNowhere || local_at == kNowhere || !source.facts.settled() ||
      !local.facts.settled() || share_.Name(source).size() > kMaxRecordedNameBytes)
    return;
  states_[SideIndex(RecordSide::kNewVersion)][source_at] |= kIdentical;
  states_[SideIndex(RecordSide::kProgram)][local_at] |= kIdentical;
  changed_ = true;
}

void KnownVersions::Replaced(const std::string& name) {
  const size_t at = PlaceOf(RecordSide::kProgram, name);
  if (at == kNowhere) return;
  uint8_t& state = states_[SideIndex(RecordSide::kProgram)][at];
  if (state) changed_ = true;
  state = 0;
}

void KnownVersions::ForEachVersion(const std::function<bool(RecordSide, size_t)>& each) const {
  for (const RecordSide side : {RecordSide::kNewVersion, RecordSide::kProgram}) {
    const std::vector<uint8_t>& states = states_[SideIndex(side)];
    for (size_t at = 0; at < states.size(); ++at) {
      if ((states[at] & kVersion) && !each(side, at)) return;
    }
  }
}

// A pair is marked on both sides; the share's side leads, since a program
// folder on Windows may find one local file for two names of the share.
void KnownVersions::ForEachPair(
    const std::function<bool(const DirEntry&, const DirEntry&)>& each) const {
  const std::vector<uint8_t>& states = states_[SideIndex(RecordSide::kNewVersion)];
  for (size_t at = 0; at < states.size(); ++at) {
    if (!(states[at] & kIdentical)) continue;
    const DirEntry& source = share_.entries()[at];
    const DirEntry* local = context_.ProgramListing.Find(share_.Name(source));
    if (local && (StateOf(RecordSide::kProgram, *local) & kIdentical) && !each(source, *local))
      return;
  }
}

// Whether the record read holds an entry this start did not take.
bool KnownVersions::LeftUntaken() const {
  for (const std::vector<uint8_t>& states : states_) {
    for (const uint8_t state : states) {
      if ((state & kRecordedVersion) && !(state & kVersion)) return true;
      if ((state & kRecordedIdentical) && !(state & kIdentical)) return true;
    }
  }
  return false;
}

void KnownVersions::Save() {
  const bool same = !changed_ && dropped_ == 0 && !LeftUntaken();
  if (path_.empty() || same) return;
  // Whatever goes wrong here must not keep the HIS swap after it from
  // running.
  try {
    const std::unique_ptr<AtomicFileWriter> file = context_.os.files->CreateFileAtomically(path_);
    if (file && Write(context_.os.workstation->CurrentFileTime(), *file)) file->Commit();
  } catch (...) {
  }
}

// The counts go before the entries: how many entries, then pairs, fit is
// counted before the first is written.
bool KnownVersions::Write(int64_t written_at, AtomicFileWriter& file) const {
  size_t bytes = RecordFrameBytes(context_.ProgramFolder, context_.NewVerPath);
  size_t versions = 0;
  ForEachVersion([&](RecordSide side, size_t at) {
    const FolderListing& listing = Listing(side);
    const size_t more =
        RecordedVersionBytes(listing.Name(listing.entries()[at]), VersionText(VersionAt(side, at)));
    if (versions == kMaxRecordEntries || bytes + more > kMaxRecordBytes) return false;
    bytes += more;
    ++versions;
    return true;
  });
  size_t pairs = 0;
  ForEachPair([&](const DirEntry& source, const DirEntry&) {
    const size_t more = RecordedPairBytes(share_.Name(source));
    if (versions + pairs == kMaxRecordEntries || bytes + more > kMaxRecordBytes) return false;
    bytes += more;
    ++pairs;
    return true;
  });

  RecordWriter out(file, written_at, context_.ProgramFolder, context_.NewVerPath);
  out.Count(versions);
  ForEachVersion([&](RecordSide side, size_t at) {
    if (versions == 0) return false;
    --versions;
    const FolderListing& listing = Listing(side);
    const DirEntry& listed = listing.entries()[at];
    out.Version({side, std::string(listing.Name(listed)), listed.size, listed.facts,
                 VersionText(VersionAt(side, at))});
    return true;
  });
  out.Count(pairs);
  ForEachPair([&](const DirEntry& source, const DirEntry& local) {
    if (pairs == 0) return false;
    --pairs;
    out.Pair({std::string(share_.Name(source)), RecordedSideOf(source), RecordedSideOf(local)});
    return true;
  });
  return out.Finish();
}
