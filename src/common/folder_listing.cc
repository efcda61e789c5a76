/*
 * Holds one listing of a folder and an index from name to position, so that Find answers without
 * asking the system again.
 */
#include "common/folder_listing.h"

void FolderListing::Take(OsInterface& os, const std::string& folder) {
  os_ = &os;
  entries_ = os.ListFolder(folder);
  by_key_.clear();
  // Of two entries with equal keys, emplace keeps the first. Positions stay right only while
  // entries are neither added, removed nor reordered.
  for (size_t i = 0; i < entries_.size(); ++i) by_key_.emplace(Key(entries_[i].name), i);
}

DirEntry* FolderListing::Find(const std::string& name) {
  if (!os_) return nullptr;
  const auto found = by_key_.find(Key(name));
  return found == by_key_.end() ? nullptr : &entries_[found->second];
}

std::string FolderListing::Key(const std::string& name) const {
#ifdef _WIN32
  return os_->UpperCase(name);
#else
  return name;
#endif
}
