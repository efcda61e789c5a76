#include "launcher/launch_sequence.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace {

// A program folder with the launcher in it, and a shared new-version folder.
struct LaunchSequenceTest : testing::Test {
  // The members are constructed before this body runs, although they are declared below it. The
  // launcher is read-only so that a preparation that should not happen would show in os.changes.
  LaunchSequenceTest() {
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(os.executable_path, "launcher", kAttrReadOnly);
  }

  void AddConfig(const std::string& download, const std::string& new_ver_path) {
    // The preparation leaves .ini files alone, so a read-only config adds nothing to os.changes.
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=" + download + "\nNewVerPath=" + new_ver_path + "\n",
               kAttrReadOnly);
  }

  void ExpectStarted(const std::string& target) {
    // ASSERT returns only from this helper; the calling test goes on after a failure.
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].file, suite + target);
  }

  FakeOs os;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
};

TEST_F(LaunchSequenceTest, NoTargetShowsMessageAAndTouchesNothing) {
  os.AddFile(suite + "readme.txt", "text", kAttrReadOnly);

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.title, "Pyrel-Loader");
  EXPECT_EQ(os.shown, std::vector<std::string>{kMessageMissingProgram});
  EXPECT_TRUE(os.started.empty());
  EXPECT_TRUE(os.changes.empty());
}

TEST_F(LaunchSequenceTest, MissingConfigShowsMessageBAndStartsWithoutUpdating) {
  os.AddFile(suite + "Vestinel.exe", "old", kAttrReadOnly);
  os.AddFile(shared + "Vestinel.exe", "new");

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.shown, std::vector<std::string>{kMessageMissingConfig});
  ExpectStarted("Vestinel.exe");
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "old");
  // The folder was still prepared.
  EXPECT_EQ(os.files[suite + "Vestinel.exe"].attributes, 0u);
}

TEST_F(LaunchSequenceTest, StartsAtOnceWhenUpdatingIsOffOrHasNoFolder) {
  const std::pair<const char*, std::string> configs[] = {
      {"0", shared}, {"yes", shared}, {"1", ""}, {"", shared}};
  for (const auto& [download, path] : configs) {
    FakeOs fresh;
    os = fresh;
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(suite + "Vestinel.exe", "old");
    os.AddFile(shared + "Vestinel.exe", "new");
    os.AddFile(suite + "HIS.config", "[HIS]\nHIS_CODES=1\n");
    os.AddFile(suite + "Vestinel-HIS.exe", "his");
    AddConfig(download, path);

    RunLauncher(os.AsSystem());

    EXPECT_TRUE(os.shown.empty()) << download << " " << path;
    ExpectStarted("Vestinel.exe");
    EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "old") << download << " " << path;
    EXPECT_TRUE(os.changes.empty()) << download << " " << path;
  }
}

TEST_F(LaunchSequenceTest, UpdatesThenStarts) {
  os.AddFile(suite + "Vestinel.exe", "old", kAttrReadOnly);
  os.AddFile(shared + "Vestinel.exe", "new");
  AddConfig("1", shared);

  RunLauncher(os.AsSystem());

  EXPECT_TRUE(os.shown.empty());
  ExpectStarted("Vestinel.exe");
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "new");
}

TEST_F(LaunchSequenceTest, NewVersionFolderEndsInExactlyOneSeparator) {
  const std::string bare = shared.substr(0, shared.size() - 1);
  const std::pair<std::string, std::string> cases[] = {
      {bare, bare + kPathSeparator}, {bare + "\\", bare + "\\"}, {bare + "/", bare + "/"}};
  for (const auto& [configured, walked] : cases) {
    FakeOs fresh;
    os = fresh;
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(suite + "Vestinel.exe", "old");
    os.folders.insert(walked);
    AddConfig("1", configured);

    RunLauncher(os.AsSystem());

    EXPECT_EQ(os.listed.back(), walked) << configured;
  }
}

