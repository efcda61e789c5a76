#include "updater/new_version_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "fake_os.h"
#include "fake_shared_records.h"
#include "updater/folder_preparation.h"
#include "updater/leftover_names.h"
#include "updater/version_record.h"

namespace {

// Keeps each entry's reason, by name.
struct ReasonLog : RunReport {
  void CopyDecided(const CopyDecision& decision) override {
    reasons[decision.name] = decision.reason;
  }
  std::map<std::string, CopyReason> reasons;
};

struct NewVersionCopyTest : testing::Test {
  NewVersionCopyTest() {
    context.NewVerPath = shared;
    os.AddFolder(shared);
  }

  // What copying |name| alone makes the fake record.
  std::vector<std::string> ChangesOfOneCopy(const std::string& name) const {
    const std::string partial = suite + CopyInProgressName(os.process_id, 0);
    return {"CopyToNewFile " + shared + name + " " + partial, "FlushNewFiles " + suite,
            "MoveReplacing " + partial + " " + suite + name, "SyncFolder " + suite};
  }

  FakeOs os;
  LaunchContext context = VestinelContext(os);
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
};

TEST_F(NewVersionCopyTest, DecisionTable) {
  struct Row {
    const char* name;
    const char* local_version;   // nullptr: no local file; "": local file without version
    const char* source_version;  // "": source without version
    bool copied;
    CopyReason reason;
  };
  const Row rows[] = {
      {"missing.exe", nullptr, "1.0.0.0", true, CopyReason::kMissingLocally},
      {"missing.txt", nullptr, "", true, CopyReason::kMissingLocally},
      {"unversioned.dat", "", "", true, CopyReason::kNoSourceVersion},
      {"source-unversioned.exe", "1.0.0.0", "", true, CopyReason::kNoSourceVersion},
      {"local-unversioned.exe", "", "1.0.0.0", true, CopyReason::kNoLocalVersion},
      {"equal.exe", "5.0.1.0", "5.0.1.0", false, CopyReason::kVersionsEqual},
      {"newer.exe", "5.0.1.0", "5.0.2.0", true, CopyReason::kVersionsDiffer},
      {"older.exe", "10.2.0.315", "1.0.0.0", true, CopyReason::kVersionsDiffer},
      {"textual.exe", "1.2.3.4", "1.2.3.40", true, CopyReason::kVersionsDiffer},
  };
  ReasonLog log;
  context.report = &log;
  for (const Row& row : rows) {
    const std::string source = shared + row.name;
    if (*row.source_version)
      os.AddVersionedFile(source, row.source_version, "new");
    else
      os.AddFile(source, "new");
    if (!row.local_version) continue;
    if (*row.local_version)
      os.AddVersionedFile(suite + row.name, row.local_version, "old");
    else
      os.AddFile(suite + row.name, "old");
  }

  CopyNewVersions(context);

  for (const Row& row : rows) {
    EXPECT_EQ(os.Content(suite + row.name), row.copied ? "new" : "old") << row.name;
    EXPECT_EQ(log.reasons[row.name], row.reason) << row.name;
  }
  // The new-version folder is only read.
  for (const Row& row : rows) EXPECT_EQ(os.Content(shared + row.name), "new");
}

TEST_F(NewVersionCopyTest, SkipsIniFilesArchivesEmptyFilesAndFolders) {
  for (const char* name : {"X.ini", "Y.Zip", "Z.RAR", "W.7z", "v.INI"})
    os.AddFile(shared + name, "new");
  os.AddFile(shared + "empty.dll", "");
  os.AddFile(FakePath("Shared/New/Sub/a.dll"), "new");
  for (const char* name : {"archive.7z.bak", "CHANGES", "HIS.config", "zip"})
    os.AddFile(shared + name, "new");
  os.AddFile(suite + "local-only.dll", "mine");

  CopyNewVersions(context);

  std::vector<std::string> expected;
  for (const char* name : {"CHANGES", "HIS.config", "archive.7z.bak", "local-only.dll", "zip"})
    expected.push_back(suite + name);
  std::vector<std::string> in_suite;
  for (const std::string& path : os.FilePaths()) {
    if (path.starts_with(suite)) in_suite.push_back(path);
  }
  EXPECT_EQ(in_suite, expected);
  EXPECT_EQ(os.Content(suite + "local-only.dll"), "mine");
}

TEST_F(NewVersionCopyTest, SkipReasons) {
  os.AddFile(FakePath("Shared/New/Sub/a.dll"), "new");
  os.AddFile(shared + "empty.dll", "");
  os.AddFile(shared + "W.7z", "new");
  ReasonLog log;
  context.report = &log;

  CopyNewVersions(context);

  EXPECT_EQ(log.reasons,
            (std::map<std::string, CopyReason>{{"Sub", CopyReason::kSkippedFolder},
                                               {"empty.dll", CopyReason::kSkippedEmpty},
                                               {"W.7z", CopyReason::kSkippedExtension}}));
}

// The system's own copy refuses to overwrite a read-only file; a replacement
// must refuse too, whatever the versions say.
TEST_F(NewVersionCopyTest, LeavesAReadOnlyDestinationAlone) {
  os.AddFile(shared + "data.dat", "new");
  os.AddFile(suite + "data.dat", "", kAttrReadOnly);
  os.AddVersionedFile(shared + "app.dll", "2.0.0.0", "new");
  os.AddVersionedFile(suite + "app.dll", "1.0.0.0", "old");
  os.files[suite + "app.dll"].attributes = kAttrReadOnly | kAttrHidden;
  ReasonLog log;
  context.report = &log;

  CopyNewVersions(context);

  EXPECT_TRUE(os.changes.empty());
  EXPECT_EQ(log.reasons["data.dat"], CopyReason::kLocalReadOnly);
  EXPECT_EQ(log.reasons["app.dll"], CopyReason::kLocalReadOnly);
}

// The table's reason stands; where the system shows up front that the copy
// could not take the destination's place, not a byte of it is written.
TEST_F(NewVersionCopyTest, CopiesThatCannotLandAreNotTransferred) {
  struct Row {
    const char* name;
    std::function<void(FakeOs&, const std::string& local)> local;
    CopyReason reason;
    CopyLanding landing;
  };
  const Row rows[] = {
      {"Reports.dll",
       [](FakeOs& os, const std::string& local) { os.AddFolder(local + kPathSeparator); },
       CopyReason::kMissingLocally, CopyLanding::kFolderInTheWay},
      {"Running.exe",
       [](FakeOs& os, const std::string& local) {
         os.AddVersionedFile(local, "1.0.0.0", "old");
         os.running.insert(local);
       },
       CopyReason::kVersionsDiffer, CopyLanding::kInUse},
      {"Held.dat",
       [](FakeOs& os, const std::string& local) {
         os.AddFile(local, "old");
         os.held_open.insert(local);
       },
       CopyReason::kNoLocalVersion, CopyLanding::kInUse},
      {"Free.dat", [](FakeOs& os, const std::string& local) { os.AddFile(local, "old"); },
       CopyReason::kNoLocalVersion, CopyLanding::kLands},
  };
  for (const Row& row : rows) {
    os.AddVersionedFile(shared + row.name, "2.0.0.0", "new");
    row.local(os, suite + row.name);
  }
  std::map<std::string, CopyDecision> decided;
  struct : RunReport {
    void CopyDecided(const CopyDecision& decision) override { (*log)[decision.name] = decision; }
    std::map<std::string, CopyDecision>* log;
  } report;
  report.log = &decided;
  context.report = &report;

  CopyNewVersions(context);

  for (const Row& row : rows) {
    EXPECT_EQ(decided[row.name].reason, row.reason) << row.name;
    EXPECT_EQ(decided[row.name].landing, row.landing) << row.name;
  }
  EXPECT_EQ(os.changes, ChangesOfOneCopy("Free.dat"));
}

TEST_F(NewVersionCopyTest, CopiesHiddenAndSystemFilesWithTheirAttributes) {
  os.AddFile(shared + "hidden.dll", "new", kAttrHidden | kAttrSystem | kAttrReadOnly);

  CopyNewVersions(context);

  EXPECT_EQ(os.Content(suite + "hidden.dll"), "new");
  EXPECT_EQ(os.files[suite + "hidden.dll"].attributes, kAttrHidden | kAttrSystem | kAttrReadOnly);
}

TEST_F(NewVersionCopyTest, ReplacesThroughATemporaryFileFlushedBeforeTheRename) {
  os.AddFile(shared + "Vestinel.exe", "new");
  os.AddFile(suite + "Vestinel.exe", "old");

  CopyNewVersions(context);

  EXPECT_EQ(os.changes, ChangesOfOneCopy("Vestinel.exe"));
}

// A destination that already is what the copy would make is not written.
TEST_F(NewVersionCopyTest, DestinationAlreadyLikeTheCopyIsNotWrittenAgain) {
  struct Row {
    const char* name;
    const char* local_content;
    uint32_t local_attributes;
    bool comparison_fails;
    bool copied;
  };
  const Row rows[] = {
      {"same.dat", "same", kAttrNormal, false, false},
      {"other.dat", "diff", kAttrNormal, false, true},
      {"hidden.dat", "same", kAttrHidden, false, true},
      {"unsure.dat", "same", kAttrNormal, true, true},
  };
  for (const Row& row : rows) {
    os.AddFile(shared + row.name, "same");
    os.AddFile(suite + row.name, row.local_content, row.local_attributes);
    if (row.comparison_fails) os.FailOn("IsCopyOf", suite + row.name);
  }

  CopyNewVersions(context);

  for (const Row& row : rows) {
    const bool written =
        std::any_of(os.changes.begin(), os.changes.end(), [&](const std::string& c) {
          return c.starts_with("CopyToNewFile " + shared + row.name + " ");
        });
    EXPECT_EQ(written, row.copied) << row.name;
    EXPECT_EQ(os.Content(suite + row.name), "same") << row.name;
  }
}

bool HasCopyInProgress(const FakeOs& os) {
  for (const std::string& path : os.FilePaths()) {
    if (IsCopyInProgressName(path.substr(path.find_last_of(kPathSeparator) + 1))) return true;
  }
  return false;
}

TEST_F(NewVersionCopyTest, FailedCopyOrReplacementLeavesTheOldFileAndNoTemporaryFile) {
  for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
    os.AddFile(shared + name, "new");
    os.AddFile(suite + name, "old");
  }
  os.FailOn("CopyToNewFile", shared + "a.dll");
  os.FailOn("MoveReplacing", suite + "b.dll");

