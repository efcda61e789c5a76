#include "updater/known_versions.h"

#include "os/content_digest.h"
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

  // The local side was just written: its facts had not settled, and hold
  // whether they have since or not. What shows the file unchanged is the
  // digest, read again when the walk reaches it.
  void Copy(const RecordedCopy& copy) override {
    const size_t source = known_.PlaceOf(RecordSide::kNewVersion, copy.name);
    const size_t local = known_.PlaceOf(RecordSide::kProgram, copy.name);
    if (source == kNowhere || local == kNowhere ||
        !HoldsSide(RecordSide::kNewVersion, source, copy.source) ||
        !HoldsCopied(local, copy.local)) {
      ++known_.dropped_;
      return;
    }
    known_.states_[SideIndex(RecordSide::kNewVersion)][source] |= kRecordedCopy;
    known_.states_[SideIndex(RecordSide::kProgram)][local] |= kRecordedCopy;
    known_.digests_[source] = copy.digest;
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
  bool HoldsCopied(size_t at, const RecordedSide& recorded) const {
    const DirEntry& listed = known_.Listing(RecordSide::kProgram).entries()[at];
    return listed.size == recorded.size && listed.attributes == recorded.attributes &&
           (listed.facts.bits | 1) == (recorded.facts.bits | 1);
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
  if (!cache.empty()) {
    path_ = cache + VersionRecordName(context.ProgramFolder);
    ReadOwnRecord();
  }
  ReadSharedRecord();
}

void KnownVersions::ReadOwnRecord() {
  // Whatever goes wrong here must not keep this start from updating.
  bool read = false;
  try {
    if (const auto file = context_.os.files->OpenSmallFile(path_, kMaxRecordBytes)) {
      RecordReading reading(*this);
      int64_t written_at = 0;
      read = ReadRecord(*file, context_.ProgramFolder, context_.NewVerPath, reading, &written_at);
    }
  } catch (...) {
  }
  if (read) return;
  for (std::vector<uint8_t>& states : states_) std::fill(states.begin(), states.end(), 0);
  dropped_ = 0;
}

// What another user's start of the folder found holds as the user's own
// does: each entry only while the listings show its files unchanged. It is
// held whole, so its entries are taken only once the whole of it reads.
void KnownVersions::ReadSharedRecord() {
  SharedRecords* shared = context_.os.shared_records;
  try {
    std::string bytes;
    if (!shared || !shared->Read(context_.ProgramFolder, kMaxRecordBytes, &bytes)) return;
    struct : RecordEntries {
      void Version(const RecordedVersion&) override {}
      void Pair(const RecordedPair&) override {}
      void Copy(const RecordedCopy&) override {}
    } none;
    int64_t written_at = 0;
    if (!ReadRecord(bytes, context_.ProgramFolder, context_.NewVerPath, none, &written_at)) return;
    RecordReading reading(*this);
    ReadRecord(bytes, context_.ProgramFolder, context_.NewVerPath, reading, &written_at);
  } catch (...) {
  }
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
  Learned(side, entry, version);
  return version;
}

void KnownVersions::Learned(RecordSide side, const DirEntry& entry, const std::string& version) {
  const size_t at = PlaceOf(side, entry);
  const std::optional<uint64_t> packed = PackedVersion(version);
  if (at == kNowhere || !packed || !entry.facts.settled() ||
      Listing(side).Name(entry).size() > kMaxRecordedNameBytes)
    return;
  Keep(side, at, *packed);
  states_[SideIndex(side)][at] |= kVersion;
  changed_ = true;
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
  if (!(BothOf(source, local) & kRecordedIdentical)) return false;
  states_[SideIndex(RecordSide::kNewVersion)][PlaceOf(RecordSide::kNewVersion, source)] |=
      kIdentical;
  states_[SideIndex(RecordSide::kProgram)][PlaceOf(RecordSide::kProgram, local)] |= kIdentical;
  return true;
}

bool KnownVersions::ProvenCopy(const DirEntry& source, const DirEntry& local) {
  if (!(BothOf(source, local) & kRecordedCopy)) return false;
  const size_t source_at = PlaceOf(RecordSide::kNewVersion, source);
  const auto digest = digests_.find(source_at);
  const std::string path =
      context_.ProgramFolder + std::string(context_.ProgramListing.Name(local));
  if (digest == digests_.end() || !Holds(path, local.size, digest->second)) return false;
  // Until its facts settle, only the digest shows it unchanged.
  if (!local.facts.settled()) states_[SideIndex(RecordSide::kNewVersion)][source_at] |= kCopy;
  changed_ = true;
  return true;
}

bool KnownVersions::Holds(const std::string& path, uint64_t size, uint64_t digest) const {
  const std::unique_ptr<FileReader> file = context_.os.files->OpenSmallFile(path, size);
  if (!file) return false;
  ContentDigest content;
  uint64_t read = 0;
  char buffer[64 << 10];
  for (size_t got; (got = file->Read(buffer, sizeof buffer)) > 0; read += got)
    content.Add(std::string_view(buffer, got));
  return read == size && content.Value() == digest;
}

void KnownVersions::Copied(const DirEntry& source, uint64_t digest) {
  const size_t at = PlaceOf(RecordSide::kNewVersion, source);
  if (at == kNowhere || !source.facts.settled() ||
      share_.Name(source).size() > kMaxRecordedNameBytes)
    return;
  states_[SideIndex(RecordSide::kNewVersion)][at] |= kCopy;
  digests_[at] = digest;
  changed_ = true;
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

// Every copy this start made or proved goes into the record again as its
// facts now are, unless they settled and made it a pair or a version.
void KnownVersions::ForEachCopy(
    const FolderListing& local,
    const std::function<bool(const DirEntry&, const DirEntry&, uint64_t)>& each) const {
  const std::vector<uint8_t>& states = states_[SideIndex(RecordSide::kNewVersion)];
  for (size_t at = 0; at < states.size(); ++at) {
    if (!(states[at] & kCopy)) continue;
    const DirEntry& source = share_.entries()[at];
    const DirEntry* copy = local.Find(share_.Name(source));
    if (copy && !(copy->attributes & kAttrDirectory) && !each(source, *copy, digests_.at(at)))
      return;
  }
}

// Whether the record read holds an entry this start did not take. A copy
// it held is always written again: proven, it became something else or
// took facts listed later; unproven, it goes.
bool KnownVersions::LeftUntaken() const {
  for (const std::vector<uint8_t>& states : states_) {
    for (const uint8_t state : states) {
      if (state & kRecordedCopy) return true;
      if ((state & kRecordedVersion) && !(state & kVersion)) return true;
      if ((state & kRecordedIdentical) && !(state & kIdentical)) return true;
    }
  }
  return false;
}

void KnownVersions::Save() {
  const bool same = !changed_ && dropped_ == 0 && !LeftUntaken();
  SharedRecords* shared = context_.os.shared_records;
  if ((path_.empty() && !shared) || same) return;
  // Whatever goes wrong here must not keep the HIS swap after it from
  // running.
  try {
    FileSystem& files = *context_.os.files;
    // The copies' facts are those they have now, in place.
    FolderListing local;
    const std::vector<uint8_t>& states = states_[SideIndex(RecordSide::kNewVersion)];
    if (std::any_of(states.begin(), states.end(), [](uint8_t state) { return state & kCopy; }))
      local.Take(files, context_.ProgramFolder);
    struct : AtomicFileWriter {
      bool Write(std::string_view piece) override {
        bytes += piece;
        return true;
      }
      bool Commit() override { return true; }
      std::string bytes;
    } record;
    if (!Write(context_.os.workstation->CurrentFileTime(), local, record)) return;
    if (!path_.empty()) WriteWhole(files.CreateFileAtomically(path_), record.bytes);
    if (shared) shared->Write(context_.ProgramFolder, record.bytes);
  } catch (...) {
  }
}

// The counts go before the entries: how many entries, then pairs, fit is
// counted before the first is written.
bool KnownVersions::Write(int64_t written_at, const FolderListing& local,
                          AtomicFileWriter& file) const {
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
  size_t copies = 0;
  ForEachCopy(local, [&](const DirEntry& source, const DirEntry&, uint64_t) {
    const size_t more = RecordedCopyBytes(share_.Name(source));
    if (versions + pairs + copies == kMaxRecordEntries || bytes + more > kMaxRecordBytes)
      return false;
    bytes += more;
    ++copies;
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
  out.Count(copies);
  ForEachCopy(local, [&](const DirEntry& source, const DirEntry& copy, uint64_t digest) {
    if (copies == 0) return false;
    --copies;
    out.Copy(
        {{std::string(share_.Name(source)), RecordedSideOf(source), RecordedSideOf(copy)}, digest});
    return true;
  });
  return out.Finish();
}
