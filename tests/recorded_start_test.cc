#include "launcher/recorded_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "common/printable_text.h"
#include "common/status_file.h"
#include "fake_folder_locks.h"
#include "fake_os.h"
#include "fake_system_log.h"
#include "launcher/launch_sequence.h"
#include "launcher/start_event.h"
#include "launcher/start_log.h"
#include "os/cp1251.h"
#include "updater/share_requests.h"

namespace {

// Returns the pieces that end in a line feed. A last piece without one is reported by the check
// below and left out of the result: "a\nb\n" gives two lines and leaves from at 4, the text's
// size. A missing log also fails here, because Content then gives "<missing>", which has no line
// end.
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
  // The members declared further down are already initialised when this body runs, so the paths
  // can be used here. The suite folder holds just the launcher at this point, which lets a test
  // leave out the program or its ini.
  RecordedStartTest() {
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(os.executable_path, "launcher");
    os.cache_folder = cache;
    os.AddFolder(shared);
  }

  // The switch goes into the ini as text, "0" for off and "1" for on. The share's path is written
  // in both cases, so a start with updating off still knows a folder that it must leave alone.
  void AddProgramAndConfig(const std::string& download) {
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=" + download + "\nNewVerPath=" + shared + "\n");
  }

  std::vector<std::string> LogLines() { return Lines(os.Content(cache + kStartLogName)); }

  // Comes back empty if no file lies under the status folder, which is how a test sees that none
  // was written. Files are found by the folder's prefix, so the tests need not know the name the
  // start picks.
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
  FakeSystemLog log;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
  // Built from shared, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  const std::string status_folder = shared + "Pyrel-Status" + kPathSeparator;
  const std::string cache = FakePath("Cache/Pyrel-Loader/");
  // What the first line of an entry starts with on the fake system. Lines further on are compared
  // just up to the minute, since their time may have moved on.
  const std::string time = "2026-12-17 08:02:13.412 +0200 [4242] ";
};

TEST_F(RecordedStartTest, AStartThatLooksAtNoFileLeavesOneLine) {
  AddProgramAndConfig("0");
  os.AddFolder(status_folder);

  RunRecordedLauncher(os.AsSystem(), log);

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

    RunRecordedLauncher(os.AsSystem(), log);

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

  RunRecordedLauncher(os.AsSystem(), log);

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

// Beside the log's table: the event each outcome writes, the worst problem
// naming it, and the copies' own event after it wherever something was
// copied.
TEST_F(RecordedStartTest, EachOutcomeWritesItsEvent) {
  using Setup = void (*)(RecordedStartTest&);
  struct Case {
    const char* name;
    Setup setup;
    uint32_t id;
    EventSeverity severity;
    std::string did;
    std::string files;
    bool also_copied = false;  // the copies' information event follows
  } cases[] = {
      {"copied",
       [](RecordedStartTest& t) {
         t.os.AddFile(t.shared + "a.dll", "new");
         t.os.AddFile(t.shared + "b.dll", "new");
       },
       1000, EventSeverity::kInformation, "copied=2 problems=0",
       "name=a.dll outcome=copied; name=b.dll outcome=copied"},
      {"in use",
       [](RecordedStartTest& t) {
         t.os.AddFile(t.shared + "held.dll", "new");
         t.os.AddFile(t.suite + "held.dll", "old");
         t.os.held_open.insert(t.suite + "held.dll");
       },
       2001, EventSeverity::kWarning, "copied=0 problems=1", "name=held.dll outcome=in-use"},
      {"folder in the way",
       [](RecordedStartTest& t) {
         t.os.AddFile(t.shared + "a.dll", "new");
         t.os.AddFile(t.shared + "folder.dll", "new");
         t.os.AddFolder(t.suite + "folder.dll");
       },
       2001, EventSeverity::kWarning, "copied=1 problems=1",
       "name=folder.dll outcome=folder-in-the-way; name=a.dll outcome=copied", true},
      {"being written",
       [](RecordedStartTest& t) {
         t.os.AddFile(t.shared + "torn.dll", "new");
         t.os.being_written.insert(t.shared + "torn.dll");
         t.os.AddFile(t.shared + "held.dll", "new");
         t.os.AddFile(t.suite + "held.dll", "old");
         t.os.held_open.insert(t.suite + "held.dll");
       },
       2002, EventSeverity::kWarning, "copied=0 problems=2",
       "name=held.dll outcome=in-use; name=torn.dll outcome=being-written"},
      {"failed",
       [](RecordedStartTest& t) {
         t.os.AddFile(t.shared + "failed.dll", "new");
         t.os.FailOn("CopyToNewFile", t.shared + "failed.dll");
         t.os.AddFile(t.shared + "torn.dll", "new");
         t.os.being_written.insert(t.shared + "torn.dll");
       },
       3001, EventSeverity::kError, "copied=0 problems=2",
       "name=failed.dll outcome=failed error=5 error-text=\"Access is denied.\"; "
       "name=torn.dll outcome=being-written"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    FakeOs fresh;
    fresh.executable_path = os.executable_path;
    fresh.cache_folder = cache;
    os = fresh;
    log.events.clear();
    AddProgramAndConfig("1");
    test.setup(*this);

    RunRecordedLauncher(os.AsSystem(), log);

    ASSERT_EQ(log.events.size(), test.also_copied ? 2u : 1u);
    EXPECT_EQ(log.events[0].id, test.id);
    EXPECT_EQ(log.events[0].severity, test.severity);
    const std::vector<std::string> strings = {"folder=" + suite, "program=Vestinel.exe",
                                              "from=" + shared, "user=ivan " + test.did,
                                              test.files};
    EXPECT_EQ(log.events[0].strings, strings);
    if (!test.also_copied) continue;
    EXPECT_EQ(log.events[1].id, 1000u);
    EXPECT_EQ(log.events[1].severity, EventSeverity::kInformation);
    EXPECT_EQ(log.events[1].strings, strings);
  }
}

TEST_F(RecordedStartTest, AMessageShownIsAnErrorEvent) {
  os.AddFile(suite + "Vestinel.exe", "program");

  RunRecordedLauncher(os.AsSystem(), log);

  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].id, 3002u);
  EXPECT_EQ(log.events[0].severity, EventSeverity::kError);
  EXPECT_EQ(log.events[0].strings[3], "user=ivan copied=0 problems=0 message=\"" +
                                          Cp1251ToUtf8(kMessageMissingConfig) + "\"");
  EXPECT_EQ(log.events[0].strings[2], "from=\"\"");
}

