// The file versions of one start, and the record of them kept for the next.
#ifndef PYREL_UPDATER_KNOWN_VERSIONS_H_
#define PYREL_UPDATER_KNOWN_VERSIONS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/folder_listing.h"
#include "launcher/launch_context.h"
#include "updater/version_reads.h"
#include "updater/version_record.h"

// The file versions of this start: taken from the record the last start
// that updated left in the user's cache, and from the one the folder's last
// start left for every user of it, where a file's facts show it unchanged
// since, read from the file otherwise. The record only ever
// spares reads; a record that cannot be read or written costs reads.
//
// What the record says of a file is kept beside that file's entry in this
// start's listings, and only where the file is still listed as it was: an
// entry of a file changed or gone is dropped as it is read. So a start
// holds no more than its two listings and a few bytes a file, however big
// the record.
//
// Each entry asked of names a listed file: the new-version folder's is of
// |share|, the program folder's of the context's listing. A file described
// apart from them is read and not recorded.
class KnownVersions {
 public:
  KnownVersions(LaunchContext& context, FolderListing& share);

  // |entry| was taken before the read: a file that changes in between is
  // recorded with facts it no longer has, and read again next time.
  std::string Version(RecordSide side, const std::string& name, const DirEntry& entry,
                      VersionOrigin* origin);

  // From now on Version takes the new-version folder's versions from the
  // reads |ahead| made, where it made them.
  void ReadAhead(VersionReads& ahead) { ahead_ = &ahead; }
  // Whether Version would read the file rather than take the record's
  // answer, asked before the walk reaches it.
  bool MustRead(RecordSide side, const DirEntry& entry) const {
    return !(StateOf(side, entry) & kRecordedVersion);
  }

  // Whether the record shows the pair whose listings' entries are |source|
  // and |local| still as a start found it: identical. Kept for the next
  // start when it does.
  bool KnownIdentical(const DirEntry& source, const DirEntry& local);
  // Whether the record answers for the pair without the share: found
  // identical, or copied and so to be proven by a local read. Asked before
  // the walk reaches the pair.
  bool RecordsIdentical(const DirEntry& source, const DirEntry& local) const {
    return BothOf(source, local) & (kRecordedIdentical | kRecordedCopy);
  }
  // Whether the record shows the pair as a start copied it, and a read of
  // |local| gives the digest of that copy again: the local file holds what
  // the share's file, unchanged since, held then. The share is not asked.
  bool ProvenCopy(const DirEntry& source, const DirEntry& local);
  // This start knows the version of |entry| without a read: a proven
  // copy's is its local file's. Kept as a version read would be.
  void Learned(RecordSide side, const DirEntry& entry, const std::string& version);
  // This start found the pair identical by comparing it whole. The entries
  // were taken before the comparison, as for a version.
  void FoundIdentical(const DirEntry& source, const DirEntry& local);

  // A local file this start replaces is read again next time.
  void Replaced(const std::string& name);
  // This start put a copy of the share's |source| in place, and |digest| is
  // that of what it wrote: the next start proves it by a local read.
  void Copied(const DirEntry& source, uint64_t digest);

  // Only what this start saw is kept: entries of files gone go with them.
  void Save();

 private:
  // What is known of a listed file beyond its entry.
  enum State : uint8_t {
    kRecordedVersion = 1,    // the record's version holds
    kRecordedIdentical = 2,  // the record's pair holds, marked on both sides
    kVersion = 4,            // this start took or read the version
    kIdentical = 8,          // this start took or found the pair
    kRecordedCopy = 16,      // the record's copy holds so far, marked on both sides
    kCopy = 32,              // this start made or proved a copy, marked on the share's side
  };
  class RecordReading;

  // The place of |entry| in its side's listing; kNowhere for an entry
  // described apart from it.
  size_t PlaceOf(RecordSide side, const DirEntry& entry) const;
  size_t PlaceOf(RecordSide side, const std::string& name) const;
  // Whether |path| holds |size| bytes of the digest |digest|.
  bool Holds(const std::string& path, uint64_t size, uint64_t digest) const;
  uint8_t StateOf(RecordSide side, const DirEntry& entry) const;
  // What is marked on both sides of a pair.
  uint8_t BothOf(const DirEntry& source, const DirEntry& local) const {
    return StateOf(RecordSide::kNewVersion, source) & StateOf(RecordSide::kProgram, local);
  }
  FolderListing& Listing(RecordSide side) const;
  std::string Read(RecordSide side, const std::string& name);
  // The versions, then the pairs, this start keeps, in listing order, until
  // |each| says no more.
  void ForEachVersion(const std::function<bool(RecordSide, size_t)>& each) const;
  void ForEachPair(const std::function<bool(const DirEntry&, const DirEntry&)>& each) const;
  // The copies this start keeps, each with its local file as |local| lists it.
  void ForEachCopy(
      const FolderListing& local,
      const std::function<bool(const DirEntry&, const DirEntry&, uint64_t digest)>& each) const;
  bool LeftUntaken() const;
  // Keeps |packed| as the version of the entry at |at| of |side|'s listing.
  void Keep(RecordSide side, size_t at, uint64_t packed);
  uint64_t VersionAt(RecordSide side, size_t at) const;
  // |local|: the program folder listed after the copies were put in place.
  bool Write(int64_t written_at, const FolderListing& local, AtomicFileWriter& file) const;
  void ReadOwnRecord();
  void ReadSharedRecord();

  LaunchContext& context_;
  FolderListing& share_;
  std::string path_;  // empty without a cache folder
  // By side, then by place in that side's listing.
  std::vector<uint8_t> states_[2];
  // Where in |distinct_| the version of each is. A release gives most of
  // its files one version: each version is kept once.
  std::vector<uint32_t> version_at_[2];
  std::vector<uint64_t> distinct_;  // packed
  std::unordered_map<uint64_t, uint32_t> places_;
  // The digests of copies, by place in the share's listing.
  std::unordered_map<size_t, uint64_t> digests_;
  // Entries of the record read that no longer hold, and those that hold
  // and that this start did not take: either way the record changes.
  size_t dropped_ = 0;
  // Whether this start added or dropped an entry the record read did not
  // have the same.
  bool changed_ = false;
  VersionReads* ahead_ = nullptr;
};

#endif  // PYREL_UPDATER_KNOWN_VERSIONS_H_