  CopyNewVersions(context);

  EXPECT_EQ(os.Content(suite + "a.dll"), "old");
  EXPECT_EQ(os.Content(suite + "b.dll"), "old");
  EXPECT_EQ(os.Content(suite + "c.dll"), "new");
  EXPECT_FALSE(HasCopyInProgress(os));
}

// A copy that cannot be shown to be on the disk never takes a file's place.
TEST_F(NewVersionCopyTest, FailedFlushReplacesNothing) {
  for (const char* name : {"a.dll", "b.dll"}) {
    os.AddFile(shared + name, "new");
    os.AddFile(suite + name, "old");
  }
  os.FailOn("FlushNewFiles", suite);

  CopyNewVersions(context);

  EXPECT_EQ(os.Content(suite + "a.dll"), "old");
  EXPECT_EQ(os.Content(suite + "b.dll"), "old");
  EXPECT_FALSE(HasCopyInProgress(os));
}

// Copies are staged and flushed together, every one before its rename.
// Where the disk holds every copy with a margin, the whole release is
// staged before any of it lands. Otherwise only copies that replace a file
// take room the finished update does not, so only they bound a batch; a
// copy into an empty place waits for the one flush.
TEST_F(NewVersionCopyTest, StagedCopiesAreBoundedByTheRoomOfReplacedFiles) {
  // Two of the big ones together are over the room a batch may take.
  const std::string big(33 << 20, 'b');
  constexpr uint64_t kUnknown = 0, kAmple = uint64_t{1} << 40;
  // The release's bytes; room for them and the fixed margin is still short
  // of the margin that grows with the release.
  constexpr uint64_t kRelease = 2 * (33 << 20) + 150 * 3;
  constexpr uint64_t kShort = kRelease + (64 << 20);
  struct Case {
    const char* what;
    int small_files;
    bool replacing;  // every destination exists already
    uint64_t free;   // what the disk says it has
    size_t flushes;
    size_t most_held = 1000;  // copies the system lets the start hold open
  } cases[] = {
      {"first start into an empty folder", 150, false, kUnknown, 1},
      {"every file replaced", 150, true, kUnknown, 2},
      {"more new files than may be held open at once", 1500, false, kUnknown, 2},
      {"every file replaced, room for the whole release", 150, true, kAmple, 1},
      {"every file replaced, room just short", 150, true, kShort, 2},
      {"a whole release held open at most 1000 files at once", 1500, true, kAmple, 2},
      {"a whole release the system lets the start hold open", 1500, true, kAmple, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs disk;
    disk.free_bytes = c.free;
    disk.most_held_copies = c.most_held;
    LaunchContext run = VestinelContext(disk);
    run.NewVerPath = shared;
    std::vector<std::string> names = {"big1.dat", "big2.dat"};
    for (int i = 0; i < c.small_files; ++i) names.push_back("small" + std::to_string(i) + ".dat");
    for (const std::string& name : names) {
      const std::string content = name.starts_with("big") ? big : "new";
      disk.AddFile(shared + name, content);
      if (c.replacing) disk.AddFile(suite + name, "old");
    }

    CopyNewVersions(run);

    struct Staged {
      size_t room;  // bytes on the disk beside the file it replaces
      bool flushed;
    };
    std::map<std::string, Staged> staged;  // by temporary path
    size_t flushes = 0, most_files = 0, most_room = 0;
    for (const std::string& change : disk.changes) {
      std::istringstream words(change);
      std::string operation, from, to;
      words >> operation >> from >> to;
      if (operation == "CopyToNewFile")
        staged[to] = {c.replacing ? disk.files.at(from).content.size() : 0, false};
      if (operation == "FlushNewFiles") {
        ++flushes;
        for (auto& [path, copy] : staged) copy.flushed = true;
      }
      if (operation == "MoveReplacing") {
        EXPECT_TRUE(staged[from].flushed) << from << " renamed before it was flushed";
        staged.erase(from);
      }
      size_t room = 0;
      for (const auto& [path, copy] : staged) room += copy.room;
      most_files = std::max(most_files, staged.size());
      most_room = std::max(most_room, room);
    }
    EXPECT_TRUE(staged.empty());
    EXPECT_EQ(flushes, c.flushes);
    EXPECT_LE(most_files, c.most_held);
    if (c.free != kAmple) {
      EXPECT_LE(most_room, size_t{64 << 20});
    }
    for (const std::string& name : names)
      ASSERT_EQ(disk.Content(suite + name), disk.Content(shared + name)) << name;
  }
}

// With room for one more copy only, every file still gets through, as it
// does when each copy is put in place before the next one starts.
TEST_F(NewVersionCopyTest, DiskFullOfStagedCopiesFailsNoFileThatFitsAlone) {
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
    os.AddFile(shared + name, "new content");
    os.AddFile(suite + name, "old content");
  }
  os.capacity = os.FilePaths().size() * 11 + 11;

  CopyNewVersions(context);

  for (const char* name : {"a.dat", "b.dat", "c.dat"})
    EXPECT_EQ(os.Content(suite + name), "new content") << name;
  EXPECT_FALSE(HasCopyInProgress(os));
}