TEST_F(LaunchSequenceTest, MissingNewVersionFolderStillSwapsInTheHisBuild) {
  os.AddFile(suite + "Vestinel.exe", "ordinary");
  os.AddFile(suite + "Vestinel-HIS.exe", "his");
  os.AddFile(suite + "HIS.config", "[HIS]\nHIS_CODES=1\n");
  AddConfig("1", FakePath("Nowhere/"));

  RunLauncher(os.AsSystem());

  EXPECT_TRUE(os.shown.empty());
  ExpectStarted("Vestinel.exe");
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "his");
  EXPECT_FALSE(os.FileExists(suite + "Vestinel-HIS.exe"));
}

TEST_F(LaunchSequenceTest, HisConfigFromTheNewVersionFolderTakesEffectInTheSameStart) {
  os.AddVersionedFile(suite + "Vestinel.exe", "5.0.1.0", "ordinary");
  os.AddVersionedFile(shared + "Vestinel.exe", "5.0.1.0", "ordinary");
  os.AddFile(shared + "Vestinel-HIS.exe", "his");
  os.AddFile(shared + "HIS.config", "[HIS]\nHIS_CODES=1\n");
  AddConfig("1", shared);

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.Content(suite + "HIS.config"), "[HIS]\nHIS_CODES=1\n");
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "his");
  EXPECT_FALSE(os.FileExists(suite + "Vestinel-HIS.exe"));
  ExpectStarted("Vestinel.exe");
}

// Folder preparation passes over empty files, so an empty read-only file is
// still read-only when the copy comes to it; a read-only file with content
// is made writable first and so is replaced.
TEST_F(LaunchSequenceTest, CopyLeavesAFileThatStayedReadOnlyAlone) {
  os.AddFile(suite + "Vestinel.exe", "program");
  os.AddFile(suite + "data.bin", "", kAttrReadOnly);
  os.AddFile(suite + "notes.txt", "old", kAttrReadOnly);
  for (const char* name : {"data.bin", "notes.txt"}) os.AddFile(shared + name, "new");
  AddConfig("1", shared);

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.Content(suite + "data.bin"), "");
  EXPECT_EQ(os.files[suite + "data.bin"].attributes, kAttrReadOnly);
  EXPECT_EQ(os.Content(suite + "notes.txt"), "new");
  ExpectStarted("Vestinel.exe");
}

TEST_F(LaunchSequenceTest, ShellStartGetsTheExactArguments) {
  os.AddFile(suite + "Tavro-Qen.exe", "program");
  AddConfig("0", "");
  os.files[suite + "Tavro-Qen.ini"] = os.files[suite + "Vestinel.ini"];

  RunLauncher(os.AsSystem());

  ASSERT_EQ(os.started.size(), 1u);
  const FakeOs::ShellCall& call = os.started[0];
  EXPECT_EQ(call.verb, "open");
  EXPECT_EQ(call.file, suite + "Tavro-Qen.exe");
  EXPECT_EQ(call.parameters, nullptr);
  EXPECT_EQ(call.directory, "\"" + suite + "\"");
  EXPECT_EQ(call.show_command, 1);
}

TEST_F(LaunchSequenceTest, TargetChosenByKeywordIsStartedEvenWhenAbsent) {
  os.executable_path = FakePath("Apps/Morvaline/Pyrel-Loader.exe");
  os.AddFile(FakePath("Apps/Morvaline/Morvaline.ini"), "[NewVersions]\nDownloadNewVer=0\n");

  RunLauncher(os.AsSystem());

  EXPECT_TRUE(os.shown.empty());
  ASSERT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.started[0].file, FakePath("Apps/Morvaline/Morvaline.exe"));
}

TEST_F(LaunchSequenceTest, TargetChosenByKeywordIsBroughtInByTheUpdate) {
  os.executable_path = FakePath("Apps/Morvaline/Pyrel-Loader.exe");
  os.AddFile(FakePath("Apps/Morvaline/Morvaline.ini"),
             "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
  os.AddVersionedFile(shared + "Morvaline.exe", "2.0.0.0", "morvaline");

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.Content(FakePath("Apps/Morvaline/Morvaline.exe")), "morvaline");
  ASSERT_EQ(os.started.size(), 1u);
}

