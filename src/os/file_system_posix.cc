// The files on POSIX systems. Names are bytes and compared exactly; the
// read-only flag is the owner's write permission.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text_rules.h"
#include "os/pe_version.h"
#include "os/posix_calls.h"
#include "os/profile_reader.h"
#include "os/real_file_system.h"
#include "os/temporary_names.h"

namespace {

// Of the entry itself (lstat): a link's permission bits mean nothing.
uint32_t AttributesOf(const struct stat& st, std::string_view name) {
  uint32_t attributes = 0;
  if (S_ISLNK(st.st_mode)) {
    attributes |= kAttrReparsePoint;
  } else {
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  }
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes ? attributes : kAttrNormal;
}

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

std::string BareName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The buffer is on the stack: an allocation failing here would leave the
// half-made copy behind. Over a share every read is a request, and on FUSE
// also a status call: a quarter of a megabyte a read asks fewer than cp.
bool ReadWriteContent(int from, int to, Progress* copied) {
  char buffer[256 << 10];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(got))) return false;
    if (copied) *copied += static_cast<uint64_t>(got);
  }
}

// The kernel copies without bringing the data up to this process; where it
// will not (another file system on older kernels, a file system without the
// call) read and write go on from where it stopped. Pieces of 8 MiB let a
// watcher see a long copy move.
bool CopyContent(int from, int to, Progress* progress) {
  for (;;) {
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 8 << 20, 0);
    if (copied == 0) return true;
    if (copied > 0 && progress) *progress += static_cast<uint64_t>(copied);
    if (copied > 0 || errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    return ReadWriteContent(from, to, progress);
  }
}

// What a copy's permission bits are: no set-id bit survives a copy.
mode_t CopiedMode(const struct stat& source) {
  return source.st_mode & 07777 & ~(S_ISUID | S_ISGID);
}

// The local copy is mapped, so that only the source is copied out of the
// cache. The source, which may lie on a share and change under us, is read:
// a mapped file cut short would kill the process. A window at a time, so
// that a large file costs no more memory than a small one.
bool SameContent(int source, int local, size_t size) {
  constexpr size_t kWindow = 256 << 10;
  std::vector<char> buffer(std::min(size, kWindow));
  for (size_t at = 0; at < size;) {
    const size_t length = std::min(kWindow, size - at);
    void* mapped =
        mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, local, static_cast<off_t>(at));
    if (mapped == MAP_FAILED) return false;
    const char* expected = static_cast<const char*>(mapped);
    size_t compared = 0;
    bool same = true;
    while (same && compared < length) {
      const ssize_t got =
          pread(source, buffer.data(), length - compared, static_cast<off_t>(at + compared));
      same = got > 0 && memcmp(buffer.data(), expected + compared, static_cast<size_t>(got)) == 0;
      compared += got > 0 ? static_cast<size_t>(got) : 0;
    }
    munmap(mapped, length);
    if (!same) return false;
    at += length;
  }
  return true;
}

bool SameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Content, permission bits and modification time. Left in the cache: the
// caller flushes many copies at once before any of them is renamed. A source
// that moved while it was read was being written: what was read is no file
// anyone made.
bool CopyOpenFile(int from, int to, Progress* progress) {
  struct stat st;
  if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Read from start to end: the system then reads ahead twice as far, and
  // over a share asks half as often.
  posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!CopyContent(from, to, progress)) return false;
  struct stat after;
  struct stat copied;
  if (fstat(from, &after) != 0 || !SameSizeAndTime(st, after)) return false;
  if (fstat(to, &copied) != 0 || copied.st_size != st.st_size) return false;
  if (fchmod(to, CopiedMode(st)) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(to, times);
  return true;
}

// A new file, created and locked. The lock, not the name, tells another
// launcher that the file is being written: process ids are reused. A remover
// that took the lock first has unlinked the name, so the lock counts only
// once the name is seen still there.
int CreateClaimed(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL: never through an existing entry, a link included.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A file system without locks: the file goes unclaimed.
    if (flock(fd, LOCK_EX) != 0) return fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
  }
  return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The share's workers allocate little; an arena of their own each would
// keep pages the main thread's frees could have served.
RealFileSystem::RealFileSystem() {
  mallopt(M_ARENA_MAX, 1);
}

RealFileSystem::~RealFileSystem() {
  for (const auto& [path, fd] : claimed_) close(static_cast<int>(fd));
  for (const auto& [path, fd] : tested_) close(fd);
}