TEST_F(NewVersionCopyTest, EmptyOrUnlistableFolderChangesNothing) {
  CopyNewVersions(context);
  os.AddFile(shared + "a.dll", "new");
  os.FailOn("ListFolder", shared);
  CopyNewVersions(context);

  EXPECT_TRUE(os.changes.empty());
}

TEST_F(NewVersionCopyTest, RemovesOnlyCopiesLeftByAKilledRun) {
  const std::vector<std::string> leftovers = {
      "~Pyrel-Loader-copy-76.ini", CopyInProgressName(77, 3), LauncherAsideName(80, "Vestinel.exe"),
      "~Pyrel-Loader-old-75.ini"};
  for (const std::string& name : leftovers) os.AddFile(suite + name, "half", kAttrReadOnly);
  os.AddFile(suite + "Vestinel.exe", "program");
  for (const char* name :
       {"~Pyrel-Loader-copy-.ini", "~Pyrel-Loader-copy-12x.ini", "~Pyrel-Loader-copy-12.ini.bak",
        "~Pyrel-Loader-copy-12-.ini", "~Pyrel-Loader-copy--3.ini", "~Pyrel-Loader-copy-1-2-3.ini",
        "Vestinel.ini", "x~Pyrel-Loader-copy-1.ini", "~Pyrel-Loader-old-.ini",
        "~Pyrel-Loader-old-1-2.ini", "~Pyrel-Loader-old-7.exe", "~Pyrel-Loader-old-7..ini"})
    os.AddFile(suite + name, "keep");
  // A launcher moved aside that still runs: Windows refuses to remove it.
  const std::string still_running = suite + LauncherAsideName(81, "Vestinel.exe");
  os.AddFile(still_running, "old launcher");
  os.running.insert(still_running);
  os.AddFolder(suite + CopyInProgressName(78, 0));
  // Another launcher started a moment earlier is writing this one.
  const std::string writing = suite + CopyInProgressName(79, 0);
  os.AddFile(writing, "half");
  os.claimed_elsewhere.insert(writing);
  // What folder preparation lists is what is looked at.
  context.ProgramListing.Take(os, suite);

  RemoveInterruptedCopies(context);

  std::vector<std::string> removed;
  for (const std::string& name : leftovers) removed.push_back("RemoveFile " + suite + name);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(os.changes, removed);
  EXPECT_EQ(os.Content(writing), "half");
  EXPECT_EQ(os.Content(still_running), "old launcher");
}

