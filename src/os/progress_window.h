// The window a long start shows while it updates: a line saying what is
// being updated, a line of figures and a bar. Part of the desktop's concern.
#ifndef PYREL_OS_PROGRESS_WINDOW_H_
#define PYREL_OS_PROGRESS_WINDOW_H_

#include <memory>
#include <string>

// What the window shows; texts in Windows-1251.
struct ProgressView {
  std::string heading;
  std::string figures;
  // Thousandths of the bar filled; negative while the total is not known,
  // and the bar moves without one.
  int bar_permille = -1;

  bool operator==(const ProgressView&) const = default;
};

class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // Makes ready what Show will use, once a start may take long and before
  // it opens files on the share: on POSIX a process made later takes a copy
  // of every open file and closes it on exec, and closing a file of a share
  // that stopped answering waits for the share. Made on the sequence's
  // thread; Hide undoes it.
  virtual void Prepare() {}
  // The first call makes the window and shows it; later ones change what
  // it shows. Returns at once: the window is served elsewhere.
  virtual void Show(const ProgressView& view) = 0;
  // Closes the window, if it came, and what Prepare made; once it returns,
  // the window is gone from the screen.
  virtual void Hide() = 0;
};

// The system's own, titled |title|: a window of its own on Windows, the
// desktop's progress dialog elsewhere where a display and the tool are
// there, and nothing at all where they are not.
std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& title);

#endif  // PYREL_OS_PROGRESS_WINDOW_H_