TEST_F(RecordedStartTest, AStartWithNothingToDoWritesNoEvent) {
  for (const char* download : {"0", "1"}) {
    log.events.clear();
    AddProgramAndConfig(download);
    os.AddVersionedFile(shared + "same.dll", "1.0.0.0");
    os.AddVersionedFile(suite + "same.dll", "1.0.0.0");

    RunRecordedLauncher(os.AsSystem(), log);

    ASSERT_EQ(os.started.size(), std::string(download) == "0" ? 1u : 2u);
    EXPECT_TRUE(log.events.empty()) << download;
  }
}

TEST_F(RecordedStartTest, HostileNamesReachTheEventPrintableAndBounded) {
  AddProgramAndConfig("1");
  const std::string hostile = "bad\n\x1B[2Jname" + std::string(300, '\a') + ".dll";
  const std::string longest(5000, 'a');
  os.AddFile(shared + hostile, "new");
  os.FailOn("CopyToNewFile", shared + hostile);
  os.injected_error = {13, "Say\r\nno"};
  os.AddFile(shared + longest, "new");
  for (int i = 0; i < 600; ++i) os.AddFile(shared + "f" + std::to_string(i) + ".dll", "new");

  RunRecordedLauncher(os.AsSystem(), log);

  // The failure's event, then the copies'.
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[1].strings, log.events[0].strings);
  const std::vector<std::string>& strings = log.events[0].strings;
  for (const std::string& text : strings) {
    EXPECT_TRUE(IsPrintable(text)) << text;
    EXPECT_LE(text.size(), kMaxEventFilesBytes);
  }
  const std::string& files = strings[4];
  // Escaped first, then cut: the bound holds for what is written.
  std::string escaped = "bad\\x0A\\x1B[2Jname";
  while (escaped.size() + 4 <= kMaxEventValue - 3) escaped += "\\x07";
  EXPECT_TRUE(files.starts_with("name=" + escaped +
                                "... outcome=failed error=13 error-text=Say\\x0D\\x0Ano; "))
      << files;
  EXPECT_NE(files.find("name=" + std::string(kMaxEventValue - 3, 'a') + "... outcome=copied"),
            std::string::npos);
  // What did not fit is counted: 602 files, the first of them named.
  const size_t named = std::count(files.begin(), files.end(), ';');
  EXPECT_TRUE(files.ends_with("; more=" + std::to_string(602 - named))) << files;
  EXPECT_EQ(strings[3], "user=ivan copied=601 problems=1");
}