// A power cut between the two moves of a launcher's replacement leaves its
// name empty. Another launcher of the folder gives the name back, durably,
// and removes what is aside of a launcher whose name is held.
TEST_F(NewVersionCopyTest, PutsBackALauncherWhoseNameNoFileHolds) {
  os.AddFile(suite + "Start.exe", "second launcher");
  const std::string cut = suite + LauncherAsideName(90, "Pyrel-Loader.exe");
  const std::string held = suite + LauncherAsideName(91, "Start.exe");
  os.AddFile(cut, "old launcher");
  os.AddFile(held, "older launcher");
  context.ProgramListing.Take(os, suite);

  RemoveInterruptedCopies(context);

  EXPECT_EQ(os.Content(suite + "Pyrel-Loader.exe"), "old launcher");
  EXPECT_EQ(os.Content(suite + "Start.exe"), "second launcher");
  EXPECT_EQ(os.changes,
            (std::vector<std::string>{"MoveToFreeName " + cut + " " + suite + "Pyrel-Loader.exe",
                                      "RemoveFile " + held, "SyncFolder " + suite}));
}

struct LauncherReplacementTest : NewVersionCopyTest {
  LauncherReplacementTest() {
    context.LauncherName = "Pyrel-Loader.exe";
    os.AddVersionedFile(launcher, "5.0.1.0", "old launcher");
    os.running.insert(launcher);
    os.AddVersionedFile(shared + "Pyrel-Loader.exe", "10.2.0.315", "new launcher");
  }
  const std::string launcher = FakePath("Suite/Pyrel-Loader.exe");
  const std::string aside = suite + LauncherAsideName(4242, "Pyrel-Loader.exe");
  const std::string copy = suite + CopyInProgressName(4242, 0);
};

// The running launcher's file is replaced in one step where the system
// allows it, else moved aside for the new copy, and put back should that
// fail: at every step the name holds a whole launcher, save between the two
// moves, and no temporary copy outlives the run.
TEST_F(LauncherReplacementTest, OneStepWhereTheSystemAllowsItElseTwoMovesUndoneOnFailure) {
  struct Row {
    const char* what;
    bool one_step;
    std::string failing_move;  // the path a move from or to fails
    const char* at_launcher;
    const char* at_aside;
    std::vector<std::string> moves;
  };
  const std::string L = launcher, A = aside, C = copy;
  const Row rows[] = {
      {"one step", true, "", "new launcher", "<missing>", {"MoveReplacingRunning " + C + " " + L}},
      {"two moves",
       false,
       "",
       "new launcher",
       "old launcher",
       {"MoveToFreeName " + L + " " + A, "MoveToFreeName " + C + " " + L}},
      {"the new copy cannot take the freed name",
       false,
       C,
       "old launcher",
       "<missing>",
       {"MoveToFreeName " + L + " " + A, "MoveToFreeName " + A + " " + L}},
      {"the running file cannot move aside", false, A, "old launcher", "<missing>", {}},
  };
  for (const Row& row : rows) {
    FakeOs run = os;
    LaunchContext on_run = context;
    on_run.os = run.AsSystem();
    run.replaces_running_in_one_step = row.one_step;
    run.FailOn("MoveToFreeName", row.failing_move);

    CopyNewVersions(on_run);

    EXPECT_EQ(run.Content(L), row.at_launcher) << row.what;
    EXPECT_EQ(run.Content(A), row.at_aside) << row.what;
    EXPECT_EQ(run.Content(C), "<missing>") << row.what;
    std::vector<std::string> moves;
    for (const std::string& change : run.changes) {
      if (change.starts_with("Move")) moves.push_back(change);
    }
    EXPECT_EQ(moves, row.moves) << row.what;
  }
}

// Keeps each decision whole, by name.
struct DecisionLog : RunReport {
  void CopyDecided(const CopyDecision& decision) override { decisions[decision.name] = decision; }
  std::map<std::string, CopyDecision> decisions;
};

