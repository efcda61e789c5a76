#include "launcher/progress_show.h"

#include <algorithm>

#include "launcher/launch_context.h"
#include "launcher/progress_texts.h"

namespace {

// Passed over before any comparison: not among the files the walk may copy.
bool IsPassedOver(CopyReason reason) {
  return reason == CopyReason::kSkippedFolder || reason == CopyReason::kSkippedEmpty ||
         reason == CopyReason::kSkippedExtension;
}

// Whole seconds until the share counts as stalled, |left| away: the start
// follows at once, so never less than one.
unsigned SecondsLeft(std::chrono::milliseconds left, std::chrono::milliseconds second) {
  const int64_t seconds = (left + second - std::chrono::milliseconds(1)) / second;
  return static_cast<unsigned>(std::max<int64_t>(1, seconds));
}

}  // namespace

ProgressShow::ProgressShow(ProgressWindow& window, std::chrono::milliseconds second)
    : window_(window), second_(second) {}

ProgressShow::~ProgressShow() {
  Stop();
}

void ProgressShow::UpdateBegins(const LaunchContext& context, bool) {
  Begin(context);
}

void ProgressShow::OtherStartWaitBegins(const LaunchContext& context) {
  Begin(context);
  std::lock_guard lock(mutex_);
  waiting_for_other_ = true;
}

void ProgressShow::OtherStartWaitEnds(const LaunchContext&, int64_t) {
  std::lock_guard lock(mutex_);
  waiting_for_other_ = false;
}

void ProgressShow::CopiesAtMost(uint64_t files, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  listed_ = true;
  undecided_ = {files, bytes};
}

void ProgressShow::CopyDecided(const CopyDecision& decision) {
  if (IsPassedOver(decision.reason)) return;
  std::lock_guard lock(mutex_);
  undecided_.files -= std::min<uint64_t>(undecided_.files, 1);
  undecided_.bytes -= std::min(undecided_.bytes, decision.size);
  if (!CopiedNow(decision)) return;
  ++to_copy_.files;
  to_copy_.bytes += decision.size;
}

void ProgressShow::CopyWritten(const std::string&, uint64_t size) {
  std::lock_guard lock(mutex_);
  ++written_.files;
  written_.bytes += size;
}

void ProgressShow::ProgramStarting(const LaunchContext&) {
  Stop();
}

std::chrono::microseconds ProgressShow::Shown() const {
  std::lock_guard lock(mutex_);
  if (!shown_) return std::chrono::microseconds(0);
  return std::chrono::duration_cast<std::chrono::microseconds>(hidden_at_ - shown_at_);
}

// Without a thread, a start shows nothing: it still starts the program.
void ProgressShow::Begin(const LaunchContext& context) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  target_ = context.TargetName;
  share_ = context.share;
  began_ = Clock::now();
  window_.Prepare();
  try {
    thread_ = std::thread(&ProgressShow::Serve, this);
  } catch (...) {
  }
}

void ProgressShow::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (!thread_.joinable()) return;
  thread_.join();
  window_.Hide();
  std::lock_guard lock(mutex_);
  hidden_at_ = Clock::now();
}

// Ten looks a second keep the figures live; the window is told only what
// changed.
void ProgressShow::Serve() {
  std::unique_lock lock(mutex_);
  const auto stopping = [this] { return stopping_; };
  if (wake_.wait_until(lock, began_ + second_, stopping)) return;
  ProgressView shown;
  do {
    const ProgressView view = View();
    if (shown_ && view == shown) continue;
    lock.unlock();
    window_.Show(view);
    lock.lock();
    if (!shown_) shown_at_ = Clock::now();
    shown_ = true;
    shown = view;
  } while (!wake_.wait_for(lock, second_ / 10, stopping));
}

ProgressView ProgressShow::View() const {
  ProgressView view;
  view.heading = UpdatingText(target_);
  if (waiting_for_other_) {
    view.figures = OtherStartText();
    return view;
  }
  const std::chrono::milliseconds silent = share_ ? share_->SilentFor() : second_ * 0;
  if (silent >= second_)
    view.figures = SilentServerText(SecondsLeft(share_->StallWait() - silent, second_));
  if (!listed_) return view;
  const CopiedSoFar total = {to_copy_.files + undecided_.files, to_copy_.bytes + undecided_.bytes};
  const CopiedSoFar moved = share_ ? share_->Copied() : CopiedSoFar();
  const uint64_t files = std::min(std::max(moved.files, written_.files), total.files);
  const uint64_t bytes = std::min(std::max(moved.bytes, written_.bytes), total.bytes);
  if (view.figures.empty()) view.figures = FiguresText(files, total.files, bytes, total.bytes);
  view.bar_permille = total.bytes == 0 ? 1000 : static_cast<int>(bytes * 1000 / total.bytes);
  return view;
}
