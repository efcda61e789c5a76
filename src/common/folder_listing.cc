#include "common/folder_listing.h"

#include <algorithm>
#include <numeric>

void FolderListing::Take(OsInterface& os, const std::string& folder) {
  os_ = &os;
  entries_ = os.ListFolder(folder);
  // Held for the whole start: the room a growing listing keeps is let go.
  entries_.shrink_to_fit();
  keys_.clear();
#ifdef _WIN32
  keys_.reserve(entries_.size());
  for (const DirEntry& entry : entries_) keys_.push_back(os.UpperCase(entry.name));
#endif
  order_.resize(entries_.size());
  std::iota(order_.begin(), order_.end(), 0u);
  // Stable, so that of two entries with one key the first listed is found.
  std::stable_sort(order_.begin(), order_.end(),
                   [this](uint32_t a, uint32_t b) { return KeyAt(a) < KeyAt(b); });
}

DirEntry* FolderListing::Find(const std::string& name) {
  if (!os_) return nullptr;
  const std::string key = Key(name);
  const auto found = std::lower_bound(
      order_.begin(), order_.end(), key,
      [this](uint32_t at, const std::string& wanted) { return KeyAt(at) < wanted; });
  if (found == order_.end() || KeyAt(*found) != key) return nullptr;
  return &entries_[*found];
}

std::string FolderListing::Key(const std::string& name) const {
#ifdef _WIN32
  return os_->UpperCase(name);
#else
  return name;
#endif
}
