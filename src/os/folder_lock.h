// One start at a time updates a program folder, whoever runs it: on a
// terminal server many users start the same folder. A start that finds the
// lock held waits while the holder shows signs of life, as it waits for a
// share, and goes on without it once it has shown none for a while. Nothing
// of it lies in the program folder, which holds the suite alone.
//
// POSIX: an flock on a file in the system's temporary folder, shared by all
// users, named after the folder's full path; it holds the holder's count of
// signs of life, and the kernel releases the lock when the holding process
// ends, however it ends. Windows: a mutex and a semaphore in the namespace
// "Global\\", seen from every session, named after the folder's full path
// and open to every user; the semaphore's count is the holder's signs of
// life, and a holder that ended leaves the mutex abandoned, which the next
// wait takes.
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
  // The lock of |program_folder| (a full path, ending in a separator); null
  // where the system gives none. The same folder reached by another path (a
  // link, a mapped drive, a UNC name) has another lock, and its starts update
  // side by side, as every start did before the lock.
  virtual std::unique_ptr<FolderLock> Open(const std::string& program_folder) = 0;
};

// Chosen by the build: folder_lock_win32.cc or folder_lock_posix.cc.
class SystemFolderLocks : public FolderLocks {
 public:
  std::unique_ptr<FolderLock> Open(const std::string& program_folder) override;
};

#endif  // PYREL_OS_FOLDER_LOCK_H_
