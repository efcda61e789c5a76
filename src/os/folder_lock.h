// One start at a time updates a program folder, whoever runs it: on a
// terminal server many users start the same folder. A start that finds the
// lock held waits while the holder shows signs of life, as it waits for a
// share, and goes on without it once it has shown none for a while.
//
// POSIX: an flock on a file in the program folder, which the kernel releases
// when the holding process ends, however it ends. Windows: a mutex in the
// Global\ namespace, seen from every session, named after the folder's full
// path and open to every user; a holder that ended leaves it abandoned, and
// the next wait takes it. Either way the holder's signs of life are a count
// kept in that file, which any start of the folder reads.
#ifndef PYREL_OS_FOLDER_LOCK_H_
#define PYREL_OS_FOLDER_LOCK_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The lock of one program folder, released when destroyed.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
  // Waits up to |wait| for the lock: true once this process holds it.
  virtual bool Take(std::chrono::milliseconds wait) = 0;
  // Whether another process holds the lock now; asked without taking it.
  virtual bool HeldElsewhere() = 0;
  // The holder's count of signs of life.
  virtual uint64_t HolderBeats() = 0;
  // Moves this holder's count on.
  virtual void Beat() = 0;
};

class FolderLocks {
 public:
  virtual ~FolderLocks() = default;
  // The lock of |program_folder| (which ends in a separator); null where
  // the system gives none, as where the folder cannot hold its file.
  virtual std::unique_ptr<FolderLock> Open(const std::string& program_folder) = 0;
};

// The file beside the lock, in the program folder: the holder's count. The
// walk passes it over, its extension being one never copied.
constexpr char kFolderLockName[] = "~Pyrel-Loader-lock.ini";

// Chosen by the build: folder_lock_win32.cc or folder_lock_posix.cc.
class SystemFolderLocks : public FolderLocks {
 public:
  std::unique_ptr<FolderLock> Open(const std::string& program_folder) override;
};

#endif  // PYREL_OS_FOLDER_LOCK_H_
