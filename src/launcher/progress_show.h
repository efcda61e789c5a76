// The progress window of a start that takes long: shown once the start has
// been updating, or waiting for another start of its folder, for a second
// without starting the program, and gone before the program is started. A
// start that ends sooner shows nothing and makes no window.
#ifndef PYREL_LAUNCHER_PROGRESS_SHOW_H_
#define PYREL_LAUNCHER_PROGRESS_SHOW_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/run_report.h"
#include "os/progress_window.h"
#include "updater/share_requests.h"

// Listens to the run, and keeps the window's figures up to date from a
// thread of its own: the sequence itself waits for the share, and pays
// nothing for the window but a lock at each event.
class ProgressShow : public RunReport {
 public:
  // |second| is how long a second lasts: shorter in tests.
  explicit ProgressShow(ProgressWindow& window,
                        std::chrono::milliseconds second = std::chrono::seconds(1));
  ~ProgressShow() override;

  void UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) override;
  void OtherStartWaitBegins(const LaunchContext& context) override;
  void OtherStartWaitEnds(const LaunchContext& context, int64_t waited_microseconds) override;
  void CopiesAtMost(uint64_t files, uint64_t bytes) override;
  void CopyDecided(const CopyDecision& decision) override;
  void CopyWritten(const std::string& name, uint64_t size) override;
  void ProgramStarting(const LaunchContext& context) override;

  // How long the window was on the screen; zero where it never came.
  std::chrono::microseconds Shown() const;

 private:
  using Clock = std::chrono::steady_clock;

  // The first of the two ways a start can take long starts the clock.
  void Begin(const LaunchContext& context);
  void Serve();
  void Stop();
  ProgressView View() const;

  ProgressWindow& window_;
  const std::chrono::milliseconds second_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  Clock::time_point began_;
  Clock::time_point shown_at_;
  Clock::time_point hidden_at_;
  bool shown_ = false;

  std::string target_;
  const ShareRequests* share_ = nullptr;
  bool waiting_for_other_ = false;
  // What the walk copies so far, and what it has not decided yet; the
  // totals shown are the two together.
  bool listed_ = false;
  CopiedSoFar undecided_;
  CopiedSoFar to_copy_;
  // Copies written whole. The share's own count is ahead of it while
  // copies are running, where the system tells how far each has come.
  CopiedSoFar written_;
};

#endif  // PYREL_LAUNCHER_PROGRESS_SHOW_H_
