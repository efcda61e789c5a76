#include "check/fleet_report.h"

#include <gtest/gtest.h>

#include "check/history_report.h"
#include "common/local_time.h"
#include "fake_os.h"
#include "fake_system_log.h"
#include "launcher/recorded_start.h"
#include "launcher/start_log.h"

namespace {

// 2026-12-17 08:02:13 +0200
constexpr int64_t kNow = 1'797'487'333;

StartStatus Status(const std::string& machine, const std::string& time) {
  StartStatus status;
  status.machine = machine;
  status.user = "ivan";
  status.time = time;
  status.launcher = "5.0.1.0";
  status.folder = "C:\\Suite\\";
  status.program = "Vestinel.exe";
  return status;
}

struct FleetReportTest : testing::Test {
  void Add(const std::string& name, const std::string& content) {
    os.AddFile(folder + name, content);
  }

  FakeOs os;
  const std::string folder = FakePath("Shared/New/Pyrel-Status/");
};

TEST_F(FleetReportTest, ProblemsComeFirstAndTheStaleStandOut) {
  os.AddFolder(folder);
  Add("a.status", SerialiseStatus(Status("WS-001", "2026-12-17 07:02:13.000 +0200")));
  StartStatus troubled = Status("WS-009", "2026-12-17 08:00:13.000 +0200");
  // Each problem is a kind, an error code and a file name. Code 0 means there is none to print, so
  // the text expected below has "in-use Report.dll" but "failed (error 5) Data.bin".
  troubled.problems = {{"in-use", 0, "Report.dll"}, {"failed", 5, "Data.bin"}};
  Add("b.status", SerialiseStatus(troubled));
  // Exactly 48 hours before kNow, which gives the 172,800 seconds and the "2d 0h" below.
  Add("c.status", SerialiseStatus(Status("WS-005", "2026-12-15 08:02:13.000 +0200")));
  Add("readme.txt", "not a status file, not read");

  const FleetResult fleet = ReadFleet(os, folder, kNow);

  ASSERT_EQ(fleet.rows.size(), 3u);
  EXPECT_EQ(fleet.rows[0].status.machine, "WS-009");
  EXPECT_EQ(fleet.rows[1].status.machine, "WS-005");
  EXPECT_TRUE(fleet.rows[1].stale);
  EXPECT_EQ(fleet.rows[1].age_seconds, 2 * 86'400);
  EXPECT_EQ(fleet.rows[2].status.machine, "WS-001");
  EXPECT_FALSE(fleet.rows[2].stale);
  EXPECT_EQ(fleet.ExitStatus(), 1);
  // A file without the .status ending is skipped, not counted as unreadable.
  EXPECT_TRUE(fleet.unreadable.empty());

  const std::string text = FleetText(fleet);
  EXPECT_NE(text.find("PROBLEM  WS-009"), std::string::npos) << text;
  EXPECT_NE(text.find("2 files not landed: in-use Report.dll; failed (error 5) Data.bin"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("STALE    WS-005"), std::string::npos) << text;
  EXPECT_NE(text.find("2d 0h"), std::string::npos) << text;
  EXPECT_NE(text.find("ok       WS-001"), std::string::npos) << text;
  const std::string json = FleetJson(fleet);
  EXPECT_NE(json.find("\"with_problems\": 1, \"stale\": 1}"), std::string::npos) << json;
}

TEST_F(FleetReportTest, AllUpToDateExitsWithZero) {
  os.AddFolder(folder);
  Add("a.status", SerialiseStatus(Status("WS-001", "2026-12-17 07:02:13.000 +0200")));

  EXPECT_EQ(ReadFleet(os, folder, kNow).ExitStatus(), 0);
}

TEST_F(FleetReportTest, HostileFilesNeverReachTheTerminalRaw) {
  os.AddFolder(folder);
  // The literal is split because a hex escape takes in as many hex digits as follow: unsplit,
  // \x9B31 would be read as one escape. The bytes C2 9B are UTF-8 for U+009B, a control character
  // that a check for bytes below 0x20 does not catch.
  const std::string escape =
      "\x1B]0;owned\x07\x1B[2J\xC2\x9B"
      "31m\r";
  // One byte past the limit is enough for the file to be refused.
  Add("big.status", std::string(kMaxStatusBytes + 1, 'x'));
  Add("bytes.status", "Pyrel-Status 1\nmachine \xFF\xFE\n");
  Add("escape" + escape + ".status", "\x1B[31m" + std::string(100, '\x9B'));
  // A status file whose values try escapes of their own is refused whole.
  std::string sneaky = SerialiseStatus(Status("WS-1", "2026-12-17 07:02:13.000 +0200"));
  // The escape goes in after serialising, since SerialiseStatus would have made it printable.
  sneaky.replace(sneaky.find("WS-1"), 4, "WS-1" + escape);
  Add("sneaky.status", sneaky);
  // Escapes in what a start writes are made printable before they reach it.
  Add("written.status", SerialiseStatus(Status("WS" + escape, "2026-12-17 07:02:13.000 +0200")));

  const FleetResult fleet = ReadFleet(os, folder, kNow);

  // The big, bytes, escape and sneaky files are refused; only the written one gives a row.
  EXPECT_EQ(fleet.unreadable.size(), 4u);
  ASSERT_EQ(fleet.rows.size(), 1u);
  for (const std::string& report : {FleetText(fleet), FleetJson(fleet)}) {
    for (char c : report) {
      // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the 0x20
      // test.
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || c == '\n') << int{byte} << " in\n" << report;
    }
    EXPECT_EQ(report.find("\xC2\x9B"), std::string::npos) << report;
    EXPECT_EQ(report.find("\xFF"), std::string::npos) << report;
  }
  EXPECT_NE(FleetText(fleet).find("escape\\x1B]0;owned\\x07"), std::string::npos);
}

TEST_F(FleetReportTest, TenThousandWorkstations) {
  os.AddFolder(folder);
  for (int i = 0; i < 10'000; ++i) {
    StartStatus status = Status("WS-" + std::to_string(i), "2026-12-17 07:02:13.000 +0200");
    // Picks 7, 1007 and so on to 9007, ten machines, which sort first: row 9 is the last with a
    // problem and row 10 the first without.
    if (i % 1000 == 7) status.problems = {{"being-written", 0, "Vestinel.exe"}};
    Add("WS-" + std::to_string(i) + ".status", SerialiseStatus(status));
  }

  const FleetResult fleet = ReadFleet(os, folder, kNow);

  EXPECT_EQ(fleet.rows.size(), 10'000u);
  EXPECT_EQ(fleet.WithProblems(), 10u);
  EXPECT_FALSE(fleet.rows[9].status.UpToDate());
  EXPECT_TRUE(fleet.rows[10].status.UpToDate());
  const std::string text = FleetText(fleet);
  // One line for each machine and three more for the rest of the report.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10'003);
}

TEST(HistoryReportTest, ReadsTheStartsTheLauncherWrote) {
  FakeOs os;
  FakeSystemLog log;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/");
  os.executable_path = suite + "Pyrel-Loader.exe";
  os.cache_folder = FakePath("Cache/");
  os.AddFile(suite + "Vestinel.exe", "program");
  os.AddFile(suite + "Vestinel.ini",
             "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
  os.AddFile(shared + "a.dll", "new");
  os.AddFile(shared + "b.dll", "new");
  os.FailOn("CopyToNewFile", shared + "b.dll");
  RunRecordedLauncher(os.AsSystem(), log);
  os.AddFile(suite + "Vestinel.ini", "[NewVersions]\nDownloadNewVer=0\n");
  RunRecordedLauncher(os.AsSystem(), log);
  os.files.erase(suite + "Vestinel.ini");
  RunRecordedLauncher(os.AsSystem(), log);
  // Lines of a torn write or another program are passed over.
  os.files[os.cache_folder + kStartLogName].content +=
      "garbage\n2026-12-17 08:02:13.412 +0200 [1] end\n";
  // A power cut leaves an append's last line short: it parses, and would
  // run into the first line of the next file.
  os.AddFile(os.cache_folder + kOldStartLogName,
             "2026-12-17 08:02:13.412 +0200 [7] start program=Vest");
  os.files[os.cache_folder + kStartLogName].content +=
      "2026-12-17 08:02:14.412 +0200 [8] start program=Vest";

  const std::vector<HistoryEntry> entries = ParseHistory(ReadStartLogs(os.AsSystem()));

  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Value("updating"), "on");
  EXPECT_EQ(entries[0].Value("copied"), "1");
  EXPECT_EQ(entries[0].Value("problems"), "1");
  EXPECT_EQ(entries[0].lines.size(), 3u);
  EXPECT_EQ(entries[1].Value("updating"), "off");
  EXPECT_EQ(entries[2].Value("config"), "missing");
  EXPECT_EQ(entries[2].Value("result"), "started");
  const std::string text = HistoryText(entries);
  EXPECT_NE(text.find("Vestinel.exe      on                          1         1  started"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("no config"), std::string::npos) << text;
  EXPECT_NE(HistoryJson(entries).find("\"event\": \"copy\", \"name\": \"b.dll\""),
            std::string::npos)
      << HistoryJson(entries);
}

// The share's one outcome, as the column says it; "unreachable" is what
// earlier builds wrote for a folder not there, and old entries stay in the log.
TEST(HistoryReportTest, SaysTheShareOutcome) {
  const std::pair<const char*, const char*> cases[] = {
      {"share=reached", "on "},
      {"share=not-there", "on, share not there"},
      {"share=unreachable", "on, share not there"},
      {"share=did-not-answer waited-s=4", "on, share did not answer"},
  };
  for (const auto& [field, column] : cases) {
    const std::string text = HistoryText(ParseHistory(
        "2026-12-17 08:02:13.412 +0200 [7] start program=Vestinel.exe updating=on from=/s/ " +
        std::string(field) + " copied=0 problems=0 result=started took-ms=1.0\n"));
    EXPECT_NE(text.find(std::string("Vestinel.exe      ") + column), std::string::npos) << text;
  }
}

}  // namespace
