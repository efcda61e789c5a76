// Two starts of one program folder at once, through the fake's locks: the
// second waits while the first shows signs of life, then makes its own start
// over the folder the first brought up to date, and copies nothing. A first
// start gone silent holds it no longer than the stall limit.
#include "updater/update_turn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_folder_locks.h"
#include "fake_os.h"
#include "launcher/launch_sequence.h"
#include "updater/share_requests.h"

namespace {

struct Waits : RunReport {
  void OtherStartWaitBegins(const LaunchContext&) override { ++begun; }
  void OtherStartWaitEnds(const LaunchContext&, int64_t waited_microseconds) override {
    waited.push_back(waited_microseconds);
  }
  int begun = 0;
  std::vector<int64_t> waited;
};

// A folder whose release is one versioned and one unversioned file, with a
// cache folder for the record of versions.
struct TwoStarts {
  TwoStarts() {
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(os.executable_path, "launcher");
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
    os.AddVersionedFile(shared + "a.dll", "2.0.0.0", "new a");
    os.AddFile(shared + "data.dat", "release data");
    os.cache_folder = FakePath("Cache/");
    os.now += 3600 * kFileTicksPerSecond;
  }

  size_t Copies() const {
    return std::count_if(os.changes.begin(), os.changes.end(), [](const std::string& change) {
      return change.starts_with("CopyToNewFile");
    });
  }

  FakeOs os;
  FakeFolderLocks locks{os};
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
};

constexpr int64_t kStallLimit = std::chrono::microseconds(kFirstStallLimit).count();

TEST(UpdateTurnTest, ASecondStartWaitsForTheFirstCopiesNothingAndStarts) {
  // The first start ends at the second's first wait, or later, having shown
  // life at every wait before: each way the fake can make them meet.
  for (const int first_ends_at : {0, 1, 3, 40}) {
    SCOPED_TRACE(first_ends_at);
    TwoStarts test;
    test.locks.held_elsewhere = true;
    size_t copies_of_the_first = 0;
    test.locks.while_waiting = [&](int wait) {
      if (wait < first_ends_at) {
        ++test.locks.other_beats;
        return;
      }
      if (!test.locks.held_elsewhere) return;
      test.locks.held_elsewhere = false;
      RunLauncher(WithLocks(test.os, test.locks), SilentReport());
      copies_of_the_first = test.Copies();
    };
    Waits second;
    RunLauncher(WithLocks(test.os, test.locks), second);

    EXPECT_EQ(second.begun, 1);
    ASSERT_EQ(second.waited.size(), 1u);
    EXPECT_GE(second.waited[0], std::chrono::microseconds(kTurnLook).count() * (first_ends_at + 1));
    EXPECT_EQ(copies_of_the_first, 2u);
    EXPECT_EQ(test.Copies(), copies_of_the_first);
    EXPECT_EQ(test.os.Content(test.suite + "data.dat"), "release data");
    ASSERT_EQ(test.os.started.size(), 2u);
    EXPECT_EQ(test.os.started[1].file, test.suite + "Vestinel.exe");
  }
}

TEST(UpdateTurnTest, AFirstStartGoneSilentHoldsTheSecondForTheStallLimitOnly) {
  // Life shown for a while, then none: the limit counts from the last sign.
  for (const int beats : {0, 5}) {
    SCOPED_TRACE(beats);
    TwoStarts test;
    test.locks.held_elsewhere = true;
    test.locks.while_waiting = [&](int wait) {
      if (wait < beats) ++test.locks.other_beats;
    };
    Waits second;
    RunLauncher(WithLocks(test.os, test.locks), second);

    ASSERT_EQ(second.waited.size(), 1u);
    const int64_t shown = std::chrono::microseconds(kTurnLook).count() * beats;
    EXPECT_GE(second.waited[0], shown + kStallLimit);
    EXPECT_LT(second.waited[0], shown + kStallLimit + 2 * kTurnLook.count() * 1000);
    // It updates as a start alone did, and starts the program, showing no
    // life: its waiters would take it for the silent holder's.
    EXPECT_EQ(test.locks.beats, 0u);
    EXPECT_EQ(test.Copies(), 2u);
    EXPECT_EQ(test.os.Content(test.suite + "data.dat"), "release data");
    EXPECT_EQ(test.os.started.size(), 1u);
  }
}

TEST(UpdateTurnTest, AStartAloneOrWithoutALockWaitsForNobodyAndShowsLife) {
  for (const bool none : {false, true}) {
    TwoStarts test;
    test.locks.none = none;
    Waits alone;
    RunLauncher(WithLocks(test.os, test.locks), alone);
    EXPECT_EQ(alone.begun, 0);
    EXPECT_EQ(test.Copies(), 2u);
    EXPECT_EQ(test.os.started.size(), 1u);
    EXPECT_EQ(test.locks.beats > 0, !none);
  }
}

}  // namespace
