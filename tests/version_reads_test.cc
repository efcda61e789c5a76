// Version reads from a share made ahead of the walk, several at once, on the
// in-memory system: the walk decides, reports, records and lands what reads
// made in turn give it, and decides nothing from a read the share did not
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "fake_os.h"
#include "updater/new_version_copy.h"
#include "updater/share_requests.h"
#include "walk_over_share.h"

namespace {

// What the walk opened on the share, in the order the share answered.
std::vector<std::string> OpenedOnShare(const FakeOs& os) {
  return NamesIn(kShared, os.opened);
}

std::string Numbered(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "file%04d.dll", i);
  return name;
}

// |count| files of version 2.0.0.i on the share, and 1.0.0.i where |local|
// is "older", 2.0.0.i where it is "same", none here where it is "none".
void AddVersioned(FakeOs& os, int count, const std::string& local) {
  // A program folder holds at least its program: an empty one is not listed.
  os.AddFile(kSuite + "Vestinel.exe", "program");
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    os.AddVersionedFile(kShared + Numbered(i), "2.0.0." + n, "new " + n);
    if (local == "older") os.AddVersionedFile(kSuite + Numbered(i), "1.0.0." + n, "old " + n);
    if (local == "same") os.AddVersionedFile(kSuite + Numbered(i), "2.0.0." + n, "new " + n);
  }
}

// The start before, a minute after the files were made, so that the record
// of versions it leaves trusts them; then |then| changes what it changes.
void AfterAStart(FakeOs& os, const std::function<void(FakeOs&)>& then) {
  LaunchContext before = VestinelContext(os);
  RunReport silent;
  before.NewVerPath = kShared;
  before.report = &silent;
  os.now += 60 * kFileTicksPerSecond;
  before.ProgramListing.Take(os, kSuite);
  CopyNewVersions(before);
  then(os);
  os.opened.clear();
}

