// The system's lock of a program folder: held by one at a time, the
// holder's signs of life seen by the others, and given up by a holder that
// ends without letting go.
#include "os/folder_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "temp_folder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using std::chrono::milliseconds;

// A Windows mutex is its thread's, taken again by the thread that holds it:
// the other start is a thread of its own.
template <typename Step>
void OnAnotherThread(Step step) {
  std::thread(step).join();
}

TEST(FolderLockTest, OneHolderAtATimeAndItsLifeIsSeen) {
  TempFolder folder;
  SystemFolderLocks locks;
  std::unique_ptr<FolderLock> first = locks.Open(folder.path());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Take(milliseconds(0)));
  first->Beat();
  first->Beat();
  OnAnotherThread([&] {
    std::unique_ptr<FolderLock> second = locks.Open(folder.path());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->HeldElsewhere());
    EXPECT_FALSE(second->Take(milliseconds(50)));
    EXPECT_EQ(second->HolderBeats(), 2u);
  });
  // Another folder has a lock of its own.
  TempFolder other;
  OnAnotherThread([&] { EXPECT_TRUE(locks.Open(other.path())->Take(milliseconds(0))); });
  first.reset();
  OnAnotherThread([&] {
    std::unique_ptr<FolderLock> second = locks.Open(folder.path());
    EXPECT_FALSE(second->HeldElsewhere());
    EXPECT_TRUE(second->Take(milliseconds(0)));
  });
}

#ifdef _WIN32
// A thread that ended holding the mutex left it abandoned: the next wait
// takes it.
TEST(FolderLockTest, AHolderThatEndedLetsGo) {
  TempFolder folder;
  SystemFolderLocks locks;
  OnAnotherThread([&] {
    FolderLock* kept = locks.Open(folder.path()).release();  // never let go
    ASSERT_TRUE(kept->Take(milliseconds(0)));
  });
  EXPECT_TRUE(locks.Open(folder.path())->Take(milliseconds(1000)));
}
#else
// The kernel lets go of a killed holder's lock.
TEST(FolderLockTest, AHolderThatEndedLetsGo) {
  TempFolder folder;
  SystemFolderLocks locks;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<FolderLock> lock = locks.Open(folder.path());
    const char taken = lock && lock->Take(milliseconds(0)) ? 'y' : 'n';
    if (write(ready[1], &taken, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  std::unique_ptr<FolderLock> lock = locks.Open(folder.path());
  EXPECT_TRUE(lock->HeldElsewhere());
  EXPECT_FALSE(lock->Take(milliseconds(0)));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(lock->Take(milliseconds(1000)));
  close(ready[0]);
  close(ready[1]);
}
#endif

}  // namespace
