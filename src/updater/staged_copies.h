// Copies written beside their destinations, put in place in batches.
#ifndef PYREL_UPDATER_STAGED_COPIES_H_
#define PYREL_UPDATER_STAGED_COPIES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launch_context.h"
#include "os/os.h"

// Copies written beside their destinations and not yet put in place. A
// destination is only ever replaced whole, by a copy already on the disk: a
// start cut anywhere leaves each file exactly old or exactly new. Making the
// copies durable together costs one flush for many files.
//
// Where the disk has room for every copy the walk may make, with a margin,
// the release lands whole: all copies are staged first and put in place
// together, so a share that dies half-way leaves the old release, not a mix
// of two. Otherwise only a copy that replaces a file needs room the finished
// update does not: until its rename the old file and the new one are both on
// the disk. Batches are then bounded by that room, so a first start into an
// empty folder still flushes once.
class StagedCopies {
 public:
  // |most_to_stage|: the bytes of every copy the walk may make.
  StagedCopies(LaunchContext& context, uint64_t most_to_stage);

  void Copy(const DirEntry& entry, bool replaces, CopyLanding landing);

  void PutInPlace();

  // The renames are made durable once, for the whole walk.
  void Finish();
  // Removes the copies not yet in place: the folder stays as the last batch
  // left it.
  void Drop();

 private:
  // Each staged copy is held open until it is put in place, and 1,024 open
  // files is the usual limit of a Linux process.
  static constexpr size_t kMaxHeldFiles = 1000;
  static constexpr uint64_t kMaxReplacedBytes = 64 << 20;
  // Kept free beside a whole release: the record, the log, other programs.
  static constexpr uint64_t kRoomMargin = 64 << 20;
  struct Staged {
    std::string name;
    std::string partial;
    std::string destination;
    bool launcher;  // the running launcher's own file
  };

  void Finished(const std::string& name, CopyEnd end, const SystemError& error = {});
  void Failed(const std::string& name);
  bool PutOneInPlace(const Staged& copy);
  bool ReplaceRunningLauncher(const Staged& copy);

  LaunchContext& context_;
  OsInterface& os_;
  std::vector<Staged> staged_;
  bool whole_release_;
  uint64_t replaced_bytes_ = 0;
  unsigned next_ = 0;
  bool renamed_ = false;
};

#endif  // PYREL_UPDATER_STAGED_COPIES_H_
