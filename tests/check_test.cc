#include <gtest/gtest.h>

#include <functional>

#include "check/check_result.h"
#include "check/dry_run_os.h"
#include "check/report_writers.h"
#include "fake_folder_locks.h"
#include "fake_os.h"
#include "launcher/launch_sequence.h"
#include "updater/leftover_names.h"
#include "updater/new_version_copy.h"
#include "updater/share_requests.h"

namespace {

const std::string suite = FakePath("Suite/");
const std::string shared = FakePath("Shared/New/");

// Downloading is switched on with DownloadNewVer=1. |new_ver_path| goes in as it is, so a caller
// may name the program folder itself or a folder that does not exist.
void AddConfig(FakeOs& os, const std::string& folder, const std::string& config_name,
               const std::string& new_ver_path) {
  os.AddFile(folder + config_name,
             "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + new_ver_path + "\n");
}

// A folder named for Morvaline with HIS mode on and only the HIS build.
void AddMorvalineHisBuildOnly(FakeOs& os) {
  // Morvaline.exe itself is not added and the shared folder stays unfilled: each caller decides
  // whether the share can supply the missing program.
  const std::string folder = FakePath("Apps/Morvaline/");
  os.executable_path = folder + "Pyrel-Loader.exe";
  os.AddFile(folder + "HIS.config", "[HIS]\nHIS_CODES=1\n");
  os.AddFile(folder + "Morvaline-HIS.exe", "his");
  AddConfig(os, folder, "Morvaline.ini", shared);
}

// The changes as the fake records them.
std::vector<std::string> AsFakeChanges(const std::vector<DryRunOs::Change>& changes) {
  // The space before |to| is added only when there is a second path, because the lines are
  // compared for equality with the fake's own and a trailing space would break that.
  std::vector<std::string> lines;
  for (const DryRunOs::Change& change : changes)
    lines.push_back(change.operation + " " + change.path + (change.to.empty() ? "" : " ") +
                    change.to);
  return lines;
}

// |exit_status| is what RunCheck must report for the folder. |set_up| is called on a fresh fake by
// more than one test, so it must not keep state between calls.
struct Folder {
  const char* what;
  std::function<void(FakeOs&)> set_up;
  int exit_status;
};

// Folders where a step reads what an earlier step would have changed.
const Folder kFolders[] = {
    {"HIS.config and the HIS build both come from the new-version folder",
     [](FakeOs& os) {
       // The mode is switched on by a HIS.config that lies only on the share, as does the HIS
       // build. The dry run reaches the swap only if it reads both from copies it has merely
       // recorded.
       os.AddVersionedFile(suite + "Vestinel.exe", "5.0.1.0", "old");
       os.files[suite + "Vestinel.exe"].attributes = kAttrReadOnly;
       os.AddVersionedFile(shared + "Vestinel.exe", "5.0.2.0", "new");
       os.AddFile(shared + "Vestinel-HIS.exe", "his");
       os.AddFile(shared + "HIS.config", "[HIS]\nHIS_CODES=1\n");
       AddConfig(os, suite, "Vestinel.ini", shared);
     },
     0},
    {"the target chosen by keyword is brought in by the copy, then swapped",
     [](FakeOs& os) {
       // The file to swap exists locally only as a recorded copy: the disk behind the dry run
       // holds Morvaline-HIS.exe but no Morvaline.exe.
       AddMorvalineHisBuildOnly(os);
       os.AddVersionedFile(shared + "Morvaline.exe", "2.0.0.0", "morvaline");
     },
     0},
    {"the new-version folder is the program folder: leftovers go before the walk",
     [](FakeOs& os) {
       // Source and destination are one folder here, so a leftover whose removal was recorded but
       // which was still listed would turn up in the walk as a file of the share.
       os.AddFile(suite + "Vestinel.exe", "program");
       os.AddFile(suite + CopyInProgressName(77, 0), "half");
       os.AddFile(suite + "readme.txt", "text");
       AddConfig(os, suite, "Vestinel.ini", suite);
     },
     0},
    {"a missing new-version folder still lets the local HIS build in",
     [](FakeOs& os) {
       // The folder named in the ini file is not added to the fake, so the check ends in 1
       // although the swap needs nothing but local files.
       os.AddFile(suite + "Vestinel.exe", "ordinary");
       os.AddFile(suite + "Vestinel-HIS.exe", "his");
       os.AddFile(suite + "HIS.config", "[HIS]\nHIS_CODES=1\n");
       AddConfig(os, suite, "Vestinel.ini", FakePath("Nowhere/"));
     },
     1},
    {"an absent target by keyword with its HIS build present stays absent",
     [](FakeOs& os) {
       // The same start as the keyword case above, but the share is an empty folder: nothing
       // brings Morvaline.exe in, and the status is 1 instead of 0.
       AddMorvalineHisBuildOnly(os);
       os.AddFolder(shared);
     },
     1},
    {"the share holds a new launcher, which replaces the running one",
     [](FakeOs& os) {
       os.AddFile(suite + "Vestinel.exe", "program");
       os.executable_path = suite + kLauncherFileName;
       os.AddVersionedFile(os.executable_path, "5.0.1.0", "old launcher");
       os.running.insert(os.executable_path);
       os.replaces_running_in_one_step = true;
       os.AddVersionedFile(shared + kLauncherFileName, "10.2.0.315", "new launcher");
       AddConfig(os, suite, "Vestinel.ini", shared);
     },
     0},
    {"copies that cannot land: a folder in a file's name, a running program's file",
     [](FakeOs& os) {
       os.AddFile(suite + "Vestinel.exe", "program");
       // The trailing separator makes x.dat a folder, which stands where the share's file of that
       // name would go. Only free.txt has nothing in its way.
       os.AddFolder(suite + "x.dat" + kPathSeparator);
       os.AddVersionedFile(suite + "Vestinel.exe", "1.0.0.0", "program");
       os.running.insert(suite + "Vestinel.exe");
       os.AddFile(shared + "x.dat", "data");
       os.AddVersionedFile(shared + "Vestinel.exe", "2.0.0.0", "new program");
       os.AddFile(shared + "free.txt", "text");
       AddConfig(os, suite, "Vestinel.ini", shared);
     },
     1},
    {"no configuration file",
     [](FakeOs& os) { os.AddFile(suite + "Vestinel.exe", "program", kAttrReadOnly); }, 1},
    {"no program", [](FakeOs& os) { os.AddFile(suite + "readme.txt", "text", kAttrReadOnly); }, 1},
};

// The dry run sees what the real run does, step by step, and changes
// nothing itself, though it watches the share as the check program does.
TEST(DryRunTest, AgreesWithARealRunAndChangesNothing) {
  for (const Folder& folder : kFolders) {
    FakeOs untouched;
    folder.set_up(untouched);
    FakeOs checked = untouched;
    FakeOs real = untouched;
    ShareRequests share(checked);
    DryRunOs dry(share, checked.executable_path);

    RunLauncher({&dry, &dry, &checked}, SilentReport(), &share);
    RunLauncher(real.AsSystem());

    EXPECT_EQ(AsFakeChanges(dry.changes), real.changes) << folder.what;
    EXPECT_EQ(dry.messages, real.shown) << folder.what;
    ASSERT_EQ(dry.starts.size(), real.started.size()) << folder.what;
    for (size_t i = 0; i < dry.starts.size(); ++i) {
      EXPECT_EQ(dry.starts[i].file, real.started[i].file) << folder.what;
      EXPECT_EQ(dry.FileExists(dry.starts[i].file), real.FileExists(real.started[i].file))
          << folder.what;
    }
    EXPECT_TRUE(checked.changes.empty()) << folder.what;
    EXPECT_EQ(checked.FilePaths(), untouched.FilePaths()) << folder.what;
  }
}

TEST(DryRunTest, ExitStatusSaysWhetherTheStartGoesWell) {
  for (const Folder& folder : kFolders) {
    FakeOs os;
    folder.set_up(os);
    const std::string executable = os.executable_path;
    const CheckResult result =
        RunCheck(os.AsSystem(), executable.substr(0, executable.rfind(kPathSeparator) + 1));
    EXPECT_EQ(result.ExitStatus(), folder.exit_status) << folder.what;
  }
}

TEST(DryRunTest, LaterReadsFollowRecordedChanges) {
  FakeOs os;
  os.AddFile(suite + "a.dll", "local", kAttrReadOnly | kAttrHidden);
  os.AddVersionedFile(shared + "b.dll", "1.2.3.4", "shared b");
  os.AddFile(shared + "c.ini", "[HIS]\nHIS_CODES=1\n");
  DryRunOs dry(os, suite + "Pyrel-Loader.exe");

  ASSERT_TRUE(dry.SetAttributes(suite + "a.dll", kAttrHidden));
  ASSERT_TRUE(dry.CopyToNewFile(shared + "b.dll", suite + "tmp"));
  ASSERT_TRUE(dry.MoveReplacing(suite + "tmp", suite + "b.dll"));
  ASSERT_TRUE(dry.CopyToNewFile(shared + "c.ini", suite + "c.ini"));
  ASSERT_TRUE(dry.RemoveFile(suite + "a.dll"));

  EXPECT_FALSE(dry.FileExists(suite + "a.dll"));
  EXPECT_FALSE(dry.FileExists(suite + "tmp"));
  EXPECT_FALSE(dry.CopyToNewFile(shared + "b.dll", suite + "b.dll"));
  uint32_t ms = 0, ls = 0;
  ASSERT_TRUE(dry.ReadFixedFileVersion(suite + "b.dll", &ms, &ls));
  EXPECT_EQ(ms, 0x00010002u);
  EXPECT_EQ(dry.ReadIniString(suite + "c.ini", "HIS", "HIS_CODES", ""), "1");
  std::vector<std::string> listed;
  const FolderEntries entries = dry.ListFolder(suite);
  for (const DirEntry& entry : entries)
    listed.push_back(std::string(entries.Name(entry)) + " " + std::to_string(entry.size));
  EXPECT_EQ(listed, (std::vector<std::string>{"b.dll 8", "c.ini 18"}));
  EXPECT_TRUE(os.changes.empty());
  EXPECT_EQ(os.files[suite + "a.dll"].attributes, kAttrReadOnly | kAttrHidden);
}

TEST(DryRunTest, ReportsEachStepAndItsReason) {
  FakeOs os;
  os.AddVersionedFile(suite + "Vestinel.exe", "5.0.1.0", "old");
  os.AddFile(suite + "data.bin", "", kAttrReadOnly);
  os.AddFile(suite + "notes.txt", "notes", kAttrReadOnly);
  os.AddFile(suite + CopyInProgressName(9, 0), "half");
  os.AddVersionedFile(shared + "Vestinel.exe", "5.0.1.0", "same");
  os.AddFile(shared + "data.bin", "12345");
  os.AddFile(shared + CopyInProgressName(8, 0), "x");
  os.AddFile(suite + "HIS.config", "[HIS]\nHIS_CODES= 2\n");
  os.AddFile(suite + "Vestinel.ini", "[NewVersions]\nDownloadNewVer= $1\nNewVerPath=" +
                                         shared.substr(0, shared.size() - 1) + "\n");

  const CheckResult result = RunCheck(os.AsSystem(), suite);

  EXPECT_EQ(result.target_choice, TargetChoice::kPresent);
  EXPECT_EQ(result.target_row, 4);
  EXPECT_EQ(result.download_text, "$1");
  EXPECT_EQ(result.new_ver_path_text, shared.substr(0, shared.size() - 1));
  EXPECT_EQ(result.new_version_folder, shared);
  EXPECT_EQ(result.cleared, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(result.leftovers_removed, std::vector<std::string>{CopyInProgressName(9, 0)});
  std::vector<std::string> lines;
  for (const CopyDecision& decision : result.copies)
    lines.push_back(std::string(CopyAction(decision.reason)) + " " + decision.name + ": " +
                    ReasonText(decision));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "leave Vestinel.exe: versions equal: 5.0.1.0",
                       "leave data.bin: the local file is read-only",
                       "skip " + CopyInProgressName(8, 0) +
                           ": ini file or archive: a launcher's unfinished copy",
                   }));
  EXPECT_EQ(result.his_codes_text, "2");
  EXPECT_EQ(result.his_outcome, HisOutcome::kSwitchOff);
  EXPECT_EQ(result.ExitStatus(), 0);
}

