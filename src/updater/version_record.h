// The versions one start read, kept for the next: each file's version text
// with the facts that show the file unchanged since, so that an unchanged
// file is not opened again. The byte format is read as hostile input: a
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
  // entries in at most kMaxRecordBytes.
  std::string Serialise(int64_t written_at) const;

  // The recorded version of |name|, if its entry has the same size and
  // facts and was not written too soon after the file last changed.
  const std::string* Trusted(RecordSide side, const std::string& name, uint64_t size,
                             const FileFacts& facts) const;
  void Add(RecordSide side, const std::string& name, uint64_t size, const FileFacts& facts,
           const std::string& version);
  void Forget(RecordSide side, const std::string& name);

  bool SameEntries(const VersionRecord& other) const { return entries_ == other.entries_; }
  // Whether an entry is distrusted for its times alone: writing the record
  // again, later, may let the next start trust it.
  bool HasRacyEntries() const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t size = 0;
    FileFacts facts;
    std::string version;
    bool operator==(const Entry&) const = default;
  };
  bool IsRacy(const Entry& entry) const;

  std::string program_folder_;
  std::string new_version_folder_;
  int64_t written_at_ = 0;
  std::map<std::pair<RecordSide, std::string>, Entry> entries_;
};

// The record's file name for a program folder: a hash of its full path, so
// that two program folders have two records. The path is also kept inside
// and checked, so that two paths of one hash cost a full read, nothing more.
std::string VersionRecordName(const std::string& program_folder);

#endif  // PYREL_UPDATER_VERSION_RECORD_H_
