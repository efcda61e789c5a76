#include "updater/staged_copies.h"

#include "updater/leftover_names.h"
#include "updater/share_requests.h"

namespace {

// Room for |most| bytes more and a margin of its eighth and |margin|.
bool HasRoomFor(uint64_t most, uint64_t free, uint64_t margin) {
  return free >= margin && (free - margin) / 9 * 8 >= most;
}

}  // namespace

StagedCopies::StagedCopies(LaunchContext& context, CopyRequests& copies, uint64_t most_to_stage)
    : context_(context), os_(*context.os.files), copies_(copies), most_held_(os_.MostHeldCopies()) {
  const uint64_t free = most_to_stage ? os_.FreeBytes(context_.ProgramFolder) : 0;
  whole_release_ = most_to_stage && HasRoomFor(most_to_stage, free, kRoomMargin);
  if (most_to_stage) context_.report->LandingPlanned(most_to_stage, free, whole_release_);
}

void StagedCopies::Copy(const std::string& name, uint64_t size, bool replaces,
                        CopyLanding landing) {
  const uint64_t room = replaces ? size : 0;
  // Copies in flight count as if each will be staged. Whether the batch is
  // full is known once they have ended, as it is when each copy ends before
  // the next begins.
  if (Overflows(room)) {
    if (!Settle()) return;
    if (Overflows(room)) PutInPlace();
  }
  const std::string partial =
      context_.ProgramFolder + CopyInProgressName(context_.os.workstation->ProcessId(), next_++);
  Staged staged{name, partial, context_.ProgramFolder + name,
                landing == CopyLanding::kReplacesLauncher};
  InFlight copy{std::move(staged), context_.NewVerPath + name, size, room,
                copies_.StartCopy(context_.NewVerPath + name, partial)};
  in_flight_room_ += room;
  for (InFlight& earlier : in_flight_) earlier.beside_others = true;
  copy.beside_others = !in_flight_.empty();
  in_flight_.push_back(std::move(copy));
  if (in_flight_.size() == copies_.MostAtOnce()) ConcludeOldest();
}

bool StagedCopies::Settle() {
  while (!in_flight_.empty()) {
    if (!ConcludeOldest()) return false;
  }
  return !Stalled();
}

// Open files bound even a whole release.
bool StagedCopies::Overflows(uint64_t room) const {
  return staged_.size() + in_flight_.size() >= most_held_ ||
         (!whole_release_ && replaced_bytes_ + in_flight_room_ + room > kMaxReplacedBytes);
}

// Stages the oldest copy in flight once it ended, or reports its end. False
// once the share fell silent: what it did not answer is not reported.
bool StagedCopies::ConcludeOldest() {
  if (Stalled()) return false;
  InFlight copy = std::move(in_flight_.front());
  in_flight_.pop_front();
  in_flight_room_ -= copy.room;
  CopyAnswer answer;
  if (!copy.copy->Await(&answer) && !RetryAlone(copy, &answer)) {
    if (Stalled()) return false;
    Finished(copy.staged.name, CopyEnd::kFailed, answer.error);
    return true;
  }
  // The source was whole when the table looked, but a writer may have
  // begun again since and paused while it was read: what is installed is
  // the copy, so the copy is what must be whole. Read locally, it costs
  // little.
  if (!os_.IsWholeFile(copy.staged.partial)) {
    os_.RemoveFile(copy.staged.partial);
    Finished(copy.staged.name, CopyEnd::kTornWhileRead);
    return true;
  }
  copy.staged.digest = answer.digest;
  context_.report->CopyWritten(copy.staged.name, copy.size);
  staged_.push_back(std::move(copy.staged));
  replaced_bytes_ += copy.room;
  return true;
}

// Perhaps the disk is full of staged copies, or was for a moment full of a
// copy written beside this one: the file must fail only where it would fail
// alone. A share that fell silent lands nothing. The copies
// still in flight end first, so that nothing is being written while the
// batch is put in place and the copy is made again.
bool StagedCopies::RetryAlone(InFlight& copy, CopyAnswer* answer) {
  if (Stalled() || (staged_.empty() && !copy.beside_others)) return false;
  for (InFlight& later : in_flight_) {
    CopyAnswer ignored;
    later.copy->Await(&ignored);
    if (Stalled()) return false;
  }
  PutInPlace();
  copy.copy = copies_.StartCopy(copy.source, copy.staged.partial);
  return copy.copy->Await(answer);
}

bool StagedCopies::Stalled() const {
  return ShareStalled(context_);
}

void StagedCopies::PutInPlace() {
  if (staged_.empty()) return;
  const bool durable = os_.FlushNewFiles(context_.ProgramFolder);
  const SystemError flush_error = durable ? SystemError{} : os_.LastError();
  for (const Staged& copy : staged_) {
    if (durable && PutOneInPlace(copy)) {
      renamed_ = true;
      landed_.push_back({copy.name, copy.digest});
      Finished(copy.name, CopyEnd::kCopied);
      continue;
    }
    const SystemError error = durable ? os_.LastError() : flush_error;
    os_.RemoveFile(copy.partial);
    Finished(copy.name, CopyEnd::kFailed, error);
  }
  staged_.clear();
  replaced_bytes_ = 0;
}

// A copy the share still holds is left where its worker puts it, for the
// next start to remove.
void StagedCopies::Drop() {
  for (InFlight& copy : in_flight_) {
    CopyAnswer ignored;
    if (copy.copy->Await(&ignored)) os_.RemoveFile(copy.staged.partial);
  }
  in_flight_.clear();
  in_flight_room_ = 0;
  for (const Staged& copy : staged_) os_.RemoveFile(copy.partial);
  staged_.clear();
  replaced_bytes_ = 0;
}

void StagedCopies::Finish() {
  PutInPlace();
  if (renamed_) os_.SyncFolder(context_.ProgramFolder);
}

void StagedCopies::Finished(const std::string& name, CopyEnd end, const SystemError& error) {
  context_.report->CopyFinished(name, end, error);
}

bool StagedCopies::PutOneInPlace(const Staged& copy) {
  if (copy.launcher) return ReplaceRunningLauncher(copy);
  return os_.MoveReplacing(copy.partial, copy.destination);
}

// A running program's file can be renamed but on most Windows systems not
// replaced. Where the system has no one-step replacement, the running file
// moves aside to a name of the launcher's own, which the next start
// removes, and comes back should the new copy fail to take its place.
// Between the two moves no file has the launcher's name: a power cut there
// leaves it empty, and the aside copy names what to put back.
bool StagedCopies::ReplaceRunningLauncher(const Staged& copy) {
  if (os_.MoveReplacingRunning(copy.partial, copy.destination)) return true;
  const std::string aside =
      context_.ProgramFolder +
      LauncherAsideName(context_.os.workstation->ProcessId(), context_.LauncherName);
  if (!os_.MoveToFreeName(copy.destination, aside)) return false;
  if (os_.MoveToFreeName(copy.partial, copy.destination)) return true;
  os_.MoveToFreeName(aside, copy.destination);
  return false;
}