// Starts an hour apart over one program folder, with a cache folder for the
// record of versions: a.dll differs and is copied by the first start, b.dll
// and c.dll are equal, and so are the unversioned doc.txt and data.dat.
struct RecordedStarts {
  RecordedStarts() {
    context.NewVerPath = shared;
    os.cache_folder = FakePath("Cache/Pyrel-Loader/");
    os.AddVersionedFile(shared + "a.dll", "2.0.0.0", "new a");
    os.AddVersionedFile(suite + "a.dll", "1.0.0.0", "old a");
    for (const char* name : {"b.dll", "c.dll"}) {
      os.AddVersionedFile(shared + name, "3.0.0.0", "same");
      os.AddVersionedFile(suite + name, "3.0.0.0", "same");
    }
    for (const char* name : {"doc.txt", "data.dat"}) {
      os.AddFile(shared + name, "same");
      os.AddFile(suite + name, "same");
    }
  }

  // As the launch sequence runs them: the walk knows the program folder
  // from the listing preparation took.
  std::map<std::string, CopyDecision> Start(int64_t after = 3600 * kFileTicksPerSecond) {
    os.now += after;
    os.changes.clear();
    os.listed.clear();
    os.looked_at.clear();
    os.opened.clear();
    DecisionLog log;
    context.report = &log;
    PrepareProgramFolder(context);
    RemoveInterruptedCopies(context);
    CopyNewVersions(context);
    return log.decisions;
  }

  bool RecordWritten() const {
    return std::any_of(os.changes.begin(), os.changes.end(), [](const std::string& change) {
      return change.starts_with("WriteFileAtomically ");
    });
  }

  // A version read now would fail: only the record can give it.
  void FailVersionReads(const std::string& folder) {
    for (const char* name : {"a.dll", "b.dll", "c.dll"})
      os.FailOn("ReadFixedFileVersion", folder + name);
  }

  FakeOs os;
  LaunchContext context = VestinelContext(os);
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
};

struct RecordedVersionsTest : testing::Test, RecordedStarts {};

TEST_F(RecordedVersionsTest, AnUnchangedFileTakesItsVersionFromTheRecordAndDecidesAlike) {
  const FileFacts before_copy = os.files[suite + "a.dll"].facts;
  const auto first = Start();
  EXPECT_TRUE(RecordWritten());
  // A file the start replaced is read again, even where the copy kept every
  // fact of the old file (a medium that gives only size and times).
  os.files[suite + "a.dll"].facts = before_copy;
  for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
    EXPECT_EQ(first.at(name).source_origin, VersionOrigin::kRead) << name;
    EXPECT_EQ(first.at(name).local_origin, VersionOrigin::kRead) << name;
  }
  EXPECT_EQ(os.Content(suite + "a.dll"), "new a");

  for (const char* name : {"doc.txt", "data.dat"}) {
    EXPECT_EQ(first.at(name).reason, CopyReason::kNoSourceVersion) << name;
    EXPECT_EQ(first.at(name).sameness, Sameness::kCompared) << name;
  }

  FailVersionReads(shared);
  os.FailOn("ReadFixedFileVersion", suite + "b.dll");
  os.FailOn("ReadFixedFileVersion", suite + "c.dll");
  // A comparison now would fail and copy: only the record can spare it.
  for (const char* name : {"doc.txt", "data.dat"}) os.FailOn("IsCopyOf", suite + name);
  const auto second = Start();
  for (const char* name : {"doc.txt", "data.dat"}) {
    EXPECT_EQ(second.at(name).reason, CopyReason::kNoSourceVersion) << name;
    EXPECT_EQ(second.at(name).sameness, Sameness::kRecord) << name;
    // Neither file was opened, for its version either.
    EXPECT_EQ(second.at(name).source_origin, VersionOrigin::kRecord) << name;
    EXPECT_EQ(second.at(name).local_origin, VersionOrigin::kNotRead) << name;
    EXPECT_FALSE(CopiedNow(second.at(name))) << name;
  }
  for (const char* name : {"b.dll", "c.dll"}) {
    EXPECT_EQ(second.at(name).reason, CopyReason::kVersionsEqual) << name;
    EXPECT_EQ(second.at(name).local_version, "3.0.0.0") << name;
    EXPECT_EQ(second.at(name).source_origin, VersionOrigin::kRecord) << name;
    EXPECT_EQ(second.at(name).local_origin, VersionOrigin::kRecord) << name;
  }
  // The copy the first start made is read again, once.
  EXPECT_EQ(second.at("a.dll").reason, CopyReason::kVersionsEqual);
  EXPECT_EQ(second.at("a.dll").local_origin, VersionOrigin::kRead);
  EXPECT_TRUE(RecordWritten());

  FailVersionReads(suite);
  const auto third = Start();
  for (const char* name : {"a.dll", "b.dll", "c.dll"})
    EXPECT_EQ(third.at(name).local_origin, VersionOrigin::kRecord) << name;
  // Nothing new: the record is not written again, and nothing else changes.
  EXPECT_TRUE(os.changes.empty());
  // Each folder was listed once, and no file of them looked at again but
  // the target, whose flag preparation clears first.
  EXPECT_EQ(os.listed, (std::vector<std::string>{suite, shared}));
  EXPECT_EQ(os.looked_at, std::vector<std::string>{suite + "Vestinel.exe"});
  // And no file of either folder was opened.
  EXPECT_EQ(os.opened, std::vector<std::string>{});
  // The program folder holds nothing of the record.
  for (const std::string& path : os.FilePaths())
    EXPECT_TRUE(!path.starts_with(suite) || path.ends_with(".dll") || path.ends_with(".txt") ||
                path.ends_with(".dat"))
        << path;
}

