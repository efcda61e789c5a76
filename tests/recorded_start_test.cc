#include "launcher/recorded_start.h"

#include <gtest/gtest.h>

#include "common/status_file.h"
#include "fake_folder_locks.h"
#include "fake_os.h"
#include "launcher/launch_sequence.h"
#include "launcher/start_log.h"
#include "os/cp1251.h"
#include "updater/share_requests.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  EXPECT_EQ(from, text.size()) << "the log ends in a line end";
  return lines;
}

bool Has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

// A workstation whose cache folder holds the log, and a share.
struct RecordedStartTest : testing::Test {
  RecordedStartTest() {
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(os.executable_path, "launcher");
    os.cache_folder = cache;
    os.AddFolder(shared);
  }

  void AddProgramAndConfig(const std::string& download) {
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=" + download + "\nNewVerPath=" + shared + "\n");
  }

  std::vector<std::string> LogLines() { return Lines(os.Content(cache + kStartLogName)); }

  StartStatus Status() {
    StartStatus status;
    for (const std::string& path : os.FilePaths()) {
      if (path.starts_with(status_folder)) {
        EXPECT_TRUE(ParseStatus(os.Content(path), &status)) << os.Content(path);
      }
    }
    return status;
  }

  FakeOs os;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
  const std::string status_folder = shared + "Pyrel-Status" + kPathSeparator;
  const std::string cache = FakePath("Cache/Pyrel-Loader/");
  const std::string time = "2026-12-17 08:02:13.412 +0200 [4242] ";
};

TEST_F(RecordedStartTest, AStartThatLooksAtNoFileLeavesOneLine) {
  AddProgramAndConfig("0");
  os.AddFolder(status_folder);

  RunRecordedLauncher(os.AsSystem());

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], time + "start machine=WS-042 user=ivan launcher=5.0.1.0 folder=" + suite +
                          " program=Vestinel.exe updating=off result=started took-ms=0.4"
                          " phases-ms=\"resolve 0.1, prepare 0.1, start 0.1\"");
  // Updating off: the share is not the start's to write.
  EXPECT_TRUE(Status().machine.empty());
}

TEST_F(RecordedStartTest, EachMessageLeavesOneLineThatNamesIt) {
  struct Case {
    bool program;
    std::string fields;
  } cases[] = {
      {false,
       "program=\"\" message=\"" + Cp1251ToUtf8(kMessageMissingProgram) + "\" result=not-started"},
      {true, "program=Vestinel.exe config=missing message=\"" +
                 Cp1251ToUtf8(kMessageMissingConfig) + "\" result=started"},
  };
  for (const Case& test : cases) {
    FakeOs fresh;
    fresh.executable_path = os.executable_path;
    fresh.cache_folder = cache;
    if (test.program) fresh.AddFile(suite + "Vestinel.exe", "program");
    os = fresh;

    RunRecordedLauncher(os.AsSystem());

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(time + "start ")) << lines[0];
    EXPECT_TRUE(Has(lines[0], test.fields)) << lines[0];
    EXPECT_TRUE(Has(lines[0], "message ")) << "the time the box was up: " << lines[0];
  }
}

