#include "os/folder_entries.h"

namespace {

// The finalizer of splitmix64: every bit of |value| moves about half of
// the bits of the result, so that facts a tick apart print far apart.
uint64_t Mixed(uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
  value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
  return value ^ (value >> 31);
}

}  // namespace

FactsPrint PrintOf(const FileFacts& facts, int64_t taken_at) {
  uint64_t print = 0x9e3779b97f4a7c15;
  for (const uint64_t fact :
       {static_cast<uint64_t>(facts.modified), static_cast<uint64_t>(facts.changed),
        static_cast<uint64_t>(facts.created), facts.volume, facts.file_id})
    print = Mixed(print ^ Mixed(fact + 0x9e3779b97f4a7c15));
  const bool settled = facts.Newest() < taken_at - kUnsettledTicks;
  return {(print & ~uint64_t{1}) | (settled ? 1 : 0)};
}

FolderEntries::FolderEntries(std::string packed) : names_(std::move(packed)) {
  rows_.resize(static_cast<size_t>(std::count(names_.begin(), names_.end(), '\0')));
  size_t at = 0;
  for (DirEntry& entry : rows_) {
    entry.name_at = static_cast<uint32_t>(at);
    at = names_.find('\0', at) + 1;
  }
}

DirEntry& FolderEntries::Add(std::string_view name, uint64_t size, uint32_t attributes,
                             FactsPrint facts) {
  DirEntry& entry = rows_.emplace_back();
  entry.name_at = static_cast<uint32_t>(names_.size());
  entry.attributes = attributes;
  entry.size = size;
  entry.facts = facts;
  names_.append(name);
  names_.push_back('\0');
  return entry;
}

void FolderEntries::ShrinkToFit() {
  names_.shrink_to_fit();
  rows_.shrink_to_fit();
}

void FolderEntries::TakeNamesFrom(const FolderEntries& other,
                                  const std::function<const DirEntry*(std::string_view)>& find) {
  std::string own;
  for (DirEntry& entry : rows_) {
    const std::string_view name = Name(entry);
    const DirEntry* same = find(name);
    if (same && other.Name(*same) == name && !(same->name_at & kTakenName)) {
      entry.name_at = kTakenName | same->name_at;
      continue;
    }
    entry.name_at = static_cast<uint32_t>(own.size());
    own.append(name);
    own.push_back('\0');
  }
  own.shrink_to_fit();
  // Swapped, not assigned: a short string assigned keeps the room the old
  // names took.
  names_.swap(own);
  borrowed_ = &other.names_;
}
