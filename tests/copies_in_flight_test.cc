// Copies from a share made several at once, on the in-memory system: each
// batch lands what copies made one at a time land, and a share that falls
// silent lands nothing of the batch its copies were for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "fake_os.h"
#include "updater/leftover_names.h"
#include "updater/new_version_copy.h"
#include "updater/share_requests.h"
#include "walk_over_share.h"

namespace {

std::vector<std::string> FilesInSuite(const FakeOs& os) {
  return NamesIn(kSuite, os.FilePaths());
}

// The changes that put copies in place, without the copies themselves:
// those made at once end in any order.
std::vector<std::string> Landings(const FakeOs& os) {
  std::vector<std::string> landings;
  for (const std::string& change : os.changes) {
    if (!change.starts_with("CopyToNewFile ")) landings.push_back(change);
  }
  return landings;
}

// The file the walk's copy |number| (from 0, in the order the walk makes
// them) is written to.
std::string Partial(unsigned number) {
  return kSuite + CopyInProgressName(4242, number);
}

// file0000.dat, file0001.dat, ...: the walk meets them in that order.
void AddNewFiles(FakeOs& os, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.dat", i);
    os.AddFile(kShared + name, std::string("new ") + name);
  }
}

TEST(CopiesInFlight, EightAtOnceAndNotNine) {
  Walk run;
  AddNewFiles(run.os, 12);
  for (const std::string& path : run.os.FilePaths()) run.os.HangOn("CopyToNewFile", path);

  run.OverShare(kQuickSecond);

  EXPECT_EQ(run.os.HeldCalls(), 8u);
  EXPECT_TRUE(FilesInSuite(run.os).empty());
  run.os.Release();
}

// Every situation a walk meets gives, copies made at once, the decisions,
// the reports, the batches and the files of copies made one at a time.
TEST(CopiesInFlight, LandWhatCopiesInTurnLand) {
  const std::string big(22 << 20, 'b');
  struct Case {
    const char* what;
    std::function<void(FakeOs&)> folders;
    size_t flushes;
  } cases[] = {
      {"new files into an empty folder", [](FakeOs& os) { AddNewFiles(os, 20); }, 1},
      {"replaced, identical, read-only, torn and failing files",
       [](FakeOs& os) {
         AddNewFiles(os, 12);
         for (const char* name : {"file0001.dat", "file0002.dat", "file0005.dat"})
           os.AddFile(kSuite + name, "old");
         os.AddFile(kSuite + "file0003.dat", "new file0003.dat");
         os.AddFile(kSuite + "file0004.dat", "old", kAttrReadOnly);
         os.being_written.insert(Partial(2));
         os.FailOn("CopyToNewFile", kShared + "file0007.dat");
       },
       2},
      {"a copy that fails while others are staged, and not again",
       [](FakeOs& os) {
         AddNewFiles(os, 10);
         os.FailOnceOn("CopyToNewFile", kShared + "file0003.dat");
       },
       2},
      {"more files than may be held open at once", [](FakeOs& os) { AddNewFiles(os, 1003); }, 2},
      {"more replaced bytes than a batch may hold",
       [&big](FakeOs& os) {
         AddNewFiles(os, 10);
         for (const char* name : {"big1.dat", "big2.dat", "big3.dat"}) {
           os.AddFile(kShared + name, big);
           os.AddFile(kSuite + name, "old");
         }
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk in_turn, at_once;
    c.folders(in_turn.os);
    c.folders(at_once.os);

    in_turn.InTurn();
    at_once.OverShare(kPatientSecond);

    EXPECT_EQ(at_once.log.decided, in_turn.log.decided);
    EXPECT_EQ(at_once.log.finished, in_turn.log.finished);
    EXPECT_EQ(Landings(at_once.os), Landings(in_turn.os));
    const std::vector<std::string> landings = Landings(at_once.os);
    EXPECT_EQ(std::count(landings.begin(), landings.end(), "FlushNewFiles " + kSuite), c.flushes);
    ASSERT_EQ(at_once.os.FilePaths(), in_turn.os.FilePaths());
    for (const std::string& path : in_turn.os.FilePaths())
      ASSERT_EQ(at_once.os.Content(path), in_turn.os.Content(path)) << path;

    // A batch is put in place once every copy in flight has ended: no copy
    // ends between a flush and the renames after it.
    bool putting_in_place = false;
    std::vector<std::string> ended_meanwhile;
    for (const std::string& change : at_once.os.changes) {
      const bool copy = change.starts_with("CopyToNewFile ");
      const bool rename = change.starts_with("Move");
      if (rename) {
        EXPECT_EQ(ended_meanwhile, std::vector<std::string>{}) << change;
      }
      if (copy && putting_in_place) ended_meanwhile.push_back(change);
      if (!copy && !rename) {
        putting_in_place = change.starts_with("FlushNewFiles ");
        ended_meanwhile.clear();
      }
    }
  }
}

// A copy too big for the disk fills it while the next one is written
// beside it: that one fails once, and alone it fits. Made one at a time,
// the first copy's partial file is gone before the next begins.
TEST(CopiesInFlight, ACopyThatFailedBesideAnotherIsMadeAgainAlone) {
  Walk run;
  run.os.AddFile(kShared + "big.dat", "too big for the disk");
  run.os.AddFile(kShared + "readme.txt", "notes");
  run.os.FailOn("CopyToNewFile", kShared + "big.dat");
  run.os.FailOnceOn("CopyToNewFile", kShared + "readme.txt");

  run.OverShare(kPatientSecond);

  EXPECT_EQ(run.os.Content(kSuite + "readme.txt"), "notes");
  EXPECT_EQ(run.os.Content(kSuite + "big.dat"), "<missing>");
  EXPECT_EQ(FilesInSuite(run.os), std::vector<std::string>{"readme.txt"});
}

// The share falls silent while copies are in flight: the start gives up,
// and not a file of the batch lands; what the share still holds is left for
// the next start to remove.
TEST(CopiesInFlight, AShareFallingSilentLandsNothingOfTheBatch) {
  struct Case {
    const char* what;
    const char* fails_once;  // nullptr: none
  } cases[] = {
      {"the copies before the held one staged, those after it ended", nullptr},
      {"a staged copy waiting to be put in place for a retry", "file0001.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk run;
    AddNewFiles(run.os, 5);
    run.os.HangOn("CopyToNewFile", kShared + "file0002.dat");
    if (c.fails_once) run.os.FailOnceOn("CopyToNewFile", kShared + c.fails_once);

    run.OverShare(kQuickSecond);

    for (const std::string& change : run.os.changes) {
      EXPECT_FALSE(change.starts_with("FlushNewFiles ") || change.starts_with("Move")) << change;
    }
    EXPECT_TRUE(FilesInSuite(run.os).empty());
    EXPECT_TRUE(run.log.finished.empty());
    run.os.Release();
    EXPECT_EQ(FilesInSuite(run.os), std::vector<std::string>{CopyInProgressName(4242, 2)});
  }
}

}  // namespace
