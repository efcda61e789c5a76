#include "updater/staged_copies.h"

#include "updater/new_version_copy.h"
#include "updater/share_requests.h"

namespace {

// Room for |most| bytes more and a margin of its eighth and |margin|.
bool HasRoomFor(uint64_t most, uint64_t free, uint64_t margin) {
  return free >= margin && (free - margin) / 9 * 8 >= most;
}

}  // namespace

StagedCopies::StagedCopies(LaunchContext& context, uint64_t most_to_stage)
    : context_(context), os_(*context.os) {
  const uint64_t free = most_to_stage ? os_.FreeBytes(context_.ProgramFolder) : 0;
  whole_release_ = most_to_stage && HasRoomFor(most_to_stage, free, kRoomMargin);
  if (most_to_stage) context_.report->LandingPlanned(most_to_stage, free, whole_release_);
}

void StagedCopies::Copy(const DirEntry& entry, bool replaces, CopyLanding landing) {
  const std::string source = context_.NewVerPath + entry.name;
  const std::string destination = context_.ProgramFolder + entry.name;
  const uint64_t room = replaces ? entry.size : 0;
  // Open files bound even a whole release.
  if (staged_.size() == kMaxHeldFiles ||
      (!whole_release_ && replaced_bytes_ + room > kMaxReplacedBytes))
    PutInPlace();
  const std::string partial = context_.ProgramFolder + CopyInProgressName(os_.ProcessId(), next_++);
  if (!os_.CopyToNewFile(source, partial)) {
    // Perhaps the disk is full of staged copies: the file must fail only
    // where it would fail alone. A share that fell silent lands nothing.
    if (ShareStalled(context_)) return;
    if (staged_.empty()) return Failed(entry.name);
    PutInPlace();
    if (!os_.CopyToNewFile(source, partial)) return Failed(entry.name);
  }
  // The source was whole when the table looked, but a writer may have
  // begun again since and paused while it was read: what is installed is
  // the copy, so the copy is what must be whole. Read locally, it costs
  // little.
  if (!os_.IsWholeFile(partial)) {
    os_.RemoveFile(partial);
    Finished(entry.name, CopyEnd::kTornWhileRead);
    return;
  }
  staged_.push_back({entry.name, partial, destination, landing == CopyLanding::kReplacesLauncher});
  replaced_bytes_ += room;
}

void StagedCopies::PutInPlace() {
  if (staged_.empty()) return;
  const bool durable = os_.FlushNewFiles(context_.ProgramFolder);
  const SystemError flush_error = durable ? SystemError{} : os_.LastError();
  for (const Staged& copy : staged_) {
    if (durable && PutOneInPlace(copy)) {
      renamed_ = true;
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

void StagedCopies::Drop() {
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

void StagedCopies::Failed(const std::string& name) {
  Finished(name, CopyEnd::kFailed, os_.LastError());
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
      context_.ProgramFolder + LauncherAsideName(os_.ProcessId(), context_.LauncherName);
  if (!os_.MoveToFreeName(copy.destination, aside)) return false;
  if (os_.MoveToFreeName(copy.partial, copy.destination)) return true;
  os_.MoveToFreeName(aside, copy.destination);
  return false;
}