// Each way of changing a file after the record was made, and whether the
// record shows it: a new version of b.dll here, new content of the
// unversioned doc.txt here or on the share. Only a change that keeps every
// fact, made behind the system's back, goes unseen.
TEST_F(RecordedVersionsTest, ChangesBehindTheRecordsBack) {
  struct Row {
    const char* what;
    std::function<void(FakeOs&, const std::string&)> before_first_start;
    std::function<void(FakeOs&, const std::string&)> change;
    bool seen;
    // Attributes count only where the files are compared whole.
    bool unversioned_only = false;
  };
  const auto rewrite = [](FakeOs& os, const std::string& path) {
    os.files[path].content = "SAME";
    if (os.files[path].version) os.files[path].version = std::pair{9u << 16, 0u};
  };
  const Row rows[] = {
      {"a new size, the times kept", nullptr,
       [&](FakeOs& os, const std::string& path) {
         rewrite(os, path);
         os.files[path].content = "longer";
       },
       true},
      {"replaced by a rename", nullptr,
       [&](FakeOs& os, const std::string& path) {
         const FileFacts old = os.files[path].facts;
         os.AddFile(path + ".new", "SAME");
         os.files[path + ".new"].version = os.files[path].version;
         rewrite(os, path + ".new");
         os.files[path + ".new"].facts.modified = old.modified;
         os.MoveReplacing(path + ".new", path);
       },
       true},
      {"rewritten, its time put back", nullptr,
       [&](FakeOs& os, const std::string& path) {
         rewrite(os, path);
         os.files[path].facts.changed = os.now;
       },
       true},
      {"its attributes changed behind the system's back", nullptr,
       [&](FakeOs& os, const std::string& path) { os.files[path].attributes = kAttrHidden; }, true,
       true},
      {"changed within the tick the record was written in",
       [](FakeOs& os, const std::string& path) {
         os.files[path].facts.modified = os.files[path].facts.changed =
             os.now + 3600 * kFileTicksPerSecond;
       },
       rewrite, true},
      {"changed with every fact kept", nullptr, rewrite, false},
  };
  struct Target {
    const char* name;
    bool on_share;
  };
  for (const Target target :
       {Target{"b.dll", false}, Target{"doc.txt", false}, Target{"doc.txt", true}}) {
    for (const Row& row : rows) {
      RecordedStarts test;
      const bool versioned = test.os.files[test.suite + target.name].version.has_value();
      if (row.unversioned_only && versioned) continue;
      const std::string where =
          std::string(target.name) + (target.on_share ? " there, " : " here, ") + row.what;
      const std::string local = test.suite + target.name;
      const std::string source = test.shared + target.name;
      const std::string path = target.on_share ? source : local;
      if (row.before_first_start) row.before_first_start(test.os, path);
      test.Start();
      row.change(test.os, path);
      const std::string changed = test.os.Content(path);
      const uint32_t local_attributes = test.os.files[local].attributes;
      const CopyDecision decision = test.Start().at(target.name);
      if (versioned) {
        EXPECT_EQ(decision.reason,
                  row.seen ? CopyReason::kVersionsDiffer : CopyReason::kVersionsEqual)
            << where;
        EXPECT_EQ(decision.local_origin, row.seen ? VersionOrigin::kRead : VersionOrigin::kRecord)
            << where;
      } else {
        EXPECT_EQ(decision.sameness, row.seen ? Sameness::kDiffers : Sameness::kRecord) << where;
      }
      // Seen, the share's file is installed; unseen, the local one stays.
      EXPECT_EQ(test.os.Content(local), row.seen == target.on_share ? changed : "same") << where;
      EXPECT_EQ(test.os.files[local].attributes,
                row.seen ? test.os.files[source].attributes : local_attributes)
          << where;
    }
  }
}

// What a start copied, the start after takes from the record, the local copy
// proven by a local read: within the seconds its facts need to settle, and
// after. Nothing of the share is opened, for a versioned file or not.
TEST_F(RecordedVersionsTest, WhatAStartCopiedTheNextKnowsWithoutTheShare) {
  os.AddFile(shared + "new.dat", "fresh data");
  const char* const copied[] = {"a.dll", "new.dat"};
  const auto first = Start();
  for (const char* name : copied) EXPECT_TRUE(CopiedNow(first.at(name))) << name;
  // Anything read of the share now would change the decisions.
  FailVersionReads(shared);
  os.FailOn("IsCopyOf", suite + "new.dat");
  constexpr int64_t kSecond = kFileTicksPerSecond;
  for (const int64_t after : {kSecond, kSecond, 3600 * kSecond, 3600 * kSecond}) {
    SCOPED_TRACE(after);
    const auto decisions = Start(after);
    EXPECT_EQ(decisions.at("a.dll").reason, CopyReason::kVersionsEqual);
    EXPECT_EQ(decisions.at("a.dll").source_version, "2.0.0.0");
    EXPECT_EQ(decisions.at("new.dat").reason, CopyReason::kNoSourceVersion);
    EXPECT_EQ(decisions.at("new.dat").sameness, Sameness::kRecord);
    for (const char* name : copied) {
      EXPECT_EQ(decisions.at(name).source_origin, VersionOrigin::kRecord) << name;
      EXPECT_FALSE(CopiedNow(decisions.at(name))) << name;
    }
    for (const std::string& path : os.opened) EXPECT_FALSE(path.starts_with(shared)) << path;
  }
  // Settled and proven, the pairs are known by their facts alone.
  EXPECT_EQ(os.opened, std::vector<std::string>{});
  EXPECT_EQ(os.Content(suite + "new.dat"), "fresh data");
}

