// The progress window's life on the in-memory system: when it comes, what
// it says, and that it is gone before the program starts.
#include "launcher/progress_show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "fake_os.h"
#include "fake_progress_window.h"
#include "fake_system_log.h"
#include "launcher/progress_texts.h"
#include "launcher/recorded_start.h"
#include "launcher/start_log.h"
#include "os/cp1251.h"
#include "updater/share_requests.h"

namespace {

using std::chrono::milliseconds;

// A second lasts this long here, for the window's wait and the share's
// stall limit alike: long beside the 50 ms between a waiter's looks at the
// copies, so that a moving copy never reads as a silent share.
constexpr milliseconds kSecond{100};

using Life = std::vector<FakeProgressWindow::Moment>;

constexpr std::string_view kWindowField = " window-ms=";

// Where the log entry's window field begins and ends; npos for none.
std::pair<size_t, size_t> WindowFieldIn(const std::string& entry) {
  const size_t begins = entry.find(kWindowField);
  if (begins == std::string::npos) return {begins, begins};
  return {begins, entry.find_first_not_of("0123456789.", begins + kWindowField.size())};
}

// The window's time as the log entry gives it: empty where it gives none.
std::string WindowMs(const std::string& entry) {
  const auto [begins, ends] = WindowFieldIn(entry);
  if (begins == std::string::npos) return "";
  return entry.substr(begins + kWindowField.size(), ends - begins - kWindowField.size());
}

std::string WithoutWindowField(std::string entry) {
  const auto [begins, ends] = WindowFieldIn(entry);
  if (begins != std::string::npos) entry.erase(begins, ends - begins);
  return entry;
}

struct ProgressShowTest : testing::Test {
  ProgressShowTest() {
    os.executable_path = suite + "Pyrel-Loader.exe";
    os.AddFile(os.executable_path, "launcher");
    os.cache_folder = FakePath("Cache/");
    os.AddFile(suite + "Vestinel.exe", "program");
    os.AddFile(suite + "Vestinel.ini",
               "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + shared + "\n");
    // 20 bytes each: a slow copy of 20 steps tells one byte a step.
    for (const char* name : {"a.dll", "b.dll", "c.dll"})
      os.AddFile(shared + name, std::string(20, *name));
  }

  // A start on |system| as the installed launcher makes it, with the window
  // or without.
  static Life Start(FakeOs& system, bool with_window = true) {
    FakeProgressWindow window(system);
    FakeSystemLog log;
    {
      ShareRequests share(system, kSecond);
      System run = system.Through(share);
      if (with_window) run.progress = &window;
      RunRecordedLauncher(run, log, &share, kSecond);
    }
    system.Release();
    return window.Life();
  }
  Life Start() { return Start(os); }

  static std::string LogEntry(const FakeOs& system) {
    return system.Content(system.cache_folder + kStartLogName);
  }
  std::string LogEntry() { return LogEntry(os); }

  FakeOs os;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Share/");
};

std::vector<ProgressView> Views(const Life& life) {
  std::vector<ProgressView> views;
  for (const auto& moment : life) {
    if (!moment.hidden) views.push_back(moment.view);
  }
  return views;
}

// Hidden once, last, before any program was started; shown only before.
void ExpectClosedBeforeTheProgram(const Life& life) {
  ASSERT_FALSE(life.empty());
  EXPECT_TRUE(life.back().hidden);
  for (const auto& moment : life) EXPECT_EQ(moment.programs_started, 0u);
  for (size_t i = 0; i + 1 < life.size(); ++i) EXPECT_FALSE(life[i].hidden);
}

TEST_F(ProgressShowTest, AQuickStartShowsNothing) {
  const Life life = Start();
  EXPECT_TRUE(life.empty());
  EXPECT_EQ(os.started.size(), 1u);
  EXPECT_EQ(LogEntry().find("window-ms"), std::string::npos) << LogEntry();
}

TEST_F(ProgressShowTest, ALongCopyShowsItsFiguresAdvanceAndClosesBeforeTheProgram) {
  os.slow_copy = {20, kSecond / 5, true};
  const Life life = Start();

  ExpectClosedBeforeTheProgram(life);
  const std::vector<ProgressView> views = Views(life);
  ASSERT_GE(views.size(), 2u);
  int bar = 0;
  for (const ProgressView& view : views) {
    EXPECT_EQ(view.heading, UpdatingText("Vestinel.exe"));
    EXPECT_TRUE(view.figures.ends_with(" \xEE\xF2 3 \xF4\xE0\xE9\xEB\xE0, 0 \xEE\xF2 1 MB"))
        << Cp1251ToUtf8(view.figures);
    EXPECT_GE(view.bar_permille, bar) << "the bar never goes back";
    bar = view.bar_permille;
  }
  EXPECT_GT(views.back().bar_permille, views.front().bar_permille);
  EXPECT_LT(views.front().bar_permille, 1000);
  EXPECT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.Content(suite + "a.dll"), std::string(20, 'a'));
  const std::string shown_for = WindowMs(LogEntry());
  EXPECT_TRUE(!shown_for.empty() && shown_for[0] >= '1' && shown_for[0] <= '9') << LogEntry();
}

// The window changes nothing else: the same files, the same program start
// at the same moment of the system's clock, the same log entry but for the
// window's field.
TEST_F(ProgressShowTest, TheProgramStartsAtTheSameMomentWithAndWithoutTheWindow) {
  os.slow_copy = {20, kSecond / 5, true};
  FakeOs without_window = os;
  ASSERT_TRUE(Start(without_window, false).empty());
  ASSERT_FALSE(Start(os, true).empty());

  EXPECT_EQ(os.FilePaths(), without_window.FilePaths());
  // Copies side by side are made in no fixed order.
  for (FakeOs* system : {&os, &without_window}) std::ranges::sort(system->changes);
  EXPECT_EQ(os.changes, without_window.changes);
  EXPECT_EQ(os.steady_clock, without_window.steady_clock);
  ASSERT_EQ(os.started.size(), 1u);
  ASSERT_EQ(without_window.started.size(), 1u);
  EXPECT_EQ(WithoutWindowField(LogEntry()), LogEntry(without_window));
}

// The share stops answering in the middle of a copy: the window counts down
// to the stall limit of 4 seconds, then the program starts.
TEST_F(ProgressShowTest, ASilentShareShowsTheCountdown) {
  os.HangOn("CopyToNewFile", shared + "b.dll");
  const Life life = Start();

  ExpectClosedBeforeTheProgram(life);
  std::vector<std::string> figures;
  for (const ProgressView& view : Views(life)) figures.push_back(view.figures);
  const auto shows = [&](const std::string& text) {
    return std::find(figures.begin(), figures.end(), text) != figures.end();
  };
  EXPECT_TRUE(shows(SilentServerText(3)));
  EXPECT_TRUE(shows(SilentServerText(1)));
  EXPECT_FALSE(shows(SilentServerText(4))) << "counted from one silent second";
  EXPECT_EQ(os.started.size(), 1u);
}

// Waiting for another start of the folder counts as updating: it says so,
// with a bar without a total.
TEST_F(ProgressShowTest, AStartThatWaitsForAnotherSaysSo) {
  FakeProgressWindow window(os);
  LaunchContext context = VestinelContext(os);
  {
    ProgressShow show(window, kSecond);
    show.OtherStartWaitBegins(context);
    std::this_thread::sleep_for(kSecond * 3 / 2);
    show.OtherStartWaitEnds(context, 150'000);
    show.ProgramStarting(context);
    EXPECT_GT(show.Shown().count(), 0);
  }
  const Life life = window.Life();
  ExpectClosedBeforeTheProgram(life);
  EXPECT_EQ(life.front().view, (ProgressView{UpdatingText("Vestinel.exe"), OtherStartText(), -1}));
}

TEST(ProgressTextsTest, SayWhatTheUserReads) {
  EXPECT_EQ(Cp1251ToUtf8(UpdatingText("Vestinel.exe")), "Обновяване на Vestinel.exe...");
  EXPECT_EQ(Cp1251ToUtf8(FiguresText(12, 40, 210u << 20, 500u << 20)),
            "12 от 40 файла, 210 от 500 MB");
  // Rounded so that all of it shows only once all of it is there.
  EXPECT_EQ(Cp1251ToUtf8(FiguresText(0, 1, (1u << 20) - 1, (1u << 20) + 1)),
            "0 от 1 файла, 0 от 2 MB");
  EXPECT_EQ(Cp1251ToUtf8(SilentServerText(3)),
            "Сървърът не отговаря. Програмата ще стартира след 3 сек.");
  EXPECT_EQ(Cp1251ToUtf8(OtherStartText()), "Обновяването вече е започнато...");
}

}  // namespace
