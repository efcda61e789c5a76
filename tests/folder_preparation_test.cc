/*
 * Checks which files of the program folder lose their read-only attribute before an update. Each
 * test fills a fake folder, calls PrepareProgramFolder on a context made from the same fake, and
 * then compares the attributes left in the fake. One test also looks at the listing the call
 * leaves in the context for later steps.
 */
#include "updater/folder_preparation.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace {

struct FolderPreparationTest : testing::Test {
  // Indexing adds an entry for a name that is absent, so ask only for files the test has added.
  uint32_t AttributesOf(const std::string& name) { return os.files[suite + name].attributes; }

  FakeOs os;
  // Built from os, so it has to be declared after it.
  LaunchContext context = VestinelContext(os);
  const std::string suite = FakePath("Suite/");
};

TEST_F(FolderPreparationTest, ClearsOnlyTheReadOnlyBitOfNonEmptyNonIniFiles) {
  struct Case {
    const char* name;
    const char* content;
    uint32_t before;
    uint32_t after;
  };
  const Case cases[] = {
      {"Vestinel.exe", "program", kAttrReadOnly | kAttrArchive, kAttrArchive},
      {"readme.txt", "text", kAttrReadOnly | kAttrHidden, kAttrHidden},
      {"sys.dll", "lib", kAttrReadOnly | kAttrSystem | kAttrHidden, kAttrSystem | kAttrHidden},
      {"CHANGES", "news", kAttrReadOnly, 0},
      {"Pyrel-Loader.exe", "launcher", kAttrReadOnly, 0},
      {"archive.ini.bak", "x", kAttrReadOnly, 0},
      {"writable.dat", "x", kAttrArchive, kAttrArchive},
      {"Vestinel.ini", "[NewVersions]", kAttrReadOnly, kAttrReadOnly},
      {"other.INI", "x", kAttrReadOnly | kAttrHidden, kAttrReadOnly | kAttrHidden},
      {"mixed.Ini", "x", kAttrReadOnly, kAttrReadOnly},
      {"empty.txt", "", kAttrReadOnly, kAttrReadOnly},
      // What a link points to may lie outside the folder.
      {"linked.dll", "x", kAttrReadOnly | kAttrReparsePoint, kAttrReadOnly | kAttrReparsePoint},
  };
  for (const Case& c : cases) os.AddFile(suite + c.name, c.content, c.before);
  // The walk stays in the folder itself and does not go down into Sub.
  os.AddFile(FakePath("Suite/Sub/inner.txt"), "x", kAttrReadOnly);

  PrepareProgramFolder(context);

  for (const Case& c : cases) EXPECT_EQ(AttributesOf(c.name), c.after) << c.name;
  EXPECT_EQ(os.files[FakePath("Suite/Sub/inner.txt")].attributes, kAttrReadOnly);
}

TEST_F(FolderPreparationTest, AbsentTargetAndFailingFilesAreLeftAndTheWalkGoesOn) {
  os.AddFile(suite + "locked.dll", "x", kAttrReadOnly);
  os.AddFile(suite + "zzz.dll", "x", kAttrReadOnly);
  // In name order locked.dll comes before zzz.dll, so the second is then reached only if the
  // failure does not end the walk.
  os.FailOn("SetAttributes", suite + "locked.dll");

  PrepareProgramFolder(context);

  EXPECT_EQ(AttributesOf("locked.dll"), kAttrReadOnly);
  EXPECT_EQ(AttributesOf("zzz.dll"), 0u);
  // What later steps know of the folder: the flag cleared where it was.
  EXPECT_EQ(context.ProgramListing.Find("locked.dll")->attributes, kAttrReadOnly);
  EXPECT_EQ(context.ProgramListing.Find("zzz.dll")->attributes, 0u);
  EXPECT_FALSE(os.FileExists(suite + "Vestinel.exe"));
}

TEST_F(FolderPreparationTest, UnlistableFolderStillClearsTheTarget) {
  os.AddFile(suite + "Vestinel.exe", "program", kAttrReadOnly);
  os.AddFile(suite + "data.bin", "x", kAttrReadOnly);
  // The target is cleared even with no listing to find it in; data.bin could be known only through
  // the listing and stays read-only.
  os.FailOn("ListFolder", suite);

  PrepareProgramFolder(context);

  EXPECT_EQ(AttributesOf("Vestinel.exe"), 0u);
  EXPECT_EQ(AttributesOf("data.bin"), kAttrReadOnly);
}

}  // namespace