// Asked without waiting: a start made now would wait for the other.
TEST(DryRunTest, SaysWhenAnotherStartIsUpdatingTheFolderNow) {
  for (const bool held : {false, true}) {
    FakeOs os;
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
    os.AddFolder(shared);
    FakeFolderLocks locks(os);
    locks.held_elsewhere = held;
    const CheckResult result = RunCheck(WithLocks(os, locks), suite);
    EXPECT_EQ(result.other_start_updating, held);
    EXPECT_EQ(TextReport(result).find("another start is updating the program folder now") !=
                  std::string::npos,
              held);
    EXPECT_EQ(locks.waits, 0);
    EXPECT_EQ(result.ExitStatus(), 0);
  }
}

// The check says whether the copies would land together or in batches, as
// the disk's room decides.
TEST(DryRunTest, ReportsWhetherTheReleaseLandsWhole) {
  struct Case {
    uint64_t free;
    const char* text;
    const char* json;
  } cases[] = {
      {uint64_t{1} << 30,
       "lands: all together, once every copy is made (room for 5 bytes, 1 GiB free)",
       "\"landing\": \"whole\", \"free_bytes\": 1073741824"},
      {1 << 20, "lands: in batches, room is short (room for 5 bytes, 1 MiB free)",
       "\"landing\": \"batches\", \"free_bytes\": 1048576"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    os.free_bytes = c.free;
    os.AddFile(suite + "Vestinel.exe", "program");
    AddConfig(os, suite, "Vestinel.ini", shared);
    os.AddFile(shared + "notes.txt", "notes");

    const CheckResult result = RunCheck(os.AsSystem(), suite);

    EXPECT_NE(TextReport(result).find(c.text), std::string::npos) << TextReport(result);
    EXPECT_NE(JsonReport(result).find(c.json), std::string::npos) << JsonReport(result);
  }
}

// A file the table copies that is still being written is told apart in both
// reports and left out of what is copied; the program still starts well.
TEST(DryRunTest, ReportsAFileBeingWrittenAsNotCopiedNow) {
  FakeOs os;
  os.AddFile(suite + "Vestinel.exe", "program");
  AddConfig(os, suite, "Vestinel.ini", shared);
  os.AddVersionedFile(suite + "Reports.dll", "5.0.1.0", "whole");
  os.AddFile(shared + "Reports.dll", "torn");
  os.being_written.insert(shared + "Reports.dll");
  os.AddFile(shared + "notes.txt", "notes");

  const CheckResult result = RunCheck(os.AsSystem(), suite);

  ASSERT_EQ(result.copies.size(), 2u);
  EXPECT_EQ(ReasonText(result.copies[0]),
            "no version in the new-version folder; being written on the share: not copied now");
  EXPECT_EQ(result.bytes_to_copy, 5u);
  EXPECT_EQ(result.ExitStatus(), 0);
  const std::string text = TextReport(result);
  EXPECT_NE(text.find("Reports.dll  (no version in the new-version folder; being written"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("to copy: 5 bytes in 1 file\n"), std::string::npos) << text;
  const std::string json = JsonReport(result);
  EXPECT_NE(json.find("\"name\": \"Reports.dll\", \"action\": \"copy\", "
                      "\"reason\": \"no-source-version\", \"landing\": \"being-written\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"name\": \"notes.txt\", \"action\": \"copy\", "
                      "\"reason\": \"missing-locally\", \"landing\": \"lands\""),
            std::string::npos)
      << json;
}

// Windows lists a folder's own entry and its parent's; the text report
// leaves them out, the JSON report keeps every entry the listing gave.
TEST(DryRunTest, TextLeavesTheListingsOwnEntriesToTheJson) {
  FakeOs os;
  os.AddFile(suite + "Vestinel.exe", "program");
  AddConfig(os, suite, "Vestinel.ini", shared);
  os.AddFolder(shared + "." + kPathSeparator);
  os.AddFolder(shared + ".." + kPathSeparator);
  os.AddFolder(shared + "..old" + kPathSeparator);
  os.AddFile(shared + "notes.txt", "notes");

  const CheckResult result = RunCheck(os.AsSystem(), suite);

  ASSERT_EQ(result.copies.size(), 4u);
  const std::string text = TextReport(result);
  EXPECT_EQ(text.find("  .  ("), std::string::npos) << text;
  EXPECT_EQ(text.find("  ..  ("), std::string::npos) << text;
  EXPECT_NE(text.find("  ..old  (a folder)"), std::string::npos) << text;
  EXPECT_NE(text.find("  notes.txt  (missing in the program folder)"), std::string::npos) << text;
  const std::string json = JsonReport(result);
  EXPECT_NE(json.find("{\"name\": \".\", \"action\": \"skip\", \"reason\": \"folder\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\": \"..\", \"action\": \"skip\""), std::string::npos) << json;
}

TEST(DryRunTest, ReportsTheLauncherAndCopiesThatCannotLand) {
  FakeOs os;
  os.AddFile(suite + "Vestinel.exe", "program");
  os.AddVersionedFile(suite + kLauncherFileName, "5.0.1.0", "old launcher");
  os.AddVersionedFile(shared + kLauncherFileName, "10.2.0.315", "new launcher");
  os.AddFolder(suite + "x.dat" + kPathSeparator);
  os.AddFile(shared + "x.dat", "data");
  os.AddFile(suite + "held.txt", "old");
  os.held_open.insert(suite + "held.txt");
  os.AddFile(shared + "held.txt", "new text");
  AddConfig(os, suite, "Vestinel.ini", shared);

  const CheckResult result = RunCheck(os.AsSystem(), suite);

  EXPECT_EQ(result.launcher_version, "5.0.1.0");
  EXPECT_TRUE(result.launcher_on_share);
  EXPECT_EQ(result.launcher_share_version, "10.2.0.315");
  EXPECT_TRUE(result.launcher_replaced);
  EXPECT_EQ(result.bytes_to_copy, std::string("new launcher").size());
  EXPECT_EQ(result.problems, (std::vector<std::string>{
                                 "copy: in use, not replaceable now: held.txt",
                                 "copy: cannot land, a folder has this name: x.dat",
                             }));
  const std::string text = TextReport(result);
  EXPECT_NE(text.find("Launcher:      " + std::string(kLauncherFileName) +
                      " 5.0.1.0 here, 10.2.0.315 on the share: the next start replaces it"),
            std::string::npos)
      << text;
  EXPECT_NE(JsonReport(result).find("\"landing\": \"folder-in-the-way\""), std::string::npos);
}

TEST(JsonStringTest, EscapesAndAlwaysGivesUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"tab\tnl\n\x01", "\"tab\\u0009nl\\u000a\\u0001\""},
#ifdef _WIN32
      // ANSI text is Windows-1251.
      {"\xCF\xF0\xEE", "\"\xD0\x9F\xD1\x80\xD0\xBE\""},
#else
      {"\xD0\x9F\xD1\x80\xD0\xBE", "\"\xD0\x9F\xD1\x80\xD0\xBE\""},
      // Not UTF-8 (a lone lead byte, an overlong form, a surrogate):
      // read as Windows-1251.
      {"\xCF\xF0\xEE", "\"\xD0\x9F\xD1\x80\xD0\xBE\""},
      {"\xC0\xAF", "\"\xD0\x90\xD0\x87\""},
      {"\xED\xA0\x80", "\"\xD0\xBD\xC2\xA0\xD0\x82\""},
#endif
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

}  // namespace
