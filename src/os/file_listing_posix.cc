// The folder listing and the status call on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "os/answers.h"
#include "os/file_system.h"
#include "os/file_system_posix.h"
#include "os/posix_calls.h"

namespace {

// Sizes as a Windows listing gives them: folders and links have none.
uint64_t ListedSize(const struct stat& st) {
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A FUSE file system (an smbnetfs mount of a share, say) numbers its inodes
// afresh on every mount and gives the modification time as change time.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

bool HasStableIdentity(const struct statfs& fs) {
  return fs.f_type != kFuseMagic;
}

// File systems where every status call may be a request to a server.
bool AsksAServer(const struct statfs& fs) {
  constexpr decltype(statfs::f_type) kNfsMagic = 0x6969;
  constexpr decltype(statfs::f_type) kCifsMagic = 0xFF534D42;
  constexpr decltype(statfs::f_type) kSmb2Magic = 0xFE534D42;
  return fs.f_type == kFuseMagic || fs.f_type == kNfsMagic || fs.f_type == kCifsMagic ||
         fs.f_type == kSmb2Magic;
}

FileFacts FactsOf(const struct stat& st, bool stable_identity) {
  FileFacts facts;
  facts.modified = Ticks(st.st_mtim);
  if (!stable_identity) return facts;
  facts.changed = Ticks(st.st_ctim);
  facts.volume = st.st_dev;
  facts.file_id = st.st_ino;
  return facts;
}

}  // namespace

namespace {

constexpr unsigned kServerStatThreads = 8;

// |entries| were listed at |listed_at|.
bool Describe(int dir_fd, bool stable, int64_t listed_at, const FolderEntries& entries,
              DirEntry* entry) {
  const std::string_view name = entries.Name(*entry);
  struct stat st;
  if (fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry->size = ListedSize(st);
  entry->attributes = AttributesOf(st, name);
  entry->facts = PrintOf(FactsOf(st, stable), listed_at);
  return true;
}

// Describes each of |entries| (named, nothing more yet), leaving out a name
// gone in between. A server answers status calls side by side, as it does
// copies: there the names are described several at once, each thread
// taking the next.
void DescribeAll(int dir_fd, bool stable, bool at_once, int64_t listed_at, FolderEntries& entries,
                 Progress* listed) {
  // No entry is ever of no attributes: those a name gone in between keeps.
  constexpr uint32_t kGone = 0;
  std::atomic<size_t> next{0};
  const auto describe = [&] {
    for (size_t at; (at = next++) < entries.size();) {
      if (!Describe(dir_fd, stable, listed_at, entries, &entries[at]))
        entries[at].attributes = kGone;
      if (listed) ++*listed;
    }
  };
  // Where the system gives no more threads, those it gave do the rest.
  std::vector<std::thread> threads;
  try {
    for (unsigned i = 1; at_once && i < kServerStatThreads && i < entries.size(); ++i)
      threads.emplace_back(describe);
  } catch (const std::system_error&) {
  }
  describe();
  for (std::thread& thread : threads) thread.join();
  entries.RemoveIf([](const DirEntry& entry) { return entry.attributes == kGone; });
}

}  // namespace

// The folder is read once, never rewound: a folder on an smbnetfs share
// lists nothing the second time round. The names are gathered first, packed
// one after another, so that the listing is made at its exact size: a
// listing grown entry by entry holds twice its room while it grows.
FolderEntries RealFileSystem::ListFolder(const std::string& folder, Progress* listed) {
  const int64_t listed_at = FileTimeNow();
  DIR* dir = opendir(folder.c_str());
  CountAnswer();
  if (!dir) return {};
  const int dir_fd = dirfd(dir);
  struct statfs fs;
  const bool known = fstatfs(dir_fd, &fs) == 0;
  CountAnswer();
  std::string names;  // each ends in a NUL
  while (const dirent* found = readdir(dir)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    names.append(name.data(), name.size() + 1);
    if (listed) ++*listed;
  }
  // The batch that told the listing's end.
  CountAnswer();
  names.shrink_to_fit();
  FolderEntries entries(std::move(names));
  DescribeAll(dir_fd, known && HasStableIdentity(fs), known && AsksAServer(fs), listed_at, entries,
              listed);
  closedir(dir);
  return entries;
}

bool RealFileSystem::DescribeFile(const std::string& path, DirEntry* entry) {
  const int64_t described_at = FileTimeNow();
  struct stat st;
  const bool found = lstat(path.c_str(), &st) == 0;
  CountAnswer();
  if (!found) return false;
  const std::string folder = path.substr(0, path.size() - BareName(path).size());
  entry->size = ListedSize(st);
  entry->attributes = AttributesOf(st, BareName(path));
  entry->facts = PrintOf(FactsOf(st, KeepsIdentity(folder)), described_at);
  return true;
}

bool RealFileSystem::KeepsIdentity(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    auto known = stable_identity_.find(folder);
    if (known != stable_identity_.end()) return known->second;
  }
  struct statfs fs;
  const bool stable =
      statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && HasStableIdentity(fs);
  std::lock_guard lock(mutex_);
  stable_identity_[folder] = stable;
  return stable;
}
