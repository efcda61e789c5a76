// A new-version folder that stops answering, on the in-memory system: the
// start stops updating, starts the program with each file whole old or
// whole new, and nothing a request finishing later does changes the folder.
#include "updater/share_requests.h"

#include <gtest/gtest.h>

#include "fake_os.h"
#include "launcher/launch_sequence.h"
#include "updater/leftover_names.h"
#include "updater/new_version_copy.h"

namespace {

using std::chrono::milliseconds;

// A second of the stall limits lasts this long here: the first limit is
// 4 of them.
constexpr milliseconds kSecond{20};

struct FrozenShare : testing::Test {
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Share/");
  FakeOs os;

  void SetUp() override {
    os.cache_folder = FakePath("Cache/");
    os.AddFolder(os.cache_folder);
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
    os.AddVersionedFile(suite + "app.dll", "1.0.0.0", "old app");
    os.AddFile(suite + "data.bin", "old data");
    os.AddVersionedFile(shared + "app.dll", "2.0.0.0", "new app");
    os.AddFile(shared + "data.bin", "new data");
    os.AddFile(shared + "extra.bin", "new extra");
  }

  void Run() {
    ShareRequests share(os, kSecond);
    RunLauncher(os.Through(share), SilentReport(), &share);
  }

  // Each file of the release is old, new or (for one the start brings in)
  // missing; anything else is a copy the next start removes.
  void ExpectWholeOldOrNew() {
    EXPECT_TRUE(os.Content(suite + "app.dll") == "old app" ||
                os.Content(suite + "app.dll") == "new app");
    EXPECT_TRUE(os.Content(suite + "data.bin") == "old data" ||
                os.Content(suite + "data.bin") == "new data");
    for (const std::string& path : os.FilePaths()) {
      if (!path.starts_with(suite)) continue;
      const std::string name = path.substr(suite.size());
      EXPECT_TRUE(name == "Vestinel.exe" || name == "Vestinel.ini" || name == "app.dll" ||
                  name == "data.bin" || name == "extra.bin" || IsCopyInProgressName(name))
          << name;
    }
  }

  void ExpectAllNew() {
    EXPECT_EQ(os.Content(suite + "app.dll"), "new app");
    EXPECT_EQ(os.Content(suite + "data.bin"), "new data");
    EXPECT_EQ(os.Content(suite + "extra.bin"), "new extra");
    for (const std::string& path : os.FilePaths())
      EXPECT_FALSE(IsCopyInProgressName(path.substr(path.rfind(kPathSeparator) + 1))) << path;
  }
};

struct Step {
  const char* operation;
  const char* name;  // in the new-version folder
};

// Each step of the update at which the share can stop answering.
constexpr Step kSteps[] = {
    {"IsOnLocalDisk", ""},
    {"DirectoryExists", ""},
    {"ListFolder", ""},
    {"ReadFixedFileVersion", "app.dll"},
    {"CopyToNewFile", "data.bin"},
    {"CopyToNewFile", "extra.bin"},
    {"IsWholeFile", "extra.bin"},
};

struct FrozenAtStep : FrozenShare, testing::WithParamInterface<Step> {};

TEST_P(FrozenAtStep, StartsTheProgramAndLeavesFilesWhole) {
  os.HangOn(GetParam().operation, shared + GetParam().name);
  Run();
  ASSERT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.started[0].file, suite + "Vestinel.exe");
  ExpectWholeOldOrNew();

  // What the request does once the share answers again changes nothing but
  // its own unfinished copy.
  const std::map<std::string, FakeOs::File> before = os.files;
  os.Release();
  for (const auto& [path, file] : os.files) {
    if (IsCopyInProgressName(path.substr(path.rfind(kPathSeparator) + 1))) continue;
    ASSERT_TRUE(before.count(path)) << path;
    EXPECT_EQ(before.at(path).content, file.content) << path;
  }