TEST_F(RecordedStartTest, EveryCopyOutcomeHasItsLine) {
  AddProgramAndConfig("1");
  os.AddFile(shared + "copied.dll", "new");
  os.AddFile(shared + "failed.dll", "new");
  os.AddFile(suite + "failed.dll", "old");
  os.FailOn("MoveReplacing", suite + "failed.dll");
  os.AddFile(shared + "held.dll", "new");
  os.AddFile(suite + "held.dll", "old");
  os.held_open.insert(suite + "held.dll");
  os.AddFile(shared + "folder.dll", "new");
  os.AddFolder(suite + "folder.dll");
  os.AddFile(shared + "torn.dll", "new");
  os.being_written.insert(shared + "torn.dll");
  os.AddVersionedFile(shared + "same.dll", "1.0.0.0");
  os.AddVersionedFile(suite + "same.dll", "1.0.0.0");
  os.AddFile(shared + "empty.dll", "");
  os.AddFile(suite + "~Pyrel-Loader-copy-17-0.ini", "left by a killed run");

  RunRecordedLauncher(os.AsSystem());

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("2026-12-17 08:02:")) << line;
  EXPECT_TRUE(Has(lines.front(), "start machine=WS-042 ")) << lines.front();
  EXPECT_TRUE(Has(lines.front(), " updating=on from=" + shared + " share=reached"));
  const std::string expected[] = {
      "leftover name=~Pyrel-Loader-copy-17-0.ini outcome=removed",
      "copy name=copied.dll reason=missing-locally outcome=copied",
      "copy name=failed.dll reason=no-source-version outcome=failed error=5"
      " error-text=\"Access is denied.\"",
      "copy name=held.dll reason=no-source-version outcome=in-use",
      "copy name=folder.dll reason=missing-locally outcome=folder-in-the-way",
      "copy name=torn.dll reason=missing-locally outcome=being-written",
  };
  for (const std::string& line : expected) {
    int found = 0;
    for (const std::string& logged : lines) found += logged.ends_with("] " + line);
    EXPECT_EQ(found, 1) << line;
  }
  // Files passed over or left as they are make no line.
  for (const std::string& line : lines) {
    EXPECT_FALSE(Has(line, "same.dll")) << line;
    EXPECT_FALSE(Has(line, "empty.dll")) << line;
  }
  EXPECT_TRUE(Has(lines.back(), "] end copied=1 problems=4 his=no-his-config result=started "))
      << lines.back();
  EXPECT_TRUE(Has(lines.back(), "phases-ms=\"resolve 0.1, prepare 0.1, leftovers "))
      << lines.back();
}

TEST_F(RecordedStartTest, TheStatusSaysWhatDidNotLandAfterTheProgramStarted) {
  AddProgramAndConfig("1");
  os.AddFolder(status_folder);
  os.AddFile(shared + "copied.dll", "new");
  os.AddFile(shared + "failed.dll", "new");
  os.FailOn("CopyToNewFile", shared + "failed.dll");
  os.AddFile(shared + "held.dll", "new");
  os.AddFile(suite + "held.dll", "old");
  os.held_open.insert(suite + "held.dll");

  RunRecordedLauncher(os.AsSystem());

  const StartStatus status = Status();
  EXPECT_EQ(status.machine, "WS-042");
  EXPECT_EQ(status.user, "ivan");
  EXPECT_EQ(status.time, "2026-12-17 08:02:13.412 +0200");
  EXPECT_EQ(status.program, "Vestinel.exe");
  EXPECT_EQ(status.folder, suite);
  EXPECT_EQ(status.copied, 1u);
  const std::vector<StatusProblem> problems = {{"failed", 5, "failed.dll"},
                                               {"in-use", 0, "held.dll"}};
  EXPECT_EQ(status.problems, problems);
  // The status file is the one thing the start wrote on the share, and
  // only once the program had been handed to the shell.
  ASSERT_FALSE(os.changes.empty());
  EXPECT_TRUE(os.changes.back().starts_with("ReplaceSharedFile " + status_folder))
      << os.changes.back();
  for (const std::string& change : os.changes)
    EXPECT_TRUE(!Has(change, shared) || change.starts_with("ReplaceSharedFile " + status_folder) ||
                change.starts_with("CopyToNewFile " + shared))
        << change;
}

TEST_F(RecordedStartTest, StatusIsWrittenAfterTheStart) {
  struct WatchingOs : FakeOs {
    bool ReplaceSharedFile(const std::string& path, const std::string& content) override {
      started_before_status = !started.empty();
      return FakeOs::ReplaceSharedFile(path, content);
    }
    bool started_before_status = false;
  } watching;
  watching.executable_path = os.executable_path;
  watching.AddFile(suite + "Vestinel.exe", "program");
  watching.AddFile(suite + "Vestinel.ini",
                   "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
  watching.AddFolder(shared + "Pyrel-Status");

  RunRecordedLauncher(watching.AsSystem());

  EXPECT_TRUE(watching.started_before_status);
}

TEST_F(RecordedStartTest, LogAndStatusThatCannotBeWrittenChangeNothing) {
  for (const bool throws : {false, true}) {
    FakeOs fresh;
    fresh.executable_path = os.executable_path;
    fresh.cache_folder = cache;
    os = fresh;
    AddProgramAndConfig("1");
    os.AddFile(suite + "Vestinel.exe", "old");
    os.AddFile(shared + "Vestinel.exe", "new");
    os.AddFolder(status_folder);
    const std::pair<const char*, std::string> writes[] = {
        {"AppendToFile", cache + kStartLogName},
        {"ReplaceSharedFile", status_folder + StatusFileName("WS-042", "Vestinel.exe", suite)}};
    for (const auto& [operation, path] : writes) {
      if (throws)
        os.ThrowOn(operation, path);
      else
        os.FailOn(operation, path);
    }

    RunRecordedLauncher(os.AsSystem());

    EXPECT_TRUE(os.shown.empty());
    ASSERT_EQ(os.started.size(), 1u) << throws;
    EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "new");
    EXPECT_EQ(os.Content(cache + kStartLogName), "<missing>");
    for (const std::string& path : os.FilePaths()) EXPECT_FALSE(path.starts_with(status_folder));
  }
}

