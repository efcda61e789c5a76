#include "common/folder_listing.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

void FolderListing::Take(FileSystem& os, const std::string& folder,
                         const FolderListing* names_from) {
  os_ = &os;
  entries_ = os.ListFolder(folder);
  if (names_from && names_from->listed())
    entries_.TakeNamesFrom(names_from->entries_,
                           [names_from](std::string_view name) { return names_from->Find(name); });
  keys_.clear();
  key_at_.clear();
#ifdef _WIN32
  key_at_.reserve(entries_.size());
  for (const DirEntry& entry : entries_) {
    key_at_.push_back(static_cast<uint32_t>(keys_.size()));
    keys_ += os.UpperCase(std::string(Name(entry)));
    keys_.push_back('\0');
  }
  keys_.shrink_to_fit();
#endif
  order_.resize(entries_.size());
  order_.shrink_to_fit();
  std::iota(order_.begin(), order_.end(), 0u);
  // Stable, so that of two entries with one key the first listed is found.
  std::stable_sort(order_.begin(), order_.end(),
                   [this](uint32_t a, uint32_t b) { return KeyAt(a) < KeyAt(b); });
}

const DirEntry* FolderListing::Find(std::string_view name) const {
  if (!os_) return nullptr;
#ifdef _WIN32
  const std::string key = os_->UpperCase(std::string(name));
#else
  const std::string_view key = name;
#endif
  const auto found =
      std::lower_bound(order_.begin(), order_.end(), std::string_view(key),
                       [this](uint32_t at, std::string_view wanted) { return KeyAt(at) < wanted; });
  if (found == order_.end() || KeyAt(*found) != key) return nullptr;
  return &entries_[*found];
}

DirEntry* FolderListing::Find(std::string_view name) {
  return const_cast<DirEntry*>(std::as_const(*this).Find(name));
}

size_t FolderListing::PlaceOf(const DirEntry& entry) const {
  if (entries_.empty()) return kNowhere;
  const DirEntry* first = &entries_[0];
  const std::less<const DirEntry*> before;
  if (before(&entry, first) || !before(&entry, first + entries_.size())) return kNowhere;
  return static_cast<size_t>(&entry - first);
}