  // The next start, with the share answering, removes what was left and
  // completes the update.
  Run();
  ExpectAllNew();
  EXPECT_EQ(os.started.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, FrozenAtStep, testing::ValuesIn(kSteps));

// A request that throws on a worker (memory running out, say) fails as it
// would on the caller's thread: the start goes on to its program.
struct ThrowingAtStep : FrozenShare, testing::WithParamInterface<Step> {};

TEST_P(ThrowingAtStep, StartsTheProgramAndLeavesFilesWhole) {
  os.ThrowOn(GetParam().operation, shared + GetParam().name);
  Run();
  ASSERT_EQ(os.started.size(), 1u);
  ExpectWholeOldOrNew();
}

INSTANTIATE_TEST_SUITE_P(Steps, ThrowingAtStep, testing::ValuesIn(kSteps));

// A request over a slow link is several calls, each a round trip: an open,
// a status call, reads, a close. Each call answered is a sign of life, so a
// request whose every call comes late goes on, and one whose call is not
// answered within the limit is given up.
struct SlowRequest {
  const char* operation;
  const char* name;  // in the new-version folder
  // Asks it of |share|: true for the answer the folder holds.
  bool (*ask)(ShareRequests& share, const std::string& shared, const std::string& suite);
};

constexpr SlowRequest kSlowRequests[] = {
    {"DirectoryExists", "",
     [](ShareRequests& share, const std::string& shared, const std::string&) {
       return share.DirectoryExists(shared);
     }},
    {"ListFolder", "",
     [](ShareRequests& share, const std::string& shared, const std::string&) {
       return share.ListFolder(shared).size() == 4;
     }},
    {"ReadFixedFileVersion", "app.dll",
     [](ShareRequests& share, const std::string& shared, const std::string&) {
       uint32_t ms = 0, ls = 0;
       return share.ReadFixedFileVersion(shared + "app.dll", &ms, &ls) && ms == 2u << 16;
     }},
    {"IsWholeFile", "extra.bin",
     [](ShareRequests& share, const std::string& shared, const std::string&) {
       return share.IsWholeFile(shared + "extra.bin");
     }},
    {"CopyToNewFile", "data.bin",
     [](ShareRequests& share, const std::string& shared, const std::string& suite) {
       return share.CopyToNewFile(shared + "data.bin", suite + "data.copy");
     }},
    {"ReadIniString", "HIS.config",
     [](ShareRequests& share, const std::string& shared, const std::string&) {
       return share.ReadIniString(shared + "HIS.config", "HIS", "HIS_CODES", "0") == "1";
     }},
};

struct SlowAnswers : FrozenShare, testing::WithParamInterface<SlowRequest> {
  // Long enough that a sleep running late on a busy machine stays well
  // inside the tenth of the limit the calls are early by.
  static constexpr milliseconds kSlowSecond{100};
  static constexpr milliseconds kLimit = kSlowSecond * kFirstStallLimit.count();

  // Whether the request, its calls answered after |answers|, gave the
  // folder's answer, and whether the share then counted as silent.
  std::pair<bool, bool> Ask(std::vector<milliseconds> answers) {
    os.AddFile(shared + "HIS.config", "[HIS]\nHIS_CODES=1\n");
    os.AnswerSlowlyOn(GetParam().operation, shared + GetParam().name, std::move(answers));
    ShareRequests share(os, kSlowSecond);
    share.Watch(shared, kFirstStallLimit);
    const bool answered = GetParam().ask(share, shared, suite);
    return {answered, share.Stalled()};
  }
};

TEST_P(SlowAnswers, FourCallsEachLateButInsideTheLimitAreWaitedFor) {
  const milliseconds late = kLimit * 9 / 10;
  EXPECT_EQ(Ask({late, late, late, late}), std::make_pair(true, false));
}

TEST_P(SlowAnswers, ACallUnansweredForTheLimitIsGivenUp) {
  EXPECT_EQ(Ask({milliseconds(0), kLimit * 3 / 2}), std::make_pair(false, true));
}

INSTANTIATE_TEST_SUITE_P(Requests, SlowAnswers, testing::ValuesIn(kSlowRequests),
                         [](const testing::TestParamInfo<SlowRequest>& info) {
                           return std::string(info.param.operation);
                         });

TEST_F(FrozenShare, ASlowCopyThatMovesGoesOn) {
  // Five times the first limit, in steps well inside it.
  os.slow_copy = {20, milliseconds(20), true};
  Run();
  ExpectAllNew();
}

// A big folder over a slow link: its entries coming in are signs of life.
TEST_F(FrozenShare, ASlowListingThatMovesGoesOn) {
  for (const bool moving : {true, false}) {
    os.slow_listing = {20, milliseconds(20), moving};
    ShareRequests share(os, kSecond);
    share.Watch(shared, kFirstStallLimit);
    EXPECT_EQ(share.ListFolder(shared).size(), moving ? 3u : 0u);
    EXPECT_EQ(share.Stalled(), !moving);
  }
}

TEST_F(FrozenShare, ACopyThatDoesNotMoveIsGivenUp) {
  os.slow_copy = {20, milliseconds(20), false};
  Run();
  EXPECT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.Content(suite + "data.bin"), "old data");
}