// Another user of the folder, whose own record knows nothing of it, takes
// what the first user's start copied from the record the folder's starts
// share, proving the copies by a local read; a shared record that does not
// read whole, or is of another folder, gives nothing, and costs reads.
TEST_F(RecordedVersionsTest, AnotherUsersStartKnowsWhatTheFirstCopied) {
  FakeSharedRecords records;
  context.os.shared_records = &records;
  os.AddFile(shared + "new.dat", "fresh data");
  Start();
  const std::string mine = os.cache_folder;
  const std::string record = records.records.at(suite);
  const std::string other_folder = FakePath("Other/");
  os.AddFolder(other_folder);
  const std::pair<const char*, std::function<void()>> others[] = {
      {"the shared record", [] {}},
      {"cut short", [&] { records.records[suite] = record.substr(0, record.size() - 1); }},
      {"of another folder",
       [&] {
         records.records.clear();
         records.records[other_folder] = record;
       }},
  };
  for (const auto& [what, spoil] : others) {
    SCOPED_TRACE(what);
    records.records[suite] = record;
    spoil();
    os.cache_folder = mine + what + kPathSeparator;
    const auto decisions = Start(kFileTicksPerSecond);
    const bool known = std::string(what) == "the shared record";
    EXPECT_EQ(decisions.at("new.dat").sameness, known ? Sameness::kRecord : Sameness::kCompared);
    EXPECT_EQ(decisions.at("a.dll").source_origin,
              known ? VersionOrigin::kRecord : VersionOrigin::kRead);
    for (const char* name : {"a.dll", "new.dat"}) EXPECT_FALSE(CopiedNow(decisions.at(name)));
    bool share_opened = false;
    for (const std::string& path : os.opened) share_opened |= path.starts_with(shared);
    EXPECT_EQ(share_opened, !known);
  }
}

// A pair a start copied, changed behind the record's back in each way, on
// either side, within the second of the copy or an hour on: the start after
// decides as a start without any record does. Only a change of the share's
// file that keeps all its facts goes unseen, as for any pair in the record.
TEST(CopiedPairsTest, DecideAsAStartWithoutTheRecord) {
  const auto rewrite = [](FakeOs& os, const std::string& path) {
    os.files[path].content[0] ^= 0x20;
    if (os.files[path].version) os.files[path].version = std::pair{9u << 16, 0u};
  };
  struct Row {
    const char* what;
    std::function<void(FakeOs&, const std::string&)> change;
    bool kept_every_fact = false;
  };
  const Row rows[] = {
      {"unchanged", [](FakeOs&, const std::string&) {}},
      {"rewritten, every fact kept", rewrite, true},
      {"a new size, the times kept",
       [&](FakeOs& os, const std::string& path) {
         rewrite(os, path);
         os.files[path].content += "longer";
       }},
      {"rewritten, its time put back",
       [&](FakeOs& os, const std::string& path) {
         rewrite(os, path);
         os.files[path].facts.changed = os.now;
       }},
      {"replaced by a rename",
       [&](FakeOs& os, const std::string& path) {
         const FakeOs::File old = os.files[path];
         os.AddFile(path + ".new", old.content);
         os.files[path + ".new"].version = old.version;
         os.files[path + ".new"].facts.modified = old.facts.modified;
         rewrite(os, path + ".new");
         os.MoveReplacing(path + ".new", path);
       }},
      {"its attributes changed behind the system's back",
       [](FakeOs& os, const std::string& path) { os.files[path].attributes = kAttrHidden; }},
  };
  for (const char* name : {"a.dll", "new.dat"}) {
    for (const bool on_share : {false, true}) {
      for (const int64_t after : {kFileTicksPerSecond, 3600 * kFileTicksPerSecond}) {
        for (const Row& row : rows) {
          const std::string where = std::string(name) + (on_share ? " there, " : " here, ") +
                                    row.what + ", after " + std::to_string(after);
          RecordedStarts with, without;
          without.os.cache_folder.clear();
          std::map<std::string, CopyDecision> decisions[2];
          RecordedStarts* starts[] = {&with, &without};
          for (int i = 0; i < 2; ++i) {
            RecordedStarts& test = *starts[i];
            test.os.AddFile(test.shared + "new.dat", "fresh data");
            EXPECT_TRUE(CopiedNow(test.Start().at(name))) << where;
            row.change(test.os, (on_share ? test.shared : test.suite) + name);
            decisions[i] = test.Start(after);
          }
          const CopyDecision& known = decisions[0].at(name);
          const CopyDecision& read = decisions[1].at(name);
          if (on_share && row.kept_every_fact) {
            EXPECT_FALSE(CopiedNow(known)) << where;
            continue;
          }
          EXPECT_EQ(known.reason, read.reason) << where;
          EXPECT_EQ(CopiedNow(known), CopiedNow(read)) << where;
          EXPECT_EQ(with.os.Content(with.suite + name), without.os.Content(without.suite + name))
              << where;
          EXPECT_EQ(with.os.files[with.suite + name].attributes,
                    without.os.files[without.suite + name].attributes)
              << where;
        }
      }
    }
  }
}