TEST_F(RecordedStartTest, WithoutACacheFolderTheStartGoesOn) {
  AddProgramAndConfig("0");
  os.cache_folder.clear();

  RunRecordedLauncher(os.AsSystem());

  ASSERT_EQ(os.started.size(), 1u);
  for (const std::string& change : os.changes) EXPECT_FALSE(Has(change, "AppendToFile")) << change;
}

TEST_F(RecordedStartTest, TheLogTurnsOldAtItsLimit) {
  AddProgramAndConfig("0");
  const std::string full(kStartLogLimit - 100, 'x');
  os.AddFile(cache + kStartLogName, full);
  os.AddFile(cache + kOldStartLogName, "older");

  RunRecordedLauncher(os.AsSystem());

  EXPECT_EQ(os.Content(cache + kOldStartLogName), full);
  ASSERT_EQ(LogLines().size(), 1u);

  // Below the limit the entry is added to the log.
  RunRecordedLauncher(os.AsSystem());

  EXPECT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(os.Content(cache + kOldStartLogName), full);
}

TEST_F(RecordedStartTest, NamesAndTextReachTheLogAsPrintableUtf8) {
  AddProgramAndConfig("1");
  // A Windows-1251 name ("Отчет.dll"), a name with a line end and an
  // escape sequence, and an error text with a quote.
  os.AddFile(shared + "\xCE\xF2\xF7\xE5\xF2.dll", "new");
  os.AddFile(shared + "bad\n\x1B[2Jname.dll", "new");
  os.FailOn("CopyToNewFile", shared + "bad\n\x1B[2Jname.dll");
  os.injected_error = {13, "Say \"no\""};

  RunRecordedLauncher(os.AsSystem());

  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  int found = 0;
  for (const std::string& line : lines) {
    found += line.ends_with(
        "] copy name=\xD0\x9E\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.dll "
        "reason=missing-locally outcome=copied");
    found += line.ends_with(
        "] copy name=bad\\x0A\\x1B[2Jname.dll reason=missing-locally outcome=failed error=13 "
        "error-text=\"Say \"\"no\"\"\"");
  }
  EXPECT_EQ(found, 2) << os.Content(cache + kStartLogName);
}

}  // namespace

// A start that waited for another start of its folder says so, and for how
// long, in the log and in the status.
TEST_F(RecordedStartTest, AStartThatWaitedForAnotherSaysHowLong) {
  AddProgramAndConfig("1");
  os.AddFolder(status_folder);
  FakeFolderLocks locks(os);
  locks.held_elsewhere = true;
  locks.while_waiting = [&](int wait) { locks.held_elsewhere = wait < 3; };
  RunRecordedLauncher(WithLocks(os, locks));

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[1], "turn outcome=waited-for-another-start waited-ms=1000")) << lines[1];
  EXPECT_EQ(Status().waited_ms, 1000u);
}

// A share that stops answering is in the log and, since the status folder
// lies on that share, nowhere else.
TEST_F(RecordedStartTest, AShareThatDidNotAnswerIsInTheLog) {
  AddProgramAndConfig("1");
  os.AddFolder(status_folder);
  os.AddFile(shared + "app.dll", "new");
  os.HangOn("ListFolder", shared);
  {
    ShareRequests share(os, std::chrono::milliseconds(20));
    RunRecordedLauncher(os.Through(share), &share);
  }
  os.Release();

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[1], "share folder=" + shared)) << lines[1];
  EXPECT_TRUE(Has(lines[1], "outcome=did-not-answer waited-s=4")) << lines[1];
  EXPECT_TRUE(Has(lines[2], "problems=1")) << lines[2];
  for (const std::string& path : os.FilePaths()) EXPECT_FALSE(path.starts_with(status_folder));
}
