#include "updater/new_version_copy.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_os.h"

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
  os.AddFile(shared + "data.bin", "new");
  os.AddFile(suite + "data.bin", "", kAttrReadOnly);
  os.AddVersionedFile(shared + "app.dll", "2.0.0.0", "new");
  os.AddVersionedFile(suite + "app.dll", "1.0.0.0", "old");
  os.files[suite + "app.dll"].attributes = kAttrReadOnly | kAttrHidden;
  ReasonLog log;
  context.report = &log;

  CopyNewVersions(context);

  EXPECT_TRUE(os.changes.empty());
  EXPECT_EQ(log.reasons["data.bin"], CopyReason::kLocalReadOnly);
  EXPECT_EQ(log.reasons["app.dll"], CopyReason::kLocalReadOnly);
}

TEST_F(NewVersionCopyTest, CopiesHiddenAndSystemFilesWithTheirAttributes) {
  os.AddFile(shared + "hidden.dll", "new", kAttrHidden | kAttrSystem | kAttrReadOnly);

  CopyNewVersions(context);

  EXPECT_EQ(os.Content(suite + "hidden.dll"), "new");
  EXPECT_EQ(os.files[suite + "hidden.dll"].attributes, kAttrHidden | kAttrSystem | kAttrReadOnly);
}

TEST_F(NewVersionCopyTest, ReplacesThroughATemporaryFileInTheProgramFolder) {
  os.AddFile(shared + "Vestinel.exe", "new");
  os.AddFile(suite + "Vestinel.exe", "old");

  CopyNewVersions(context);

  const std::string partial = suite + CopyInProgressName(os.process_id);
  EXPECT_EQ(os.changes,
            (std::vector<std::string>{"CopyToNewFile " + shared + "Vestinel.exe " + partial,
                                      "MoveReplacing " + partial + " " + suite + "Vestinel.exe"}));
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
  EXPECT_FALSE(os.FileExists(suite + CopyInProgressName(os.process_id)));
}

TEST_F(NewVersionCopyTest, EmptyOrUnlistableFolderChangesNothing) {
  CopyNewVersions(context);
  os.AddFile(shared + "a.dll", "new");
  os.FailOn("ListFolder", shared);
  CopyNewVersions(context);

  EXPECT_TRUE(os.changes.empty());
}

TEST_F(NewVersionCopyTest, RemovesOnlyCopiesLeftByAKilledRun) {
  const std::string leftover = CopyInProgressName(77);
  os.AddFile(suite + leftover, "half", kAttrReadOnly);
  for (const char* name :
       {"~Pyrel-Loader-copy-.ini", "~Pyrel-Loader-copy-12x.ini", "~Pyrel-Loader-copy-12.ini.bak",
        "Vestinel.ini", "x~Pyrel-Loader-copy-1.ini"})
    os.AddFile(suite + name, "keep");
  os.AddFolder(suite + CopyInProgressName(78));

  RemoveInterruptedCopies(context);

  EXPECT_EQ(os.changes, std::vector<std::string>{"RemoveFile " + suite + leftover});
}

TEST(CopyInProgressNameTest, CannotBeCopiedOrTakenForAProgram) {
  const std::string name = CopyInProgressName(123);
  EXPECT_TRUE(IsCopyInProgressName(name));
  EXPECT_TRUE(name.ends_with(".ini"));
  EXPECT_FALSE(IsCopyInProgressName("Vestinel.ini"));
}

}  // namespace
