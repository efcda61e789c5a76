// The launcher's own small files on POSIX systems: the record, the log and
// the status file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/answers.h"
#include "os/file_system.h"
#include "os/file_system_posix.h"
#include "os/posix_calls.h"
#include "os/temporary_names.h"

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
  ~PosixFileReader() override {
    close(fd_);
    CountAnswer();
  }

  size_t Read(char* buffer, size_t size) override {
    size = std::min(size, left_);
    size_t at = 0;
    while (at < size) {
      const ssize_t got = read(fd_, buffer + at, size - at);
      CountAnswer();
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
  CountAnswer();
  if (fd < 0) return nullptr;
  struct stat st;
  const bool described = fstat(fd, &st) == 0;
  CountAnswer();
  if (!described || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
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
