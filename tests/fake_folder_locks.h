// Program folders' locks for starts made over one FakeOs: another start may
// hold a folder's lock, show signs of life or none, and end, at whatever
// wait of this start's the test chooses.
#ifndef PYREL_TESTS_FAKE_FOLDER_LOCKS_H_
#define PYREL_TESTS_FAKE_FOLDER_LOCKS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "fake_os.h"
#include "os/folder_lock.h"

struct FakeFolderLocks : FolderLocks {
  explicit FakeFolderLocks(FakeOs& os) : os(os) {}

  // Held by another start until a test lets go of it.
  bool held_elsewhere = false;
  // The other start's signs of life, as its waiters read them.
  uint64_t other_beats = 0;
  // Called at each wait for the lock held elsewhere, with the count of the
  // waits before it: what the other start does meanwhile. Each wait takes
  // its time on the fake's steady clock.
  std::function<void(int)> while_waiting;
  int waits = 0;
  // The signs of life the starts that held the lock showed.
  std::atomic<uint64_t> beats{0};
  // A start that finds no lock updates as if alone.
  bool none = false;

  std::unique_ptr<FolderLock> Open(const std::string&) override {
    if (none) return nullptr;
    return std::make_unique<Lock>(*this);
  }

 private:
  struct Lock : FolderLock {
    explicit Lock(FakeFolderLocks& locks) : locks(locks) {}
    bool Take(std::chrono::milliseconds wait) override {
      if (locks.held_elsewhere && wait.count() > 0) {
        if (locks.while_waiting) locks.while_waiting(locks.waits);
        ++locks.waits;
        locks.os.steady_clock += std::chrono::microseconds(wait).count();
      }
      return !locks.held_elsewhere;
    }
    bool HeldElsewhere() override { return locks.held_elsewhere; }
    uint64_t HolderBeats() override { return locks.other_beats; }
    void Beat() override { ++locks.beats; }
    FakeFolderLocks& locks;
  };

  FakeOs& os;
};

// The fake's system with |locks| for its folders.
inline System WithLocks(FakeOs& os, FakeFolderLocks& locks) {
  System system = os.AsSystem();
  system.folder_locks = &locks;
  return system;
}

#endif  // PYREL_TESTS_FAKE_FOLDER_LOCKS_H_
