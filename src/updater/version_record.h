// The versions one start read, kept for the next: each file's version text
// with the facts that show the file unchanged since, so that an unchanged
// file is not opened again. Also the files it found identical on both
// sides, with both sides' facts, so that a pair still the same is not read
// again to learn that nothing changed. The byte format is read as hostile input: a
// record that is not whole, not this format or not of the same two folders
// gives no entry at all, and every file is then read.
#ifndef PYREL_UPDATER_VERSION_RECORD_H_
#define PYREL_UPDATER_VERSION_RECORD_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "os/os.h"

enum class RecordSide : uint8_t { kNewVersion = 0, kProgram = 1 };

// A file whose newest time lies no more than this before the moment the record
// was written is not trusted: it may have changed again within the same
// time-stamp tick (2 s on FAT, 1 s on some SMB servers) after it was read,
// or on a file server whose clock runs behind by up to the rest.
constexpr int64_t kRacyTicks = 5 * kFileTicksPerSecond;

// Bounds of what is written and of what is read.
constexpr size_t kMaxRecordBytes = 4 << 20;
constexpr size_t kMaxRecordEntries = 40000;

class VersionRecord {
 public:
  VersionRecord(std::string program_folder, std::string new_version_folder);

  // Takes the entries of |bytes| when they are one whole record of this
  // format and of the same two folders. Otherwise leaves the record empty
  // and returns false.
  bool Parse(std::string_view bytes);
  // The record as written at |written_at|, with at most kMaxRecordEntries
  // entries of both kinds together in at most kMaxRecordBytes.
  std::string Serialise(int64_t written_at) const;

  // The recorded version of |name|, if its entry has the same size and
  // facts and was not written too soon after the file last changed.
  const std::string* Trusted(RecordSide side, const std::string& name, uint64_t size,
                             const FileFacts& facts) const;
  void Add(RecordSide side, const std::string& name, uint64_t size, const FileFacts& facts,
           const std::string& version);
  void Forget(RecordSide side, const std::string& name);

  // Whether |name| was found identical on both sides when |source| and
  // |local| (its listings' entries) had these same sizes, attributes and
  // facts, neither side changed too soon before the record was written.
  bool TrustedIdentical(const std::string& name, const DirEntry& source,
                        const DirEntry& local) const;
  void AddIdentical(const std::string& name, const DirEntry& source, const DirEntry& local);

  bool SameEntries(const VersionRecord& other) const {
    return entries_ == other.entries_ && identical_ == other.identical_;
  }
  // Whether an entry is distrusted for its times alone: writing the record
  // again, later, may let the next start trust it.
  bool HasRacyEntries() const;
  size_t size() const { return entries_.size() + identical_.size(); }

 private:
  struct Entry {
    uint64_t size = 0;
    FileFacts facts;
    std::string version;
    bool operator==(const Entry&) const = default;
  };
  // One side of a pair found identical: the copy test also compares the
  // attributes, and a listing gives them at no cost.
  struct Listed {
    uint64_t size = 0;
    uint32_t attributes = 0;
    FileFacts facts;
    bool operator==(const Listed&) const = default;
  };
  using Pair = std::pair<Listed, Listed>;  // source, local
  static Listed ListedOf(const DirEntry& entry);
  bool IsRacy(const FileFacts& facts) const;
  bool IsRacy(const Pair& pair) const;

  std::string program_folder_;
  std::string new_version_folder_;
  int64_t written_at_ = 0;
  std::map<std::pair<RecordSide, std::string>, Entry> entries_;
  std::map<std::string, Pair> identical_;
};

// The record's file name for a program folder: a hash of its full path, so
// that two program folders have two records. The path is also kept inside
// and checked, so that two paths of one hash cost a full read, nothing more.
std::string VersionRecordName(const std::string& program_folder);

#endif  // PYREL_UPDATER_VERSION_RECORD_H_
