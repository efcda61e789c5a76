// The file versions of one start, and the record of them kept for the next.
#ifndef PYREL_UPDATER_KNOWN_VERSIONS_H_
#define PYREL_UPDATER_KNOWN_VERSIONS_H_

#include <string>

#include "launcher/launch_context.h"
#include "updater/version_reads.h"
#include "updater/version_record.h"

// The file versions of this start: taken from the record the last start
// that updated left in the user's cache where a file's facts show it
// unchanged since, read from the file otherwise. The record only ever
// spares reads; a record that cannot be read or written costs reads.
class KnownVersions {
 public:
  explicit KnownVersions(LaunchContext& context);

  // |entry| was taken before the read: a file that changes in between is
  // recorded with facts it no longer has, and read again next time.
  std::string Version(RecordSide side, const std::string& name, const DirEntry& entry,
                      VersionOrigin* origin);

  // From now on Version takes the new-version folder's versions from the
  // reads |ahead| made, where it made them.
  void ReadAhead(VersionReads& ahead) { ahead_ = &ahead; }
  // Whether Version would read the file rather than take the record's
  // answer, asked before the walk reaches it.
  bool MustRead(RecordSide side, const std::string& name, const DirEntry& entry) const {
    return !recorded_.Trusted(side, name, entry.size, entry.facts);
  }

  // Whether the record shows the pair of |name|, whose listings' entries
  // are |source| and |local|, still as a start found it: identical. Kept for
  // the next start when it does.
  bool KnownIdentical(const std::string& name, const DirEntry& source, const DirEntry& local);
  // What KnownIdentical will tell, asked before the walk reaches the pair.
  bool RecordsIdentical(const std::string& name, const DirEntry& source,
                        const DirEntry& local) const {
    return recorded_.TrustedIdentical(name, source, local);
  }
  // This start found the pair identical by comparing it whole. The entries
  // were taken before the comparison, as for a version.
  void FoundIdentical(const std::string& name, const DirEntry& source, const DirEntry& local) {
    seen_.AddIdentical(name, source, local);
    changed_ = true;
  }

  // A local file this start replaces is read again next time.
  void Replaced(const std::string& name) {
    if (seen_.Forget(RecordSide::kProgram, name)) changed_ = true;
  }

  // Only what this start saw is kept: entries of files gone go with them.
  void Save();

 private:
  std::string Read(RecordSide side, const std::string& name);

  LaunchContext& context_;
  std::string path_;  // empty without a cache folder
  // Entries move from the record read to the one this start writes as they
  // are found still true.
  VersionRecord recorded_;
  VersionRecord seen_;
  // Whether this start added or dropped an entry the record read did not
  // have the same.
  bool changed_ = false;
  VersionReads* ahead_ = nullptr;
};

#endif  // PYREL_UPDATER_KNOWN_VERSIONS_H_
