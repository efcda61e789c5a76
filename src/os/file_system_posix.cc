// The files on POSIX systems. Names are bytes and compared exactly; the
// read-only flag is the owner's write permission. Listing, copies and the
// launcher's own small files have rooms of their own.
#include "os/file_system_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text_rules.h"
#include "os/file_system.h"
#include "os/pe_version.h"
#include "os/posix_calls.h"
#include "os/profile_reader.h"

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

std::string BareName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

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

std::string FullPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  return resolved;
}

SystemError RealFileSystem::LastError() {
  const int error = errno;
  return {static_cast<uint32_t>(error), std::strerror(error)};
}
