// What a listing tells of a folder's entries, and what tells that a file is
// still the one seen before.
#ifndef PYREL_OS_FOLDER_ENTRIES_H_
#define PYREL_OS_FOLDER_ENTRIES_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_time.h"

// What tells that a file is still the one seen before, without opening it:
// whatever the system gives with the size at no extra cost, zero where it
// gives nothing. POSIX: modification and status-change times and the
// device and inode numbers, except on a FUSE file system, whose inode
// numbers change with every mount and whose change time is the
// modification time. Windows: last-write and creation times; the folder
// listing also gives the change time, the file ID and the volume's serial
// number where the file system reports them, which a single status call
// cannot get without opening the file. So compare facts only with facts
// from the same call.
struct FileFacts {
  int64_t modified = 0;
  int64_t changed = 0;  // status change (POSIX), change time (Windows)
  int64_t created = 0;  // creation (Windows)
  uint64_t volume = 0;
  uint64_t file_id = 0;

  bool operator==(const FileFacts&) const = default;
  // The latest of the times: a file changed after it may look unchanged.
  int64_t Newest() const { return std::max({modified, changed, created}); }
};

// A file whose newest time lies no more than this before the moment its
// facts were taken may change again within the same time-stamp tick (2 s on
// FAT, 1 s on some SMB servers) and keep them, or lie on a file server whose
// clock runs behind by up to the rest: its facts do not show it unchanged.
constexpr int64_t kUnsettledTicks = 5 * kFileTicksPerSecond;

// What a start keeps of a file's facts: a fingerprint of all five, and
// whether they had settled when taken. Two prints are equal only for the
// same facts settled alike, and only settled ones tell a file unchanged.
struct FactsPrint {
  uint64_t bits = 0;  // the lowest: settled

  bool operator==(const FactsPrint&) const = default;
  bool settled() const { return bits & 1; }
};
// The print of |facts| taken at |taken_at| (the system clock, before they
// were read).
FactsPrint PrintOf(const FileFacts& facts, int64_t taken_at);

// What a listing gives of one entry of a folder, or a status call of one
// file. Its name is kept in its listing's names, packed with the others.
struct DirEntry {
  uint32_t name_at = 0;  // where in its listing's names its name begins
  uint32_t attributes = 0;
  uint64_t size = 0;
  FactsPrint facts;
};

// A folder's entries as one listing gave them: the names one after another,
// each ending in a NUL, and a row of fixed size an entry, so that a big
// folder costs little more than its names.
class FolderEntries {
 public:
  FolderEntries() = default;
  // An entry, nothing known of it yet but its name, for each name |packed|
  // holds one after another, each ending in a NUL: made at its exact size.
  explicit FolderEntries(std::string packed);

  // Adds an entry of |name|, which has no NUL.
  DirEntry& Add(std::string_view name, uint64_t size = 0, uint32_t attributes = 0,
                FactsPrint facts = {});
  // Lets go of the room a growing listing kept.
  void ShrinkToFit();
  // Removes the entries |gone| says so of; their names stay, unused.
  template <typename Gone>
  void RemoveIf(Gone gone) {
    std::erase_if(rows_, gone);
  }

  // Lets each entry whose name |other| holds as well, as |find| finds it
  // there, take the name from |other| and go without its own: two listings
  // of one release's folders hold the same names. |other| must outlive
  // these entries, its names unchanged.
  void TakeNamesFrom(const FolderEntries& other,
                     const std::function<const DirEntry*(std::string_view)>& find);

  std::string_view Name(const DirEntry& entry) const {
    if (entry.name_at & kTakenName) return borrowed_->data() + (entry.name_at & ~kTakenName);
    return names_.data() + entry.name_at;
  }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  DirEntry& operator[](size_t at) { return rows_[at]; }
  const DirEntry& operator[](size_t at) const { return rows_[at]; }
  std::vector<DirEntry>::iterator begin() { return rows_.begin(); }
  std::vector<DirEntry>::iterator end() { return rows_.end(); }
  std::vector<DirEntry>::const_iterator begin() const { return rows_.begin(); }
  std::vector<DirEntry>::const_iterator end() const { return rows_.end(); }

 private:
  // Marks a name_at that points into |borrowed_|.
  static constexpr uint32_t kTakenName = uint32_t{1} << 31;

  std::string names_;
  const std::string* borrowed_ = nullptr;
  std::vector<DirEntry> rows_;
};

#endif  // PYREL_OS_FOLDER_ENTRIES_H_
