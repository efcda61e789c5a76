// A folder as one start lists it: taken once, and asked by name as often as
// needed, so that a file the listing described costs no further status call.
#ifndef PYREL_COMMON_FOLDER_LISTING_H_
#define PYREL_COMMON_FOLDER_LISTING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_system.h"

class FolderListing {
 public:
  // Where an entry is not in the listing.
  static constexpr size_t kNowhere = static_cast<size_t>(-1);

  // Lists |folder| (which ends in a separator), replacing what was held.
  // The names |names_from| holds too are taken from there: it must outlive
  // this listing, and not be taken again meanwhile.
  void Take(FileSystem& os, const std::string& folder, const FolderListing* names_from = nullptr);

  // Mutable, so that a step that changes a file can say so.
  FolderEntries& entries() { return entries_; }
  const FolderEntries& entries() const { return entries_; }
  // The name of an entry of this listing.
  std::string_view Name(const DirEntry& entry) const { return entries_.Name(entry); }
  // False before Take, and when the folder could not be listed: a program
  // folder always holds the launcher itself.
  bool listed() const { return !entries_.empty(); }

  // The entry of |name|, compared as the system compares names (without
  // regard to case on Windows); null when the listing has none.
  DirEntry* Find(std::string_view name);
  const DirEntry* Find(std::string_view name) const;
  // The place of |entry| in this listing; kNowhere for an entry described
  // apart from it.
  size_t PlaceOf(const DirEntry& entry) const;

 private:
  std::string_view KeyAt(size_t at) const {
    return key_at_.empty() ? entries_.Name(entries_[at]) : keys_.data() + key_at_[at];
  }

  FileSystem* os_ = nullptr;
  FolderEntries entries_;
  // Where the system compares names without regard to case, each entry's
  // name so compared, packed one after another as the names are, and where
  // each begins; else empty, and the names serve.
  std::string keys_;
  std::vector<uint32_t> key_at_;
  // The entries' places in the order of their keys: looked up by halving,
  // at four bytes an entry.
  std::vector<uint32_t> order_;
};

#endif  // PYREL_COMMON_FOLDER_LISTING_H_
