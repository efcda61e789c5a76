// The start log and the status file on real files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <string>
#include <thread>
#include <vector>

#include "common/local_time.h"
#include "launcher/start_log.h"
#include "os/file_system.h"
#include "os/workstation.h"
#include "temp_folder.h"

namespace {

// A user whose cache folder is |cache|.
struct CachedWorkstation : RealWorkstation {
  explicit CachedWorkstation(std::string cache) : cache_(std::move(cache)) {}
  std::string CacheFolder() override { return cache_; }
  std::string cache_;
};

// The real files of such a user.
struct CachedOs {
  explicit CachedOs(std::string cache) : workstation(std::move(cache)) {}
  RealFileSystem files;
  CachedWorkstation workstation;
  const System parts{&files, nullptr, &workstation};
};

// Splits at line feeds. A last piece without one is reported below and left out, so an entry cut
// off in its last line does not pass unnoticed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  EXPECT_EQ(from, text.size()) << "a log ends in a whole line";
  return lines;
}

// Entry |number| of |writer|: three lines, long enough that the log turns
// old a few times over.
std::string Entry(int writer, int number) {
  // The filler letter depends on the writer, 'a' for 0 and 'b' for 1, so bytes of one writer
  // inside a line of the other change the text and show up in the comparison.
  std::string entry;
  for (int line = 0; line < 3; ++line)
    entry += "writer " + std::to_string(writer) + " entry " + std::to_string(number) + " line " +
             std::to_string(line) + " " + std::string(90, 'a' + writer) + "\n";
  return entry;
}

TEST(StartLogOsTest, LaunchersAtOnceNeverMixWithinAnEntry) {
  TempFolder folder;
  const std::string cache = folder.path() + "Pyrel-Loader" + kPathSeparator;
  constexpr int kEntries = 2500;  // about 2 MiB from each
  std::vector<std::thread> launchers;
  for (int writer = 0; writer < 2; ++writer) {
    launchers.emplace_back([&, writer] {
      CachedOs os(cache);
      for (int number = 0; number < kEntries; ++number)
        AppendToStartLog(os.parts, Entry(writer, number));
    });
  }
  for (std::thread& launcher : launchers) launcher.join();

  size_t lines_seen = 0;
  for (const char* name : {kStartLogName, kOldStartLogName}) {
    const std::string text = folder.Read(std::string("Pyrel-Loader") + kPathSeparator + name);
    // A launcher may add its entry while the other turns the log old.
    EXPECT_LE(text.size(), kStartLogLimit + Entry(0, kEntries).size()) << name;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size() % 3, 0u) << name;
    for (size_t at = 0; at < lines.size(); at += 3) {
      int writer = -1;
      int number = -1;
      ASSERT_EQ(std::sscanf(lines[at].c_str(), "writer %d entry %d", &writer, &number), 2)
          << lines[at];
      ASSERT_TRUE(writer == 0 || writer == 1) << lines[at];
      const std::string whole = lines[at] + "\n" + lines[at + 1] + "\n" + lines[at + 2] + "\n";
      EXPECT_EQ(whole, Entry(writer, number)) << name << " line " << at;
    }
    lines_seen += lines.size();
  }
  // The two files hold about the last 2 MiB, in whole entries.
  EXPECT_GT(lines_seen * 100, kStartLogLimit);
}

TEST(StartLogOsTest, TheLogTurnsOldWhenTheEntryWouldTakeItPastTheLimit) {
  TempFolder folder;
  const std::string log = std::string("Pyrel-Loader") + kPathSeparator + kStartLogName;
  const std::string old = std::string("Pyrel-Loader") + kPathSeparator + kOldStartLogName;
  const std::string almost(kStartLogLimit - 10, 'x');
  folder.Write(log, almost);
  folder.Write(old, "oldest");
  CachedOs os(folder.path() + "Pyrel-Loader" + kPathSeparator);

  AppendToStartLog(os.parts, "short\n");
  EXPECT_EQ(folder.Read(log), almost + "short\n");

  AppendToStartLog(os.parts, "the entry that does not fit\n");
  EXPECT_EQ(folder.Read(old), almost + "short\n");
  EXPECT_EQ(folder.Read(log), "the entry that does not fit\n");
}

