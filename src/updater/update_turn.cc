#include "updater/update_turn.h"

#include "updater/share_requests.h"

UpdateTurn::UpdateTurn(LaunchContext& context, std::chrono::seconds stall_limit)
    : context_(context) {
  if (context.os.folder_locks) lock_ = context.os.folder_locks->Open(context.ProgramFolder);
  if (!lock_) return;
  // One that went on without the lock shows no life: that would be the
  // silent holder's, to the starts that wait for it.
  if (!lock_->Take(std::chrono::milliseconds(0)) && !Wait(stall_limit)) return;
  // A holder shows life while its update moves, whatever step it is at.
  lock_->Beat();
  try {
    beating_ = std::thread([this] { ShowLife(); });
  } catch (...) {
  }
}

UpdateTurn::~UpdateTurn() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ending_.notify_all();
  if (beating_.joinable()) beating_.join();
}

// Signs of life are counted from the start of the wait: a holder that has
// shown none since is given the stall limit from then. True once this start
// holds the lock.
bool UpdateTurn::Wait(std::chrono::seconds stall_limit) {
  Workstation& clock = *context_.os.workstation;
  context_.report->OtherStartWaitBegins(context_);
  const int64_t began = clock.SteadyMicroseconds();
  int64_t last_sign = began;
  uint64_t beats = lock_->HolderBeats();
  const int64_t limit = std::chrono::microseconds(stall_limit).count();
  bool taken = false;
  while (!taken) {
    taken = lock_->Take(kTurnLook);
    const int64_t now = clock.SteadyMicroseconds();
    const uint64_t seen = lock_->HolderBeats();
    if (seen != beats) {
      beats = seen;
      last_sign = now;
    }
    if (now - last_sign >= limit) break;
  }
  waited_ = true;
  context_.report->OtherStartWaitEnds(context_, clock.SteadyMicroseconds() - began);
  return taken;
}

// A start whose share went silent shows none: its waiters go on when it
// gives up the share itself, not later.
void UpdateTurn::ShowLife() {
  std::unique_lock lock(mutex_);
  while (!ending_.wait_for(lock, kTurnLook, [this] { return ended_; })) {
    if (!context_.share || context_.share->SilentFor() < 2 * kTurnLook) lock_->Beat();
  }
}
