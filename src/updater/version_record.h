// The record one start leaves in the user's cache for the next, as bytes:
// each file's version text with the facts that show the file unchanged
// since, the pairs it found identical on both sides, with both sides'
// facts, and the pairs it copied, with the digest of what it wrote. It is read and written entry by
// entry, never held whole. The bytes are read as hostile input: a record that is not whole, not
// this format or not of the same two folders is no record.
#ifndef PYREL_UPDATER_VERSION_RECORD_H_
#define PYREL_UPDATER_VERSION_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/file_system.h"

enum class RecordSide : uint8_t { kNewVersion = 0, kProgram = 1 };

// Bounds of what is written and of what is read.
constexpr size_t kMaxRecordBytes = 4 << 20;
constexpr size_t kMaxRecordEntries = 40000;
constexpr size_t kMaxRecordedNameBytes = 1024;

// A file's version as a start read it, with the size and facts its listing
// gave before the read. Only settled facts are recorded: others could not
// show the file unchanged.
struct RecordedVersion {
  RecordSide side = RecordSide::kNewVersion;
  std::string name;
  uint64_t size = 0;
  FactsPrint facts;
  std::string version;
};

// One side of a pair found identical: the copy test also compares the
// attributes, and a listing gives them at no cost.
struct RecordedSide {
  uint64_t size = 0;
  uint32_t attributes = 0;
  FactsPrint facts;
  bool operator==(const RecordedSide&) const = default;
};
RecordedSide RecordedSideOf(const DirEntry& entry);

struct RecordedPair {
  std::string name;
  RecordedSide source;
  RecordedSide local;
};

// A pair made identical by a copy. The copy was just written: its facts
// have not settled, and so show it unchanged only together with a local
// read that gives the digest again.
struct RecordedCopy : RecordedPair {
  uint64_t digest = 0;
};

// Takes a record's entries as they are read.
struct RecordEntries {
  virtual ~RecordEntries() = default;
  virtual void Version(const RecordedVersion& entry) = 0;
  virtual void Pair(const RecordedPair& pair) = 0;
  virtual void Copy(const RecordedCopy& copy) = 0;
};

// Reads a record of the two folders, handing each entry to |entries| as it
// is read; |written_at| is when it was written. False when the bytes are
// anything but one whole record of this format and of these folders: what
// was handed on before that is no record and must be forgotten.
bool ReadRecord(FileReader& file, const std::string& program_folder,
                const std::string& new_version_folder, RecordEntries& entries, int64_t* written_at);
bool ReadRecord(std::string_view bytes, const std::string& program_folder,
                const std::string& new_version_folder, RecordEntries& entries, int64_t* written_at);

// Writes a record piece by piece: first the count of versions, then each,
// then the count of pairs, then each, then the count of copies, then each.
// The counts go before the entries, so
// the caller knows them first: RecordBytes tells what fits.
class RecordWriter {
 public:
  RecordWriter(AtomicFileWriter& file, int64_t written_at, const std::string& program_folder,
               const std::string& new_version_folder);
  ~RecordWriter();

  void Count(size_t count);
  void Version(const RecordedVersion& entry);
  void Pair(const RecordedPair& pair);
  void Copy(const RecordedCopy& copy);
  // False when a write failed.
  bool Finish();

 private:
  class Fields;
  std::unique_ptr<Fields> out_;
};

// The bytes of a record's parts, so that a writer keeps within
// kMaxRecordBytes: the head and tail around the entries (the counts and the
// checksum), a version entry, a pair, a copy.
size_t RecordFrameBytes(const std::string& program_folder, const std::string& new_version_folder);
size_t RecordedVersionBytes(std::string_view name, const std::string& version);
size_t RecordedPairBytes(std::string_view name);
size_t RecordedCopyBytes(std::string_view name);

// The record's file name for a program folder: a hash of its full path, so
// that two program folders have two records. The path is also kept inside
// and checked, so that two paths of one hash cost a full read, nothing more.
std::string VersionRecordName(const std::string& program_folder);

#endif  // PYREL_UPDATER_VERSION_RECORD_H_
