// A progress window that records its life: each view it was shown, and when
// it was hidden, with how many programs had been started by then.
#ifndef PYREL_TESTS_FAKE_PROGRESS_WINDOW_H_
#define PYREL_TESTS_FAKE_PROGRESS_WINDOW_H_

#include <mutex>
#include <vector>

#include "fake_os.h"
#include "os/progress_window.h"

struct FakeProgressWindow : ProgressWindow {
  struct Moment {
    bool hidden = false;  // else shown with |view|
    ProgressView view;
    size_t programs_started = 0;
  };

  explicit FakeProgressWindow(const FakeOs& os) : os_(os) {}

  void Show(const ProgressView& view) override;
  void Hide() override;

  // What it went through so far.
  std::vector<Moment> Life() const;

 private:
  void Record(bool hidden, const ProgressView& view);

  const FakeOs& os_;
  mutable std::mutex mutex_;
  std::vector<Moment> life_;
};

#endif  // PYREL_TESTS_FAKE_PROGRESS_WINDOW_H_
