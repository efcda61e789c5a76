#include "common/status_file.h"

#include <gtest/gtest.h>

#include "common/local_time.h"
#include "common/printable_text.h"

namespace {

// The refusal cases edit this text by searching for pieces of it. If a value changes here, change
// it there too: a piece that is not found makes replace throw std::out_of_range.
const char kWhole[] =
    "Pyrel-Status 1\n"
    "machine WS-042\n"
    "user ivan\n"
    "time 2026-12-17 08:02:13.412 +0200\n"
    "launcher 5.0.1.0\n"
    "folder C:\\Suite\\Vestinel\\\n"
    "program Vestinel.exe\n"
    "copied 3\n"
    "took-ms 18\n"
    "problem in-use Report.dll\n"
    "problem failed 5 Data file.bin\n";

TEST(StatusFileTest, ReadsBackWhatItWrites) {
  StartStatus status;
  ASSERT_TRUE(ParseStatus(kWhole, &status));
  EXPECT_EQ(status.machine, "WS-042");
  EXPECT_EQ(status.folder, "C:\\Suite\\Vestinel\\");
  EXPECT_EQ(status.copied, 3u);
  EXPECT_EQ(status.took_ms, 18u);
  const std::vector<StatusProblem> problems = {{"in-use", 0, "Report.dll"},
                                               {"failed", 5, "Data file.bin"}};
  EXPECT_EQ(status.problems, problems);
  EXPECT_FALSE(status.UpToDate());
  EXPECT_EQ(SerialiseStatus(status), kWhole);

  // A start that waited for another says how long, after its time.
  status.waited_ms = 950;
  StartStatus waited;
  ASSERT_TRUE(ParseStatus(SerialiseStatus(status), &waited));
  EXPECT_EQ(waited, status);
  EXPECT_NE(SerialiseStatus(status).find("took-ms 18\nwaited-ms 950\nproblem"), std::string::npos);
}

TEST(StatusFileTest, RefusesWhatItWouldNotHaveWritten) {
  const std::string whole = kWhole;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cases[] = {
      "",
      replaced("Pyrel-Status 1", "Pyrel-Status 2"),
      replaced("\n", "\r\n"),
      whole.substr(0, whole.size() - 1),                                   // no line end at the end
      replaced("user ivan\n", ""),                                         // a field missing
      replaced("machine WS-042\nuser ivan", "user ivan\nmachine WS-042"),  // out of order
      replaced("copied 3", "copied 03"),
      replaced("copied 3", "copied -3"),
      replaced("copied 3", "copied 4294967296"),
      replaced("took-ms 18", "took-ms"),
      replaced("took-ms 18\n", "took-ms 18\nwaited-ms 0\n"),
      replaced("took-ms 18\n", "waited-ms 5\ntook-ms 18\n"),
      replaced("08:02:13.412", "08:02:13"),
      replaced("2026-12-17", "2026-02-30"),
      replaced("+0200", "+2400"),
      replaced("ivan", "iv\x1B[2Jan"),  // a terminal escape
      replaced("ivan",
               "iv\xC2\x9B"
               "an"),  // a C1 control (CSI)
      replaced("ivan",
               "iv\xE2\x80\xAE"
               "an"),  // a direction override
      replaced("ivan",
               "iv\xFF"
               "an"),  // not UTF-8
      replaced("ivan", std::string("iv\0an", 6)),
      replaced("ivan", std::string(kMaxStatusValue + 1, 'i')),
      replaced("problem in-use", "problem In-Use"),
      replaced("problem in-use Report.dll", "problem in-use"),
      replaced("problem failed 5", "problem failed x"),
      replaced("problem failed 5 Data file.bin", "problem failed 5 "),
      whole + "more-problems 0\n",
      whole + "more-problems 2\nproblem in-use late.dll\n",
      whole + "unknown field\n",
      whole + "\n",
      whole + std::string(kMaxStatusBytes, 'x'),
  };
  for (const std::string& text : cases) {
    StartStatus status;
    status.machine = "untouched";
    EXPECT_FALSE(ParseStatus(text, &status)) << text;
    EXPECT_EQ(status.machine, "untouched");
  }
}

TEST(StatusFileTest, StaysWithinItsSizeWhateverItIsGiven) {
  StartStatus status;
  status.machine = std::string(1000, 'M');
  status.user =
      "bad\n\x1B]0;title\x07"
      "name\xFF";
  status.time = "2026-12-17 08:02:13.412 +0200";
  // Far more problems than the size limit has room for. The writer keeps the first ones and gives
  // the number of the others as more_problems, so both together must still make 1000.
  for (int i = 0; i < 1000; ++i)
    status.problems.push_back({"in-use", 0, "file number " + std::to_string(i) + ".dll"});

  const std::string written = SerialiseStatus(status);

  EXPECT_LE(written.size(), kMaxStatusBytes);
  StartStatus read;
  ASSERT_TRUE(ParseStatus(written, &read)) << written;
  EXPECT_EQ(read.machine, std::string(kMaxStatusValue, 'M'));
  // The line feed has to be escaped, or it would end the user field and begin a line of its own.
  // The byte \xFF is escaped because it is not UTF-8.
  EXPECT_EQ(read.user, "bad\\x0A\\x1B]0;title\\x07name\\xFF");
  EXPECT_EQ(read.problems.size() + read.more_problems, 1000u);
  EXPECT_GT(read.problems.size(), 50u);
  // Problem i has the number i in its name, so the last of n kept problems must be n - 1: the list
  // is cut at its end.
  EXPECT_EQ(read.problems.back().name,
            "file number " + std::to_string(read.problems.size() - 1) + ".dll");
}

TEST(StatusFileTest, FileNamesAreOneAPairOfMachineAndFolderAndPlain) {
  const std::string name = StatusFileName("WS-042", "Vestinel.exe", "C:\\Suite\\");
  EXPECT_TRUE(name.starts_with("WS-042_Vestinel_")) << name;
  EXPECT_TRUE(name.ends_with(".status")) << name;
  // The same machine and program in another folder get another name, so two installations do not
  // overwrite each other's status.
  EXPECT_NE(name, StatusFileName("WS-042", "Vestinel.exe", "D:\\Suite\\"));
  EXPECT_NE(name, StatusFileName("WS-043", "Vestinel.exe", "C:\\Suite\\"));
  const std::string odd = StatusFileName("..\\x/\xD0\x96", "a b.exe", "C:\\");
  // The first separator, blank or dot must be the dot of ".status", which is 7 characters long.
  // None of those in the machine or program name may come through.
  EXPECT_EQ(odd.find_first_of("\\/ ."), odd.size() - 7) << odd;
}

TEST(LocalTimeTest, WritesReadsAndMovesOn) {
  // The fraction is in microseconds and is cut, not rounded: 999'500 prints as .999. Adding 500
  // fills the second and carries on into the next year. The offset is in minutes, so -330 is
  // -0530.
  const LocalTime time = {2026, 12, 31, 23, 59, 59, 999'500, -330};
  EXPECT_EQ(FormatLocalTime(time), "2026-12-31 23:59:59.999 -0530");
  EXPECT_EQ(FormatLocalTime(LocalTimeAfter(time, 500)), "2027-01-01 00:00:00.000 -0530");
  // This is one day in microseconds; 2024 is a leap year, so the day after 28 February is the
  // 29th.
  EXPECT_EQ(FormatLocalTime(LocalTimeAfter({2024, 2, 28, 12, 0, 0, 0, 60}, 86'400'000'000)),
            "2024-02-29 12:00:00.000 +0100");
  int64_t seconds = 0;
  // Two in the morning at +0200 is midnight UTC, which is second 0.
  ASSERT_TRUE(ParseLocalTime("1970-01-01 02:00:00.000 +0200", &seconds));
  EXPECT_EQ(seconds, 0);
  ASSERT_TRUE(ParseLocalTime("2026-12-17 08:02:13.412 +0200", &seconds));
  EXPECT_EQ(seconds, 1'797'487'333);
  EXPECT_FALSE(ParseLocalTime("2026-12-17 08:02:13.412 +0200 ", &seconds));
  EXPECT_FALSE(ParseLocalTime("2025-02-29 08:02:13.412 +0200", &seconds));
}

TEST(PrintableTextTest, EscapesControlsAndBrokenBytesOnly) {
  // Valid UTF-8 letters and backslashes pass unchanged. An escape in the result therefore cannot
  // be told from the same characters in the input, and the text cannot be turned back with
  // certainty.
  EXPECT_EQ(Printable("C:\\Suite\\\xD0\x96.exe"), "C:\\Suite\\\xD0\x96.exe");
  // Escaping is done byte by byte, also for valid characters that are not printable: the direction
  // override becomes three escapes. The last byte begins a sequence that never ends.
  EXPECT_EQ(Printable("a\tb\x7F\xC2\x9B\xE2\x80\xAE\xC3"),
            "a\\x09b\\x7F\\xC2\\x9B\\xE2\\x80\\xAE\\xC3");
  EXPECT_TRUE(IsPrintable(Printable("\x1B[31mred")));
  EXPECT_FALSE(IsPrintable("\x1B[31mred"));
}

}  // namespace
