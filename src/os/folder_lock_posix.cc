#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "os/folder_lock.h"
#include "os/posix_calls.h"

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

// The file is made open to every user, whatever this user's umask; one that
// another user made and left closed to this one is read only, and this
// start's life then goes unseen: its waiters go on after the stall limit.
std::unique_ptr<FolderLock> SystemFolderLocks::Open(const std::string& program_folder) {
  const std::string path = FileForEveryUser(program_folder, ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    close(fd);
    return nullptr;
  }
  if (file.st_uid == geteuid()) fchmod(fd, 0666);
  return std::make_unique<PosixFolderLock>(fd, path);
}
