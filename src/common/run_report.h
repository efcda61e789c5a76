// What a run decided and why, told to whoever wants to know. The launcher
// itself listens to none of it; the check program turns it into its report.
#ifndef PYREL_COMMON_RUN_REPORT_H_
#define PYREL_COMMON_RUN_REPORT_H_

#include <cstdint>
#include <string>

#include "os/file_system.h"

struct LaunchContext;

enum class TargetChoice {
  kPresent,        // the program file lies in the folder
  kFolderKeyword,  // the folder's path names the program
  kNone,
};

// Why an entry of the new-version folder is copied or not.
enum class CopyReason {
  kSkippedFolder,
  kSkippedEmpty,
  kSkippedExtension,  // ini file or archive
  kMissingLocally,
  kLocalReadOnly,
  kNoSourceVersion,
  kNoLocalVersion,
  kVersionsDiffer,
  kVersionsEqual,
};

bool IsCopied(CopyReason reason);

// Where a version in a copy decision came from: not needed, read from the
// file, or taken from the record of an earlier start.
enum class VersionOrigin { kNotRead, kRead, kRecord };

// Whether a local file the table copies already is what the copy would make
// of it, and how that was learnt: the whole-content test, or the record of
// an earlier start that found the pair so, both sides unchanged since. An
// identical file is left as it is.
enum class Sameness { kNotTested, kDiffers, kCompared, kRecord };
bool IsIdentical(Sameness sameness);

// Whether a file the table copies can be put in place now. One that cannot
// land is not transferred at all: a copy written only to be thrown away
// costs the whole file on every start.
enum class CopyLanding {
  kLands,
  // Its headers promise more than it holds: still being written on the share.
  kBeingWritten,
  kFolderInTheWay,    // a folder has the destination's name
  kInUse,             // the system says the destination cannot be replaced now
  kReplacesLauncher,  // the running launcher's own file; the new one serves from the next start
};

struct CopyDecision {
  std::string name;
  uint64_t size = 0;
  CopyReason reason = CopyReason::kMissingLocally;
  CopyLanding landing = CopyLanding::kLands;
  std::string source_version;  // empty where not read or not there
  std::string local_version;
  VersionOrigin source_origin = VersionOrigin::kNotRead;
  VersionOrigin local_origin = VersionOrigin::kNotRead;
  Sameness sameness = Sameness::kNotTested;
};

// The table copies it, it is not identical already, and it can be put in
// place now.
bool CopiedNow(const CopyDecision& decision);

enum class HisOutcome {
  kNoHisConfig,
  kSwitchOff,  // HIS_CODES is not 1
  kHisBuildMissing,
  kTargetMissing,
  kTargetReadOnly,
  kSwapped,
};

// What became of a copy the table asked for and that could land. A reason
// of its own for each way the system can keep a file from arriving, so
// that the log and the status folder can say which.
enum class CopyEnd {
  kCopied,
  kTornWhileRead,  // the source was written again while it was read
  kFailed,         // a system call failed; its error says why
};

struct RunReport {
  virtual ~RunReport() = default;
  virtual void TargetChosen(const LaunchContext&, TargetChoice) {}
  // Once the configuration file is known to be missing, or once it is read.
  virtual void ConfigurationChecked(const LaunchContext&, bool /*exists*/) {}
  // Updating runs: the copies an earlier run left are gone, and the
  // new-version folder is asked next.
  virtual void LeftoversRemoved() {}
  // The new-version folder was asked whether it is there; NewVerPath is
  // fixed up.
  virtual void UpdateBegins(const LaunchContext&, bool /*new_version_folder_exists*/) {}
  // Another start of the same program folder is updating it, and this one
  // waits for it to finish.
  virtual void OtherStartWaitBegins(const LaunchContext&) {}
  virtual void OtherStartWaitEnds(const LaunchContext&, int64_t /*waited_microseconds*/) {}
  // The new-version folder is listed: the walk copies at most |files| files
  // of |bytes| bytes together, the entries it does not pass over.
  virtual void CopiesAtMost(uint64_t /*files*/, uint64_t /*bytes*/) {}
  // Before the first copy: whether every copy of this walk can be staged
  // before any lands, the disk holding |most_to_stage| bytes more with a
  // margin (|free_bytes| free, 0 where the system does not say), or the
  // copies land in batches bounded by room.
  virtual void LandingPlanned(uint64_t /*most_to_stage*/, uint64_t /*free_bytes*/, bool /*whole*/) {
  }
  virtual void CopyDecided(const CopyDecision&) {}
  // The new-version folder answered no request for |stall_limit_seconds|:
  // updating stopped there, and the program starts as the folder is.
  virtual void ShareDidNotAnswer(const LaunchContext&, unsigned /*stall_limit_seconds*/) {}
  virtual void HisDecided(const LaunchContext&, HisOutcome) {}
  // A copy or a launcher moved aside that an earlier run left was removed.
  virtual void LeftoverRemoved(const std::string& /*name*/) {}
  // A copy of |size| bytes is written whole beside its destination, to be
  // put in place with its batch.
  virtual void CopyWritten(const std::string& /*name*/, uint64_t /*size*/) {}
  // |error| only for kFailed.
  virtual void CopyFinished(const std::string& /*name*/, CopyEnd, const SystemError& /*error*/) {}
  // Every copy of the walk is in place or given up.
  virtual void CopiesFinished() {}
  // Before the message box; |text| is Windows-1251.
  virtual void MessageShown(const std::string& /*text*/) {}
  // The shell is about to be handed the program.
  virtual void ProgramStarting(const LaunchContext&) {}
  // The shell has been handed the program.
  virtual void ProgramStarted(const LaunchContext&) {}
};

// The report nobody reads: the launcher's.
RunReport& SilentReport();

#endif  // PYREL_COMMON_RUN_REPORT_H_