#ifdef _WIN32
// A path that names a drive but no folder on it: the folder part ends at the
// colon, and the drive's root is where the program is looked for.
TEST_F(LaunchSequenceTest, ProgramFolderEndsAtTheLastBackslashOrColon) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:Pyrel-Loader.exe", "C:\\"},
      {"C:\\Suite\\Pyrel-Loader.exe", "C:\\Suite\\"},
  };
  for (const auto& [executable, folder] : cases) {
    FakeOs fresh;
    os = fresh;
    os.executable_path = executable;
    os.AddFile(folder + "Vestinel.exe", "program");
    os.AddFile(folder + "Vestinel.ini", "[NewVersions]\n");

    RunLauncher(os.AsSystem());

    EXPECT_TRUE(os.shown.empty()) << executable;
    ASSERT_EQ(os.started.size(), 1u) << executable;
    EXPECT_EQ(os.started[0].file, folder + "Vestinel.exe");
    EXPECT_EQ(os.started[0].directory, '"' + folder + '"');
  }
}
#endif

// Operations that throw, as an allocation that fails would, on every step of
// an updating start: each is passed over and the target is still started.
TEST_F(LaunchSequenceTest, AStepThatThrowsIsPassedOverAndTheTargetStarts) {
  const std::pair<const char*, std::string> cases[] = {
      {"GetAttributes", suite + "Vestinel.exe"},
      {"ListFolder", suite},
      {"SetAttributes", suite + "data.bin"},
      {"ReadIniString", suite + "Vestinel.ini"},
      {"RemoveFile", suite + "~Pyrel-Loader-copy-17.ini"},
      {"DirectoryExists", shared},
      {"ListFolder", shared},
      {"ReadFixedFileVersion", shared + "app.dll"},
      {"CopyToNewFile", shared + "readme.txt"},
      {"MoveReplacing", suite + "readme.txt"},
      {"FileExists", suite + "HIS.config"},
  };
  for (const auto& [operation, path] : cases) {
    FakeOs fresh;
    os = fresh;
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(suite + "Vestinel.exe", "program", kAttrReadOnly);
    os.AddFile(suite + "data.bin", "data", kAttrReadOnly);
    os.AddFile(suite + "~Pyrel-Loader-copy-17.ini", "left over");
    os.AddVersionedFile(suite + "app.dll", "1.0.0.0");
    os.AddVersionedFile(shared + "app.dll", "2.0.0.0");
    os.AddFile(shared + "readme.txt", "notes");
    AddConfig("1", shared);
    os.ThrowOn(operation, path);

    EXPECT_NO_THROW(RunLauncher(os.AsSystem())) << operation << " " << path;

    ExpectStarted("Vestinel.exe");
    EXPECT_TRUE(os.shown.empty()) << operation << " " << path;
  }
}

// Where the version cannot be read for want of memory, the file counts as
// unversioned and is copied, as an unreadable one is.
TEST_F(LaunchSequenceTest, AVersionReadThatThrowsCountsAsNoVersion) {
  os.AddFile(suite + "Vestinel.exe", "program");
  os.AddVersionedFile(suite + "app.dll", "2.0.0.0", "old build");
  os.AddVersionedFile(shared + "app.dll", "2.0.0.0", "new build");
  AddConfig("1", shared);
  os.ThrowOn("ReadFixedFileVersion", suite + "app.dll");

  RunLauncher(os.AsSystem());

  EXPECT_EQ(os.Content(suite + "app.dll"), "new build");
  ExpectStarted("Vestinel.exe");
}

// Outside the updating steps nothing is left to pass over to, but the run
// still ends normally: the process exit code stays 0.
TEST_F(LaunchSequenceTest, NothingThrownEscapesTheRun) {
  const std::pair<const char*, std::string> cases[] = {
      {"OwnExecutablePath", ""},
      {"FileExists", suite + "Vestinel.ini"},
      {"ShowError", ""},
      {"ShellStart", suite + "Vestinel.exe"},
  };
  for (const auto& [operation, path] : cases) {
    FakeOs fresh;
    os = fresh;
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(suite + "Vestinel.exe", "program");
    os.ThrowOn(operation, path);

    EXPECT_NO_THROW(RunLauncher(os.AsSystem())) << operation;
  }
}

}  // namespace