void RealFileSystem::Claim(const std::string& path, intptr_t fd) {
  std::lock_guard lock(mutex_);
  claimed_[path] = fd;
}

void RealFileSystem::Unclaim(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = claimed_.find(path);
  if (found == claimed_.end()) return;
  close(static_cast<int>(found->second));
  claimed_.erase(found);
}

bool RealFileSystem::FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RealFileSystem::DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t RealFileSystem::GetAttributes(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return kInvalidAttributes;
  return AttributesOf(st, BareName(path));
}

// Only the read-only flag has a place in a file mode; it takes or gives the
// owner's write permission and leaves every other mode bit alone. The entry
// is pinned by a descriptor that does not follow a link, so that a link put
// in its place between the look and the change is refused, not followed.
bool RealFileSystem::SetAttributes(const std::string& path, uint32_t attributes) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool done = false;
  if (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode) && (S_ISDIR(st.st_mode) || st.st_nlink == 1)) {
    const mode_t mode = (attributes & kAttrReadOnly) ? st.st_mode & ~S_IWUSR : st.st_mode | S_IWUSR;
    // A descriptor opened for its path alone takes no fchmod; its entry in
    // /proc names exactly the pinned file.
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd);
    done = (mode & 07777) == (st.st_mode & 07777) || chmod(pinned.c_str(), mode & 07777) == 0;
  }
  close(fd);
  return done;
}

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
  if (!dir) return {};
  const int dir_fd = dirfd(dir);
  struct statfs fs;
  const bool known = fstatfs(dir_fd, &fs) == 0;
  std::string names;  // each ends in a NUL
  while (const dirent* found = readdir(dir)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    names.append(name.data(), name.size() + 1);
    if (listed) ++*listed;
  }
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
  if (lstat(path.c_str(), &st) != 0) return false;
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

bool RealFileSystem::IsCopyOf(const std::string& from, const std::string& to) {
  const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return false;
  const int target = open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat s, t;
  const bool same =
      target >= 0 && fstat(source, &s) == 0 && fstat(target, &t) == 0 && S_ISREG(s.st_mode) &&
      S_ISREG(t.st_mode) && t.st_nlink == 1 && s.st_size == t.st_size &&
      (t.st_mode & 07777) == CopiedMode(s) && t.st_uid == geteuid() && t.st_gid == getegid() &&
      s.st_mtim.tv_sec == t.st_mtim.tv_sec && s.st_mtim.tv_nsec == t.st_mtim.tv_nsec &&
      SameContent(source, target, static_cast<size_t>(s.st_size));
  close(source);
  if (target >= 0) close(target);
  return same;
}

// A file found whole is most often copied next: it stays open for that
// copy, so that a share sees one open where it saw two, and what is copied
// is the very file found whole. A copy this process made is never copied
// from, and a link never at all.
bool RealFileSystem::IsWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno != ELOOP || PeFileIsWhole(path);
  // Only the headers, read where they lie: reading ahead of them would start
  // the copy that may follow with small requests.
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  const bool whole = PeOpenFileIsWhole(fd);
  if (whole && KeepTested(path, fd)) return true;
  close(fd);
  return whole;
}

// A few only: a test whose copy never comes holds its file until newer
// tests push it out.
bool RealFileSystem::KeepTested(const std::string& path, int fd) {
  int pushed_out = -1;
  {
    std::lock_guard lock(mutex_);
    if (claimed_.contains(path)) return false;
    tested_.emplace_back(path, fd);
    if (tested_.size() > kMaxTestedOpen) {
      pushed_out = tested_.front().second;
      tested_.pop_front();
    }
  }
  // Closed outside the lock: closing a share's file waits for the server.
  if (pushed_out >= 0) close(pushed_out);
  return true;
}

int RealFileSystem::TakeTested(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(tested_.begin(), tested_.end(),
                                  [&](const auto& tested) { return tested.first == path; });
  if (found == tested_.end()) return -1;
  const int fd = found->second;
  tested_.erase(found);
  return fd;
}

bool RealFileSystem::CopyToNewFile(const std::string& from, const std::string& to,
                                   Progress* copied) {
  int source = TakeTested(from);
  if (source < 0) source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return false;
  const int target = CreateClaimed(to);
  if (target < 0) {
    close(source);
    return false;
  }
  const bool whole = CopyOpenFile(source, target, copied);
  close(source);
  if (!whole) {
    // The failure's reason is the copy's, not the clean-up's.
    const int error = errno;
    unlink(to.c_str());
    close(target);
    errno = error;
    return false;
  }
  // The disk starts on it now, while the next copies are made: the flush
  // that puts them all on the disk then waits the less.
  sync_file_range(target, 0, 0, SYNC_FILE_RANGE_WRITE);
  Claim(to, target);
  return true;
}

