#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "os/folder_lock.h"

namespace {

class PosixFolderLock : public FolderLock {
 public:
  PosixFolderLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFolderLock() override { close(fd_); }  // releases the lock, if held

  bool Take(std::chrono::milliseconds wait) override {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here: nobody waits
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Through a descriptor of its own: a lock this one held would be given up
  // by the test.
  bool HeldElsewhere() override {
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }

  uint64_t HolderBeats() override {
    uint64_t beats = 0;
    return pread(fd_, &beats, sizeof beats, 0) == sizeof beats ? beats : 0;
  }

  void Beat() override {
    ++beats_;
    // A count that cannot be written shows no life: the waiters go on.
    [[maybe_unused]] const ssize_t written = pwrite(fd_, &beats_, sizeof beats_, 0);
  }

 private:
  const int fd_;
  const std::string path_;
  uint64_t beats_ = 0;
};

}  // namespace

// Whoever may write the folder may write its lock's file: it is made with
// the folder's own permission to write, whatever this user's umask.
std::unique_ptr<FolderLock> SystemFolderLocks::Open(const std::string& program_folder) {
  struct stat folder;
  if (stat(program_folder.c_str(), &folder) != 0) return nullptr;
  const std::string path = program_folder + kFolderLockName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    close(fd);
    return nullptr;
  }
  if (file.st_uid == geteuid()) fchmod(fd, 0644 | (folder.st_mode & 0022));
  return std::make_unique<PosixFolderLock>(fd, path);
}