// A folder on a disk of this machine has no server to wait for: once a
// worker has found so, what the walk asks of it is asked on the caller's
// thread, and only its copies go out to workers, several at once. A share's
// requests all go out.
TEST_F(FrozenShare, AFolderOnALocalDiskIsAskedHereAndCopiedAtOnce) {
  os.local_disk_folders.insert(shared);
  Run();
  ExpectAllNew();
  const std::vector<std::string>& asked = os.asked_on_other_threads;
  ASSERT_GT(asked.size(), 1u);
  EXPECT_EQ(asked[0], "IsOnLocalDisk " + shared);
  for (size_t at = 1; at < asked.size(); ++at)
    EXPECT_TRUE(asked[at].starts_with("CopyToNewFile " + shared)) << asked[at];
}

TEST_F(FrozenShare, AShareIsAskedOnWorkers) {
  Run();
  ExpectAllNew();
  for (const std::string& call :
       {"IsOnLocalDisk " + shared, "DirectoryExists " + shared, "ListFolder " + shared,
        "ReadFixedFileVersion " + shared + "app.dll", "CopyToNewFile " + shared + "data.bin"})
    EXPECT_NE(std::ranges::find(os.asked_on_other_threads, call), os.asked_on_other_threads.end())
        << call;
}

// Without threads of its own, each request runs on the caller's thread and
// is waited for as long as it takes: a copy that stops moving for longer than
// the limit still lands.
TEST_F(FrozenShare, WithoutThreadsEveryRequestIsWaitedFor) {
  os.slow_copy = {20, milliseconds(20), false};
  ShareRequests share(os, kSecond, 0);
  RunLauncher(os.Through(share), SilentReport(), &share);
  EXPECT_FALSE(share.Stalled());
  ExpectAllNew();
}

// Why a copy from the share failed is the worker's to tell, and only until
// the next request: a local operation that fails after it tells its own.
TEST_F(FrozenShare, TheLastErrorIsTheLastFailedRequests) {
  ShareRequests share(os, kSecond);
  share.Watch(shared, kFirstStallLimit);
  os.FailOn("CopyToNewFile", shared + "data.bin");
  os.FailOn("MoveReplacing", suite + "Vestinel.old");

  EXPECT_FALSE(share.CopyToNewFile(shared + "data.bin", suite + "data.copy"));
  EXPECT_EQ(share.LastError().code, 5u);
  os.injected_error = {32, "The file is in use."};
  EXPECT_FALSE(share.MoveReplacing(suite + "Vestinel.ini", suite + "Vestinel.old"));
  EXPECT_EQ(share.LastError().code, 32u);
}

// The workers end before the process does. One still making a copy nobody
// waits for any more is waited for while its bytes move, and left to the
// system once they stop for the limit.
TEST_F(FrozenShare, TheEndWaitsForWorkersOnlyWhileTheShareAnswers) {
  for (const bool moving : {true, false}) {
    os.slow_copy = {10, kSecond, moving};
    ShareRequests share(os, kSecond);
    share.Watch(shared, kFirstStallLimit);
    const std::string copy = suite + (moving ? "moving.copy" : "stopped.copy");
    share.StartCopy(shared + "data.bin", copy);
    EXPECT_EQ(share.EndWorkers(), moving);
    EXPECT_EQ(os.files.count(copy), moving ? 1u : 0u);
  }
}

// A start that gave up leaves the next a longer wait, up to a bound; one
// that gets through brings back the first.
TEST_F(FrozenShare, TheWaitGrowsAfterStartsThatGaveUpAndComesBack) {
  std::string mark;
  for (const char* expected : {"8", "16", "16"}) {
    os.HangOn("DirectoryExists", shared);
    Run();
    os.Release();
    for (const std::string& path : os.FilePaths()) {
      if (path.starts_with(os.cache_folder) && path.ends_with(".wait")) mark = path;
    }
    ASSERT_FALSE(mark.empty());
    EXPECT_EQ(os.Content(mark), expected);
  }
  Run();
  EXPECT_FALSE(os.files.count(mark));
  ExpectAllNew();
}

}  // namespace