// Every situation the walk meets gives, reads made ahead over a share, what
// reads made in turn give: each decision with its versions and their
// origins, each copy's end, the copies and the record written, and the
// very same files opened on the share, no more.
TEST(VersionReadsAhead, DecideWhatReadsInTurnDecide) {
  struct Case {
    const char* what;
    std::function<void(FakeOs&)> folders;
    // A read held until every read behind it in the window was answered.
    const char* answered_last;
    // On the share, what the start opens; empty: not checked beyond the
    // reads made in turn.
    std::vector<std::string> opened_on_share;
  } cases[] = {
      {"equal versions, more files than are read at once",
       [](FakeOs& os) { AddVersioned(os, 1003, "same"); },
       nullptr,
       {}},
      {"differing, missing, unreadable, read-only, skipped and unversioned files",
       [](FakeOs& os) {
         AddVersioned(os, 20, "same");
         os.AddVersionedFile(kSuite + Numbered(0), "1.0.0.0", "old");
         os.AddFile(kShared + Numbered(2), "new unversioned");
         os.files.erase(kSuite + Numbered(3));
         os.AddVersionedFile(kSuite + Numbered(4), "1.0.0.4", "old");
         os.files[kSuite + Numbered(4)].attributes = kAttrReadOnly;
         os.FailOn("ReadFixedFileVersion", kShared + Numbered(5));
         os.FailOnceOn("ReadFixedFileVersion", kShared + Numbered(6));
         os.AddFile(kSuite + Numbered(7), "old unversioned");
         os.AddFile(kShared + "Vestinel.ini", "[NewVersions]");
         os.AddFile(kShared + "empty.dll", "");
         os.AddFolder(kShared + "sub/");
         os.FailOn("ReadFixedFileVersion", kSuite + Numbered(9));
       },
       nullptr,
       {}},
      {"a first start: files missing here, one being written, one whose test fails, one "
       "among them there",
       [](FakeOs& os) {
         AddVersioned(os, 20, "none");
         os.being_written.insert(kShared + Numbered(4));
         os.FailOn("IsWholeFile", kShared + Numbered(9));
         os.AddVersionedFile(kSuite + Numbered(12), "1.0.0.12", "old 12");
       },
       nullptr,
       {}},
      {"a test that a file is whole answered after every test behind it",
       [](FakeOs& os) { AddVersioned(os, 12, "none"); },
       "file0000.dll",
       {}},
      {"a read answered after every read behind it",
       [](FakeOs& os) { AddVersioned(os, 12, "older"); },
       "file0000.dll",
       {}},
      {"the record warm, one file changed on the share since",
       [](FakeOs& os) {
         AddVersioned(os, 20, "same");
         os.AddFile(kShared + "unversioned.dat", "same");
         os.AddFile(kSuite + "unversioned.dat", "same");
         AfterAStart(os, [](FakeOs& os) {
           os.AddVersionedFile(kShared + Numbered(3), "2.0.1.3", "newer");
         });
       },
       nullptr,
       // Its version, the comparison of the pair, and the test that it is whole.
       {Numbered(3), Numbered(3), Numbered(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk in_turn, ahead;
    c.folders(in_turn.os);
    c.folders(ahead.os);
    std::thread releaser;
    std::atomic<bool> ended = false;
    if (c.answered_last) {
      ahead.os.HangOn("ReadFixedFileVersion", kShared + c.answered_last);
      ahead.os.HangOn("IsWholeFile", kShared + c.answered_last);
      // The seven reads behind it are answered while it is held.
      releaser = std::thread([&ahead, &ended] {
        while (!ended &&
               (ahead.os.HeldCalls() == 0 || NamesIn(kShared, ahead.os.OpenedNow()).size() < 7))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ahead.os.Release();
      });
    }

    in_turn.InTurn();
    EXPECT_FALSE(ahead.OverShare(kPatientSecond));
    ended = true;
    if (releaser.joinable()) releaser.join();

    EXPECT_EQ(ahead.log.decided, in_turn.log.decided);
    EXPECT_EQ(ahead.log.finished, in_turn.log.finished);
    std::vector<std::string> opened = OpenedOnShare(ahead.os);
    std::vector<std::string> opened_in_turn = OpenedOnShare(in_turn.os);
    if (c.answered_last) {
      ASSERT_GT(opened.size(), 7u);
      EXPECT_EQ(opened[7], c.answered_last) << "held, and so answered after seven others";
    }
    if (!c.opened_on_share.empty()) {
      EXPECT_EQ(opened, c.opened_on_share);
    }
    std::sort(opened.begin(), opened.end());
    std::sort(opened_in_turn.begin(), opened_in_turn.end());
    EXPECT_EQ(opened, opened_in_turn);
    ASSERT_EQ(ahead.os.FilePaths(), in_turn.os.FilePaths());
    for (const std::string& path : in_turn.os.FilePaths())
      ASSERT_EQ(ahead.os.Content(path), in_turn.os.Content(path)) << path;
  }
}

TEST(VersionReadsAhead, EightAtOnceAndNotNine) {
  Walk start;
  AddVersioned(start.os, 12, "same");
  for (int i = 0; i < 12; ++i) start.os.HangOn("ReadFixedFileVersion", kShared + Numbered(i));

  EXPECT_TRUE(start.OverShare(kQuickSecond));

  EXPECT_EQ(start.os.HeldCalls(), 8u);
  start.os.Release();
}

// The share falls silent while reads are in flight: the start gives up at
// the read it waits for. Nothing is decided from it or from the reads behind
// it that were answered, nothing lands, and no record is kept.
TEST(VersionReadsAhead, AShareFallingSilentDecidesNothingMore) {
  for (int held : {0, 5}) {
    SCOPED_TRACE(held);
    Walk start;
    AddVersioned(start.os, 12, "older");
    start.os.HangOn("ReadFixedFileVersion", kShared + Numbered(held));

    EXPECT_TRUE(start.OverShare(kQuickSecond));

    std::vector<std::string> decided;
    for (const std::string& line : start.log.decided) decided.push_back(line.substr(0, 12));
    std::vector<std::string> before;
    for (int i = 0; i < held; ++i) before.push_back(Numbered(i));
    EXPECT_EQ(decided, before);
    EXPECT_TRUE(start.log.finished.empty());
    for (const std::string& change : start.os.changes) {
      EXPECT_FALSE(change.starts_with("FlushNewFiles ") || change.starts_with("Move")) << change;
    }
    for (const std::string& path : start.os.FilePaths()) EXPECT_FALSE(path.starts_with(kCache));
    start.os.Release();
  }
}

}  // namespace