// A record that cannot be read, written or trusted costs reads: every
// decision and every file ends as a start without a cache folder leaves it,
// and no message is shown.
TEST_F(RecordedVersionsTest, ARecordThatFailsCostsReadsNeverADecision) {
  const std::string record = FakePath("Cache/Pyrel-Loader/") + VersionRecordName(suite);
  struct Row {
    const char* what;
    std::function<void(FakeOs&)> fault;
    bool healed;  // by the first start, which writes a good record
  };
  const Row rows[] = {
      {"no cache folder", [](FakeOs& os) { os.cache_folder.clear(); }, false},
      {"unreadable", [&](FakeOs& os) { os.FailOn("ReadSmallFile", record); }, false},
      {"reading throws", [&](FakeOs& os) { os.ThrowOn("ReadSmallFile", record); }, false},
      {"unwritable", [&](FakeOs& os) { os.FailOn("WriteFileAtomically", record); }, false},
      {"writing throws", [&](FakeOs& os) { os.ThrowOn("WriteFileAtomically", record); }, false},
      {"a full disk", [](FakeOs& os) { os.capacity = 60; }, false},
      {"garbage", [&](FakeOs& os) { os.AddFile(record, std::string(5000, 'x')); }, true},
  };
  for (const Row& row : rows) {
    RecordedStarts test;
    row.fault(test.os);
    for (int start = 0; start < 3; ++start) {
      const auto decisions = test.Start();
      EXPECT_EQ(decisions.at("a.dll").reason,
                start ? CopyReason::kVersionsEqual : CopyReason::kVersionsDiffer)
          << row.what << ", start " << start;
      EXPECT_EQ(decisions.at("c.dll").reason, CopyReason::kVersionsEqual) << row.what;
      const bool from_record = row.healed && start > 0;
      EXPECT_EQ(decisions.at("c.dll").source_origin,
                from_record ? VersionOrigin::kRecord : VersionOrigin::kRead)
          << row.what << ", start " << start;
    }
    EXPECT_EQ(test.os.Content(test.suite + "a.dll"), "new a") << row.what;
    EXPECT_TRUE(test.os.shown.empty()) << row.what;
  }
}

// The same names with the same facts in another new-version folder are
// other files.
TEST_F(RecordedVersionsTest, ARecordOfAnotherNewVersionFolderIsNotTrusted) {
  Start();
  const std::string other = FakePath("Shared/Other/");
  os.AddFolder(other);
  for (const char* name : {"a.dll", "b.dll", "c.dll"})
    os.files[other + name] = os.files[shared + name];
  os.files[other + "c.dll"].version = std::pair{9u << 16, 0u};
  context.NewVerPath = other;

  const auto decisions = Start();
  EXPECT_EQ(decisions.at("c.dll").reason, CopyReason::kVersionsDiffer);
  EXPECT_EQ(decisions.at("c.dll").source_origin, VersionOrigin::kRead);
}

TEST(CopyInProgressNameTest, CannotBeCopiedOrTakenForAProgram) {
  const std::string name = CopyInProgressName(123, 4);
  EXPECT_TRUE(IsCopyInProgressName(name));
  EXPECT_NE(name, CopyInProgressName(123, 5));
  EXPECT_NE(name, CopyInProgressName(1234, 0));
  EXPECT_TRUE(name.ends_with(".ini"));
  EXPECT_FALSE(IsCopyInProgressName("Vestinel.ini"));
}

}  // namespace

// An administrator's copy still under way on the share: the torn file stays
// out and the local one stays, the rest of the folder is brought up to
// date, and the start after the copy has ended takes it once whole.
TEST_F(NewVersionCopyTest, FileStillBeingWrittenIsNotInstalledUntilWhole) {
  os.AddVersionedFile(suite + "Reports.dll", "5.0.1.0", "whole old");
  os.AddFile(shared + "Reports.dll", "first half");
  os.being_written.insert(shared + "Reports.dll");
  os.AddFile(shared + "notes.txt", "notes");
  // Left by the table, so never looked at, however it looks.
  os.AddVersionedFile(suite + "same.dll", "1.0.0.0", "local");
  os.AddVersionedFile(shared + "same.dll", "1.0.0.0", "shared");
  os.being_written.insert(shared + "same.dll");
  DecisionLog log;
  context.report = &log;
  CopyNewVersions(context);
  EXPECT_EQ(os.Content(suite + "Reports.dll"), "whole old");
  EXPECT_EQ(os.Content(suite + "notes.txt"), "notes");
  EXPECT_EQ(log.decisions["Reports.dll"].reason, CopyReason::kNoSourceVersion);
  EXPECT_EQ(log.decisions["Reports.dll"].landing, CopyLanding::kBeingWritten);
  EXPECT_EQ(log.decisions["notes.txt"].landing, CopyLanding::kLands);
  EXPECT_EQ(log.decisions["same.dll"].landing, CopyLanding::kLands);
  EXPECT_EQ(os.Content(suite + "same.dll"), "local");

  os.AddVersionedFile(shared + "Reports.dll", "10.2.0.315", "whole new");
  os.being_written.clear();
  os.changes.clear();
  CopyNewVersions(context);
  EXPECT_EQ(os.Content(suite + "Reports.dll"), "whole new");
  EXPECT_EQ(log.decisions["Reports.dll"].landing, CopyLanding::kLands);
  EXPECT_EQ(std::count_if(os.changes.begin(), os.changes.end(),
                          [](const std::string& change) {
                            return change.starts_with("CopyToNewFile") &&
                                   change.find("Reports.dll") != std::string::npos;
                          }),
            1);
}

// A writer that began again after the table looked and paused while the
// file was read: the copy itself is torn, and it is not put in place.
TEST_F(NewVersionCopyTest, CopyFoundTornIsRemovedNotInstalled) {
  os.AddVersionedFile(suite + "Reports.dll", "5.0.1.0", "whole old");
  os.AddVersionedFile(shared + "Reports.dll", "10.2.0.315", "torn by now");
  os.FailOn("IsWholeFile", suite + CopyInProgressName(os.process_id, 0));
  CopyNewVersions(context);
  EXPECT_EQ(os.Content(suite + "Reports.dll"), "whole old");
  EXPECT_EQ(os.FilePaths(),
            (std::vector<std::string>{shared + "Reports.dll", suite + "Reports.dll"}));
}
