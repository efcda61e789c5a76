#include "fake_progress_window.h"

void FakeProgressWindow::Show(const ProgressView& view) {
  Record(false, view);
}

// Hiding a window that never came is nothing to see.
void FakeProgressWindow::Hide() {
  if (!Life().empty()) Record(true, {});
}

std::vector<FakeProgressWindow::Moment> FakeProgressWindow::Life() const {
  std::lock_guard lock(mutex_);
  return life_;
}

// The program is started on the sequence's thread, and only once the
// window is hidden if the window keeps its rule: reading the count here is
// then no race.
void FakeProgressWindow::Record(bool hidden, const ProgressView& view) {
  std::lock_guard lock(mutex_);
  life_.push_back({hidden, view, os_.started.size()});
}
