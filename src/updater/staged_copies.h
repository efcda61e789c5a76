// Copies written beside their destinations, put in place in batches.
#ifndef PYREL_UPDATER_STAGED_COPIES_H_
#define PYREL_UPDATER_STAGED_COPIES_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launch_context.h"
#include "os/file_system.h"
#include "updater/copy_requests.h"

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
//
// Copies may be in flight several at once. Each is looked at, once it ended,
// in the order it was started, as if it had been made alone at that point:
// the batches, the reports and what lands are those of copies made one at a
// time.
class StagedCopies {
 public:
  // |most_to_stage|: the bytes of every copy the walk may make.
  StagedCopies(LaunchContext& context, CopyRequests& copies, uint64_t most_to_stage);

  // Copies the new-version folder's |name|, of |size| bytes.
  void Copy(const std::string& name, uint64_t size, bool replaces, CopyLanding landing);

  // Waits for every copy in flight and stages those that made their file;
  // false once the share fell silent.
  bool Settle();
  // Puts the last batch in place, once settled. The renames are made durable
  // once, for the whole walk.
  void Finish();
  // Removes the copies not yet in place: the folder stays as the last batch
  // left it.
  void Drop();

  // The copies put in place, each with the digest of what it wrote.
  struct Landed {
    std::string name;
    uint64_t digest;
  };
  const std::vector<Landed>& landed() const { return landed_; }

 private:
  static constexpr uint64_t kMaxReplacedBytes = 64 << 20;
  // Kept free beside a whole release: the record, the log, other programs.
  static constexpr uint64_t kRoomMargin = 64 << 20;
  struct Staged {
    std::string name;
    std::string partial;
    std::string destination;
    bool launcher;  // the running launcher's own file
    uint64_t digest = 0;
  };
  struct InFlight {
    Staged staged;
    std::string source;
    uint64_t size;
    uint64_t room;
    std::unique_ptr<StartedCopy> copy;
    // Another copy was being written beside it: the disk may have been
    // full of that one.
    bool beside_others = false;
  };

  bool Overflows(uint64_t room) const;
  bool ConcludeOldest();
  bool RetryAlone(InFlight& copy, CopyAnswer* answer);
  bool Stalled() const;
  void PutInPlace();
  void Finished(const std::string& name, CopyEnd end, const SystemError& error = {});
  bool PutOneInPlace(const Staged& copy);
  bool ReplaceRunningLauncher(const Staged& copy);

  LaunchContext& context_;
  FileSystem& os_;
  CopyRequests& copies_;
  // Each staged copy is held open until it is put in place.
  const size_t most_held_;
  std::vector<Staged> staged_;
  std::vector<Landed> landed_;
  bool whole_release_;
  uint64_t replaced_bytes_ = 0;
  // Started and not yet looked at, oldest first.
  std::deque<InFlight> in_flight_;
  uint64_t in_flight_room_ = 0;
  unsigned next_ = 0;
  bool renamed_ = false;
};

#endif  // PYREL_UPDATER_STAGED_COPIES_H_
