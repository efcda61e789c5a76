// The copies of new versions on POSIX systems: made, compared, held and
// flushed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/answers.h"
#include "os/content_digest.h"
#include "os/file_system.h"
#include "os/pe_version.h"
#include "os/posix_calls.h"

namespace {

// The buffer is on the stack: an allocation failing here would leave the
// half-made copy behind. Over a share every read is a request, and on FUSE
// also a status call: a quarter of a megabyte a read asks fewer than cp.
bool ReadWriteContent(int from, int to, Progress* copied, ContentDigest* digest) {
  char buffer[256 << 10];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    CountAnswer();
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buffer, static_cast<size_t>(got))) return false;
    if (copied) *copied += static_cast<uint64_t>(got);
    if (digest) digest->Add(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

// What the kernel copied never came up to this process: the new file, still
// in the cache, is read back instead.
bool DigestWritten(int fd, ContentDigest* digest) {
  char buffer[256 << 10];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    digest->Add(std::string_view(buffer, static_cast<size_t>(got)));
    at += got;
  }
}

// The kernel copies without bringing the data up to this process; where it
// will not (another file system on older kernels, a file system without the
// call) read and write go on from where it stopped. Pieces of 8 MiB let a
// watcher see a long copy move.
bool CopyContent(int from, int to, Progress* progress, ContentDigest* digest) {
  bool by_kernel = false;
  for (;;) {
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 8 << 20, 0);
    CountAnswer();
    if (copied == 0) break;
    if (copied > 0) {
      by_kernel = true;
      if (progress) *progress += static_cast<uint64_t>(copied);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    if (!ReadWriteContent(from, to, progress, by_kernel ? nullptr : digest)) return false;
    break;
  }
  return !digest || !by_kernel || DigestWritten(to, digest);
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
      CountAnswer();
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
bool CopyOpenFile(int from, int to, Progress* progress, ContentDigest* digest) {
  struct stat st;
  const bool described = fstat(from, &st) == 0;
  CountAnswer();
  if (!described || !S_ISREG(st.st_mode)) return false;
  // Read from start to end: the system then reads ahead twice as far, and
  // over a share asks half as often.
  posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!CopyContent(from, to, progress, digest)) return false;
  struct stat after;
  struct stat copied;
  const bool still_there = fstat(from, &after) == 0;
  CountAnswer();
  if (!still_there || !SameSizeAndTime(st, after)) return false;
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
    // O_EXCL: never through an existing entry, a link included. Readable,
    // so that a copy the kernel made can be read back for its digest.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A file system without locks: the file goes unclaimed.
    if (flock(fd, LOCK_EX) != 0) return fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
  }
  return -1;
}

}  // namespace

bool RealFileSystem::IsCopyOf(const std::string& from, const std::string& to) {
  const int source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  CountAnswer();
  if (source < 0) return false;
  const int target = open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat s, t;
  const bool described = fstat(source, &s) == 0;
  CountAnswer();
  const bool same = target >= 0 && described && fstat(target, &t) == 0 && S_ISREG(s.st_mode) &&
                    S_ISREG(t.st_mode) && t.st_nlink == 1 && s.st_size == t.st_size &&
                    (t.st_mode & 07777) == CopiedMode(s) && t.st_uid == geteuid() &&
                    t.st_gid == getegid() && s.st_mtim.tv_sec == t.st_mtim.tv_sec &&
                    s.st_mtim.tv_nsec == t.st_mtim.tv_nsec &&
                    SameContent(source, target, static_cast<size_t>(s.st_size));
  close(source);
  CountAnswer();
  if (target >= 0) close(target);
  return same;
}

// A file found whole is most often copied next: it stays open for that
// copy, so that a share sees one open where it saw two, and what is copied
// is the very file found whole. A copy this process made is never copied
// from, and a link never at all.
bool RealFileSystem::IsWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  CountAnswer();
  if (fd < 0) return errno != ELOOP || PeFileIsWhole(path);
  // Only the headers, read where they lie: reading ahead of them would start
  // the copy that may follow with small requests.
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  const bool whole = PeOpenFileIsWhole(fd);
  if (whole && KeepTested(path, fd)) return true;
  close(fd);
  CountAnswer();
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

bool RealFileSystem::CopyToNewFile(const std::string& from, const std::string& to, Progress* copied,
                                   uint64_t* digest) {
  int source = TakeTested(from);
  if (source < 0) source = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  CountAnswer();
  if (source < 0) return false;
  const int target = CreateClaimed(to);
  if (target < 0) {
    close(source);
    return false;
  }
  ContentDigest content;
  const bool whole = CopyOpenFile(source, target, copied, digest ? &content : nullptr);
  close(source);
  CountAnswer();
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
  if (digest) *digest = content.Value();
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