// Writing back every file first lets the file system commit them in one
// journal transaction rather than one per file.
bool RealFileSystem::FlushNewFiles(const std::string& folder) {
  std::lock_guard lock(mutex_);
  bool flushed = true;
  for (const auto& [path, fd] : claimed_) {
    if (path.starts_with(folder))
      sync_file_range(static_cast<int>(fd), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (const auto& [path, fd] : claimed_) {
    if (path.starts_with(folder) && fsync(static_cast<int>(fd)) != 0) flushed = false;
  }
  return flushed;
}

// The usual limit of 1,024 open files would cut a big release into batches.
size_t RealFileSystem::MostHeldCopies() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024 - kOpenFilesBesideCopies;
  const rlim_t wanted = std::min<rlim_t>(files.rlim_max, kOpenFilesAtMost);
  if (files.rlim_cur < wanted) {
    KeepFirstFileLimit(files);
    struct rlimit raised = files;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  const size_t open_at_most = std::min<rlim_t>(files.rlim_cur, kOpenFilesAtMost);
  return open_at_most > kOpenFilesBesideCopies ? open_at_most - kOpenFilesBesideCopies : 0;
}

uint64_t RealFileSystem::FreeBytes(const std::string& folder) {
  struct statvfs disk;
  if (statvfs(folder.c_str(), &disk) != 0) return 0;
  return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// The file systems of disks and memory in common use. Any other may be a
// client of some server (FUSE, NFS, CIFS, Ceph, 9p, AFS and more), and so
// counts as one.
bool RealFileSystem::IsOnLocalDisk(const std::string& folder) {
  constexpr decltype(statfs::f_type) kZfsMagic = 0x2FC12FC1;
  constexpr decltype(statfs::f_type) kLocal[] = {
      EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
      RAMFS_MAGIC,       F2FS_SUPER_MAGIC,  kZfsMagic,         OVERLAYFS_SUPER_MAGIC,
      MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, SQUASHFS_MAGIC,    EROFS_SUPER_MAGIC_V1,
      ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC};
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  return std::ranges::find(kLocal, fs.f_type) != std::end(kLocal);
}

bool RealFileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  Unclaim(from);
  return true;
}

// A rename gives the name to the new file; a running program keeps the one
// it was started from.
bool RealFileSystem::MoveReplacingRunning(const std::string& from, const std::string& to) {
  return MoveReplacing(from, to);
}

bool RealFileSystem::MoveToFreeName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return false;
  Unclaim(from);
  return true;
}

bool RealFileSystem::IsInUse(const std::string&) {
  return false;
}

void RealFileSystem::SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Unlinked before the claim goes, so that no other launcher takes the name
// for a leftover in between.
bool RealFileSystem::RemoveFile(const std::string& path) {
  const bool removed = unlink(path.c_str()) == 0;
  Unclaim(path);
  return removed;
}

bool RealFileSystem::RemoveUnclaimedFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A link of that name was never a copy; one that cannot be opened cannot be
  // shown to be unclaimed.
  if (fd < 0) return errno == ELOOP && unlink(path.c_str()) == 0;
  bool removed = false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    struct stat held, named;
    removed = fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named) &&
              unlink(path.c_str()) == 0;
  }
  close(fd);
  return removed;
}

std::string RealFileSystem::ReadIniString(const std::string& path, const std::string& section,
                                          const std::string& key,
                                          const std::string& default_value) {
  return ReadProfileString(path, section, key, default_value);
}

bool RealFileSystem::ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                          uint32_t* version_ls) {
  // Outside Windows there is no user interface language to prefer.
  return ReadPeFixedFileVersion(path, kNoUserLanguage, version_ms, version_ls);
}

// The keywords it serves are ASCII.
std::string RealFileSystem::UpperCase(const std::string& text) {
  return AsciiUpperCase(text);
}

bool RealFileSystem::ReadSmallFile(const std::string& path, size_t limit, std::string* content) {
  return ReadWhole(OpenSmallFile(path, limit).get(), content);
}

namespace {

// Each missing folder on the way, as mkdir -p would make it; private to the
// user, as a cache is.
void MakeFolders(const std::string& folder) {
  for (size_t end = folder.find('/', 1); end != std::string::npos; end = folder.find('/', end + 1))
    mkdir(folder.substr(0, end).c_str(), 0700);
}

}  // namespace