TEST_F(RecordedStartTest, AnEventThatCannotBeWrittenChangesNothing) {
  struct BrokenLog : SystemLog {
    void Write(EventSeverity, uint32_t, const std::vector<std::string>&) override {
      wrote_after_start = !os->started.empty();
      throw std::runtime_error("no log");
    }
    FakeOs* os;
    bool wrote_after_start = false;
  } broken;
  broken.os = &os;
  AddProgramAndConfig("1");
  os.AddFolder(status_folder);
  os.AddFile(shared + "a.dll", "new");

  RunRecordedLauncher(os.AsSystem(), broken);

  EXPECT_TRUE(broken.wrote_after_start);
  EXPECT_TRUE(os.shown.empty());
  ASSERT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.Content(suite + "a.dll"), "new");
  EXPECT_EQ(LogLines().size(), 3u);
  EXPECT_EQ(Status().copied, 1u);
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

  RunRecordedLauncher(os.AsSystem(), log);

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

  RunRecordedLauncher(watching.AsSystem(), log);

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

    RunRecordedLauncher(os.AsSystem(), log);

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

  RunRecordedLauncher(os.AsSystem(), log);

  ASSERT_EQ(os.started.size(), 1u);
  for (const std::string& change : os.changes) EXPECT_FALSE(Has(change, "AppendToFile")) << change;
}

TEST_F(RecordedStartTest, TheLogTurnsOldAtItsLimit) {
  AddProgramAndConfig("0");
  const std::string full(kStartLogLimit - 100, 'x');
  os.AddFile(cache + kStartLogName, full);
  os.AddFile(cache + kOldStartLogName, "older");

  RunRecordedLauncher(os.AsSystem(), log);

  EXPECT_EQ(os.Content(cache + kOldStartLogName), full);
  ASSERT_EQ(LogLines().size(), 1u);

  // Below the limit the entry is added to the log.
  RunRecordedLauncher(os.AsSystem(), log);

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

  RunRecordedLauncher(os.AsSystem(), log);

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
  RunRecordedLauncher(WithLocks(os, locks), log);

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Has(lines[1], "turn outcome=waited-for-another-start waited-ms=1000")) << lines[1];
  EXPECT_EQ(Status().waited_ms, 1000u);
}

// A share that stops answering is in the log and, since the status folder
// lies on that share, nowhere else. Wherever it fell silent, the start tells
// one outcome for it, and the wait shows in the phase it held up: the share's
// own for the existence test, the copy's for the walk.
struct SilentShareTest : RecordedStartTest, testing::WithParamInterface<const char*> {};

TEST_P(SilentShareTest, IsOneOutcomeInTheLogAndTheWaitIsItsPhase) {
  AddProgramAndConfig("1");
  os.AddFolder(status_folder);
  os.AddFile(shared + "app.dll", "new");
  const std::string operation = GetParam();
  os.HangOn(operation, operation == "CopyToNewFile" ? shared + "app.dll" : shared);
  {
    ShareRequests share(os, std::chrono::milliseconds(20));
    RunRecordedLauncher(os.Through(share), log, &share);
  }
  os.Release();

  ASSERT_EQ(os.started.size(), 1u);
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines.front();
  EXPECT_TRUE(Has(first, " share=did-not-answer waited-s=4")) << first;
  int outcomes = 0;
  for (const std::string& line : lines)
    outcomes += Has(line, "share=") + Has(line, "did-not-answer") + Has(line, "not-there");
  EXPECT_EQ(outcomes, 2) << os.Content(cache + kStartLogName);
  EXPECT_TRUE(Has(lines.back(), "problems=1")) << lines.back();
  const char* phases = operation == "DirectoryExists"
                           ? "leftovers 0.1, share 0.1, his 0.1, start 0.1"
                           : "leftovers 0.1, share 0.1, copy 0.1, his 0.1, start 0.1";
  EXPECT_TRUE(Has(lines.back(), phases)) << lines.back();
  for (const std::string& path : os.FilePaths()) EXPECT_FALSE(path.starts_with(status_folder));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].id, 2003u);
  EXPECT_EQ(log.events[0].severity, EventSeverity::kWarning);
  EXPECT_EQ(log.events[0].strings[4], "name=" + shared + " outcome=did-not-answer");
}

INSTANTIATE_TEST_SUITE_P(Steps, SilentShareTest,
                         testing::Values("DirectoryExists", "ListFolder", "CopyToNewFile"));

TEST_F(RecordedStartTest, AShareNotThereIsSaidSo) {
  AddProgramAndConfig("1");
  os.folders.erase(shared);
  RunRecordedLauncher(os.AsSystem(), log);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Has(lines[0], " share=not-there copied=0 problems=0 ")) << lines[0];
}
