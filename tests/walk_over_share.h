// A walk of the new-version folder on the in-memory system, made in turn or
// over a share whose requests run on workers, with all it tells of each file:
// what a walk with requests several at once is held against.
#ifndef PYREL_TESTS_WALK_OVER_SHARE_H_
#define PYREL_TESTS_WALK_OVER_SHARE_H_

#include <chrono>
#include <string>
#include <vector>

#include "fake_os.h"

inline const std::string kSuite = FakePath("Suite/");
inline const std::string kShared = FakePath("Shared/New/");
inline const std::string kCache = FakePath("Cache/");

// A second of the stall limit: short where the share is meant to fall
// silent, long where it must not seem to on a busy machine.
inline constexpr std::chrono::milliseconds kQuickSecond{50};
inline constexpr std::chrono::milliseconds kPatientSecond{1000};

// The names of those of |paths| that lie in |folder|, in their order.
std::vector<std::string> NamesIn(const std::string& folder, const std::vector<std::string>& paths);

// What a walk tells of each file, in order: each decision with the versions
// it compared and where they came from, and each copy's end.
struct WalkLog : RunReport {
  void CopyDecided(const CopyDecision& decision) override;
  void CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) override;

  std::vector<std::string> decided;
  std::vector<std::string> finished;
};

// The program folder kSuite, the new-version folder kShared, the user's
// cache folder kCache.
struct Walk {
  FakeOs os;
  LaunchContext context = VestinelContext(os);
  WalkLog log;

  Walk();
  // Each request made on the caller's thread, as a run without a share.
  void InTurn();
  // Over a share whose second of the stall limit lasts |second|; true when
  // the share fell silent.
  bool OverShare(std::chrono::milliseconds second);
};

#endif  // PYREL_TESTS_WALK_OVER_SHARE_H_