bool RealFileSystem::WriteFileAtomically(const std::string& path, const std::string& content) {
  return WriteWhole(CreateFileAtomically(path), content);
}

namespace {

// Reads until |size| bytes are there, the file ends or reading fails, but
// never past the bound the file was opened with: a file that grows since it
// was looked at reads as one cut short, and so as a broken one.
class PosixFileReader : public FileReader {
 public:
  PosixFileReader(int fd, size_t limit) : fd_(fd), left_(limit) {}
  ~PosixFileReader() override { close(fd_); }

  size_t Read(char* buffer, size_t size) override {
    size = std::min(size, left_);
    size_t at = 0;
    while (at < size) {
      const ssize_t got = read(fd_, buffer + at, size - at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        left_ = 0;
        break;
      }
      at += static_cast<size_t>(got);
    }
    left_ -= std::min(left_, at);
    return at;
  }

 private:
  const int fd_;
  size_t left_;
};

// Not flushed: a record lost in a crash, or left empty by one, only costs
// the next start a full read.
class PosixAtomicFileWriter : public AtomicFileWriter {
 public:
  PosixAtomicFileWriter(int fd, std::string temporary, std::string path)
      : fd_(fd), temporary_(std::move(temporary)), path_(std::move(path)) {}
  ~PosixAtomicFileWriter() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temporary_.c_str());
  }

  bool Write(std::string_view bytes) override {
    written_ = written_ && WriteAll(fd_, bytes.data(), bytes.size());
    return written_;
  }

  bool Commit() override {
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    committed_ = written_ && closed && rename(temporary_.c_str(), path_.c_str()) == 0;
    return committed_;
  }

 private:
  int fd_;
  const std::string temporary_;
  const std::string path_;
  bool written_ = true;
  bool committed_ = false;
};

// A writer of a file under a name of this process beside |path|, renamed
// over |path| on Commit, so that a reader sees the old file or the new one
// whole. The writer holds a lock on it while it writes, which tells it from
// one a crashed writer left.
std::unique_ptr<AtomicFileWriter> WriterBeside(const std::string& path, mode_t mode) {
  std::string temporary = TemporaryBeside(path, static_cast<unsigned long>(getpid()));
  unlink(temporary.c_str());
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  flock(fd, LOCK_EX | LOCK_NB);
  return std::make_unique<PosixAtomicFileWriter>(fd, std::move(temporary), path);
}

// Removes the files a writer of |path| that is gone left beside it: a crash
// or a power cut in the middle of a writing leaves one, and nothing else
// would ever remove it. One whose lock can be taken has no writer; one that
// is another file by the time it is removed is left.
void RemoveLeftTemporaries(const std::string& path) {
  const std::string bare = BareName(path);
  const std::string folder = path.substr(0, path.size() - bare.size());
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const int dir_fd = dirfd(dir);
  while (const dirent* found = readdir(dir)) {
    if (!IsTemporaryOf(found->d_name, bare)) continue;
    const int fd = openat(dir_fd, found->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        fstatat(dir_fd, found->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      unlinkat(dir_fd, found->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

}  // namespace

std::unique_ptr<FileReader> RealFileSystem::OpenSmallFile(const std::string& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFileReader>(fd, limit);
}

// Written under a name of this process beside |path|, then renamed over it.
std::unique_ptr<AtomicFileWriter> RealFileSystem::CreateFileAtomically(const std::string& path) {
  MakeFolders(path.substr(0, path.size() - BareName(path).size()));
  RemoveLeftTemporaries(path);
  return WriterBeside(path, 0600);
}

std::string FullPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  return resolved;
}

// One write: the kernel appends it whole before any other process's write
// to the file. A short write is not continued, since a second write could
// land after another process's.
bool RealFileSystem::AppendToFile(const std::string& path, const std::string& content) {
  MakeFolders(path.substr(0, path.size() - BareName(path).size()));
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = write(fd, content.data(), content.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  const bool closed = close(fd) == 0;
  errno = error;
  return written == static_cast<ssize_t>(content.size()) && closed;
}

// Others read the status files the administrator gathers.
bool RealFileSystem::ReplaceSharedFile(const std::string& path, const std::string& content) {
  return WriteWhole(WriterBeside(path, 0644), content);
}

SystemError RealFileSystem::LastError() {
  const int error = errno;
  return {static_cast<uint32_t>(error), std::strerror(error)};
}
