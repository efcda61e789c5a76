// This start's turn to update the program folder: one start of a folder
// updates at a time, for every user of the machine, and a start that finds
// another updating waits for it to finish instead of copying beside it.
#ifndef PYREL_UPDATER_UPDATE_TURN_H_
#define PYREL_UPDATER_UPDATE_TURN_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/launch_context.h"
#include "os/folder_lock.h"

// How often a waiter looks at the holder, and a holder shows it is alive.
constexpr std::chrono::milliseconds kTurnLook{250};

// Waits, when made, while another start holds the folder's lock and shows
// signs of life; once it has shown none for |stall_limit|, this start goes
// on without it, as two starts went on together before the lock. Holds the
// lock, showing signs of life, until destroyed. A folder without a lock, or
// a run without locks at all, waits for nobody.
class UpdateTurn {
 public:
  UpdateTurn(LaunchContext& context, std::chrono::seconds stall_limit);
  ~UpdateTurn();

  // Whether this start waited for another: what that one changed is listed
  // again.
  bool waited() const { return waited_; }

 private:
  bool Wait(std::chrono::seconds stall_limit);
  void ShowLife();

  LaunchContext& context_;
  std::unique_ptr<FolderLock> lock_;
  bool waited_ = false;
  std::mutex mutex_;
  std::condition_variable ending_;
  bool ended_ = false;
  std::thread beating_;
};

#endif  // PYREL_UPDATER_UPDATE_TURN_H_