TEST(StartLogOsTest, ALogThatCannotBeWrittenIsPassedOver) {
  TempFolder folder;
  // A file where the cache folder would be, and a folder where the log would be.
  folder.Write("not-a-folder", "file");
  folder.MakeFolder(std::string("cache") + kPathSeparator + kStartLogName);
  for (const std::string& cache : {folder.path() + "not-a-folder" + kPathSeparator,
                                   folder.path() + "cache" + kPathSeparator}) {
    CachedOs os(cache);
    AppendToStartLog(os.parts, "entry\n");
    EXPECT_FALSE(os.files.AppendToFile(cache + kStartLogName, "entry\n"));
    const SystemError error = os.files.LastError();
    EXPECT_NE(error.code, 0u) << cache;
    EXPECT_FALSE(error.text.empty()) << cache;
  }
  EXPECT_EQ(folder.Read("not-a-folder"), "file");
}

TEST(StartLogOsTest, SharedFileIsReplacedWholeAndNeedsItsFolder) {
  TempFolder folder;
  RealFileSystem os;
  const std::string status = folder.MakeFolder("Pyrel-Status") + "WS.status";
  ASSERT_TRUE(os.ReplaceSharedFile(status, "first, longer\n"));
  ASSERT_TRUE(os.ReplaceSharedFile(status, "second\n"));
  EXPECT_EQ(folder.Read(std::string("Pyrel-Status") + kPathSeparator + "WS.status"), "second\n");
  size_t files = 0;
  for (const DirEntry& entry : os.ListFolder(folder.path() + "Pyrel-Status" + kPathSeparator))
    files += !(entry.attributes & kAttrDirectory);
  EXPECT_EQ(files, 1u) << "no temporary file is left";

  EXPECT_FALSE(os.ReplaceSharedFile(folder.path() + "Gone" + kPathSeparator + "WS.status", "x"));
  EXPECT_FALSE(folder.Exists("Gone"));
}

TEST(StartLogOsTest, LocalTimeIsTheSystemClockWithItsOffset) {
  RealWorkstation os;
  const int64_t before = UnixSecondsOfFileTime(os.CurrentFileTime());
  int64_t local = 0;
  ASSERT_TRUE(ParseLocalTime(FormatLocalTime(os.CurrentLocalTime()), &local));
  const int64_t after = UnixSecondsOfFileTime(os.CurrentFileTime());
  EXPECT_GE(local, before - 1);
  EXPECT_LE(local, after);
  EXPECT_FALSE(os.MachineName().empty());
  EXPECT_FALSE(os.UserName().empty());
  const int64_t steady = os.SteadyMicroseconds();
  EXPECT_GE(os.SteadyMicroseconds(), steady);
}

#ifndef _WIN32
// The account's name, as Windows gives it, whatever the session's
// variables say.
TEST(StartLogOsTest, UserNameIsTheAccountsNotTheEnvironments) {
  const struct passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr) << "the test's user has no entry in the password database";
  const std::string expected = account->pw_name;
  EXPECT_EXIT(
      {
        setenv("USER", "someone-else", 1);
        setenv("LOGNAME", "someone-else", 1);
        _exit(RealWorkstation().UserName() == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The number stands in for the name of an account the database lacks.
TEST(StartLogOsTest, UserWithoutANameIsItsNumber) {
  constexpr uid_t kUnknown = 54321;
  if (geteuid() != 0 || getpwuid(kUnknown)) GTEST_SKIP() << "needs root and an unused uid";
  EXPECT_EXIT(
      {
        if (setresuid(kUnknown, kUnknown, kUnknown) != 0) _exit(2);
        _exit(RealWorkstation().UserName() == "uid 54321" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
