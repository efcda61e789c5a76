// A folder as one start lists it: taken once, and asked by name as often as
// needed, so that a file the listing described costs no further status call.
#ifndef PYREL_COMMON_FOLDER_LISTING_H_
#define PYREL_COMMON_FOLDER_LISTING_H_

#include <map>
#include <string>
#include <vector>

#include "os/os.h"

class FolderListing {
 public:
  // Lists |folder| (which ends in a separator), replacing what was held.
  void Take(OsInterface& os, const std::string& folder);

  // Mutable, so that a step that changes a file can say so.
  std::vector<DirEntry>& entries() { return entries_; }
  // False before Take, and when the folder could not be listed: a program
  // folder always holds the launcher itself.
  bool listed() const { return !entries_.empty(); }

  // The entry of |name|, compared as the system compares names (without
  // regard to case on Windows); null when the listing has none.
  DirEntry* Find(const std::string& name);

 private:
  std::string Key(const std::string& name) const;

  OsInterface* os_ = nullptr;
  std::vector<DirEntry> entries_;
  std::map<std::string, size_t> by_key_;
};

#endif  // PYREL_COMMON_FOLDER_LISTING_H_
